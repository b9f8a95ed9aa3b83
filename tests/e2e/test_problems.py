"""What a person at the terminal sees when something goes wrong: every
counted warning and error on standard error as it is logged, one closing
line, and an exit code that tells a run that did everything (0) from one
that failed (1) and one that left work undone (2). Skipped unless
KELOFS_EXE names the executable."""

import pytest

from kfs import big, gamefs, refpack
from test_batch_modes import write_sources
from test_program import (after_configuration, closing, host, log_lines, separator, split_statistics,
                          stderr_lines, write_script)


def run_script(kelofs, tmp_path, raw, code):
    (tmp_path / "s.txt").write_bytes(raw)
    run = kelofs(["s.txt"], cwd=tmp_path)
    assert run.returncode == code, run.stderr
    return run


@pytest.mark.parametrize("title, raw, code, problems", [
    ("a misspelt switch", b"mountfs game\r\n-delete data/x.txt\r\n", 2,
     [b"warning: Unknown command '-delete' in {script}, line 2"]),
    ("a misspelt command", b"; extract\r\nextrct a, b\r\n", 2,
     [b"warning: Unknown command 'extrct' in {script}, line 2"]),
    ("one-word labels stay silent", b"goto end\r\nstart\r\nend\r\n", 0, []),
    ("a UTF-8 byte-order mark is skipped", b"\xef\xbb\xbfgoto nowhere\r\n", 2,
     [b"warning: Label missing: nowhere"]),
    ("UTF-16 is refused", "goto nowhere\r\n".encode("utf-16"), 1,
     [b"error: {script} is saved as UTF-16 text, which scripts cannot be: save it as ANSI or UTF-8"]),
    ("UTF-16 big-endian is refused", b"\xfe\xff\x00g\x00o", 1,
     [b"error: {script} is saved as UTF-16 text, which scripts cannot be: save it as ANSI or UTF-8"]),
])
def test_script_text_problems(kelofs, host_path, tmp_path, title, raw, code, problems):
    (tmp_path / "game").mkdir()
    run = run_script(kelofs, tmp_path, raw, code)
    script = host(host_path, tmp_path / "s.txt")
    expected = [b"kelofs: " + p.replace(b"{script}", script) for p in problems]
    assert stderr_lines(run)[:-1] == expected, title
    body = split_statistics(after_configuration(log_lines(tmp_path)))[0]
    logged = [line for line in body if line.startswith((b"     WARNING", b"     FATAL"))]
    assert len(logged) == len(problems), title
    closing(run, tmp_path)


def test_an_include_is_found_beside_the_including_script(kelofs, host_path, tmp_path):
    (tmp_path / "scripts").mkdir()
    write_script(tmp_path / "scripts" / "part.txt", [b"set $A$, from part"])
    write_script(tmp_path / "scripts" / "main.txt", [b"include part.txt", b"if $A$ == from part",
                                                     b"goto nowhere", b"endif"])
    run = kelofs([host_path(tmp_path / "scripts" / "main.txt")], cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    body = split_statistics(after_configuration(log_lines(tmp_path)))[0]
    assert b"     (Including " + host(host_path, tmp_path / "scripts" / "part.txt") + b")" in body
    # The included line ran: the jump inside the block was reached.
    assert stderr_lines(run)[:-1] == [b"kelofs: warning: Label missing: nowhere"]

    # The working directory still wins.
    write_script(tmp_path / "part.txt", [b"set $A$, from work"])
    run = kelofs([host_path(tmp_path / "scripts" / "main.txt")], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    body = split_statistics(after_configuration(log_lines(tmp_path)))[0]
    assert b"     (Including " + host(host_path, tmp_path / "part.txt") + b")" in body


@pytest.mark.parametrize("folder, made", [("nowhere", None), ("empty", "dir")])
def test_mountfs_failures_are_counted_with_the_tasks_after_them(kelofs, host_path, tmp_path, folder, made):
    if made:
        (tmp_path / folder).mkdir()
    write_script(tmp_path / "s.txt", [b"mountfs " + folder.encode(), b"-del data/x.txt"])
    run = kelofs(["s.txt"], cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    path = host(host_path, tmp_path / folder) + separator(host_path)
    lines = stderr_lines(run)
    if made:
        assert lines[:-1] == [b"kelofs: warning: Mounting failed: " + path + b"fifa.fat not found",
                              b"kelofs: warning: Skipping 'data/x.txt': no file system is mounted"]
    else:
        assert lines[:-1] == [b"kelofs: warning: Mounting failed: folder " + path + b" not found",
                              b"kelofs: warning: No file or FS mounted for this operation"]
    assert closing(run, tmp_path)["undone"] == 2


def test_a_mountbig_that_does_not_open_is_counted(kelofs, host_path, tmp_path):
    (tmp_path / "bad.big").write_bytes(b"not an archive at all")
    write_script(tmp_path / "s.txt", [b"mountbig bad.big, b1", b"-del x, b1"])
    run = kelofs(["s.txt"], cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    lines = stderr_lines(run)
    assert lines[0].startswith(b"kelofs: warning: Error opening " + host(host_path, tmp_path / "bad.big"))
    assert lines[1] == b"kelofs: warning: Skipping 'x': archive b1 is not open"
    assert closing(run, tmp_path)["undone"] == 2


def test_closing_line_counts_what_a_script_did(kelofs, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    write_sources(tmp_path / "src", {"new.txt": b"new\r\n", "readme.txt": b"replaced " * 20})
    write_script(tmp_path / "s.txt", [
        b"mountfs game",
        b"-a data/new.txt, src/new.txt",
        b"-a data/new2.txt, src/new.txt",
        b"-r data/readme.txt, src/readme.txt",
        b"-e data/text.dat, out/",
        b"-e data/sceneassets/*.fsh, out/",
        b"-del empty.bin",
    ])
    run = kelofs(["s.txt"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    fields = closing(run, tmp_path)
    assert (fields["replaced"], fields["added"], fields["deleted"], fields["extracted"]) == (1, 2, 1, 2)
    assert fields["undone"] == 0 and fields["end"] == b"done"
    assert (tmp_path / "out" / "data[slash]text.dat").exists()
    assert game.read_archives() != game.archives


def test_extract_mode_makes_its_folder_and_can_decompress(kelofs, tmp_path):
    plain = b"kit colours " * 40
    (tmp_path / "x.big").write_bytes(big.build_big([("a.fsh", refpack.compress(plain)),
                                                    ("b.txt", b"plain")]))
    run = kelofs(["-e", "x.big", "*", "out/deep"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert refpack.is_compressed((tmp_path / "out" / "deep" / "a.fsh").read_bytes())
    assert closing(run, tmp_path)["extracted"] == 2

    run = kelofs(["-e", "x.big", "*", "out/flat", "-decompressed"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "out" / "flat" / "a.fsh").read_bytes() == plain
    assert (tmp_path / "out" / "flat" / "b.txt").read_bytes() == b"plain"

    run = kelofs(["-depackbig", "x.big", "unpacked", "-decompressed"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "unpacked" / "a.fsh").read_bytes() == plain


@pytest.mark.parametrize("target, written", [
    ("check/b.txt", "check/b.txt"),           # a file name: its folder is made
    ("check/", "check/b.txt"),                # a folder, by its separator
    ("check/deeper/b.txt", "check/deeper/b.txt"),
])
def test_extract_of_one_name_into_a_missing_folder(kelofs, tmp_path, target, written):
    (tmp_path / "x.big").write_bytes(big.build_big([("b.txt", b"plain")]))
    run = kelofs(["-e", "x.big", "b.txt", target], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / written).read_bytes() == b"plain"


def test_extract_of_a_name_that_is_not_there_is_work_not_done(kelofs, tmp_path):
    (tmp_path / "x.big").write_bytes(big.build_big([("a.txt", b"a")]))
    run = kelofs(["-e", "x.big", "b.txt", "out"], cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    assert b"kelofs: warning: Error extracting 'b.txt' file not found in " in run.stderr
    assert closing(run, tmp_path)["undone"] == 1


def test_compress_over_a_wildcard_goes_on_past_a_file_too_large(kelofs, tmp_path):
    (tmp_path / "a_big.bin").write_bytes(bytes(16 * 1024 * 1024))
    (tmp_path / "b_small.bin").write_bytes(b"small file " * 30)
    run = kelofs(["-compress", "*.bin"], cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    lines = stderr_lines(run)
    assert lines[0].startswith(b"kelofs: warning: Compressing a_big.bin failed, the file is left as it was: ")
    assert (tmp_path / "a_big.bin").stat().st_size == 16 * 1024 * 1024
    assert refpack.is_compressed((tmp_path / "b_small.bin").read_bytes())
    assert closing(run, tmp_path)["undone"] == 1
