"""Runs of the real executable that exercise the program as a whole: the
command line, the run log, the statistics block and the exit codes, and the
batch modes that work on single archives. Skipped unless KELOFS_EXE names
the executable."""

import os
import re
import sys

import pytest

from kfs import big

SUMMARY = re.compile(rb"^     \(\d+: ")
TIME_LINE = re.compile(rb"^EXECUTION TIME: \d+\D{1,3}\d\d sec$")
DATE_LINE = re.compile(rb"^\[\d\d\D{1,3}\d\d\D{1,3}\d{4} \d\d\D{1,3}\d\d\]$")


def log_lines(directory, name="kelofs0.log"):
    """The log's lines; every line must end with CR LF, none may hold a
    lone CR or LF."""
    raw = (directory / name).read_bytes()
    assert raw.endswith(b"\r\n"), raw[-40:]
    lines = raw[:-2].split(b"\r\n")
    for line in lines:
        assert b"\r" not in line and b"\n" not in line, line
    return lines


def after_configuration(lines):
    """The lines from the command-line summary on; the configuration's own
    messages before it depend on the host (registry values)."""
    for index, line in enumerate(lines):
        if SUMMARY.match(line):
            return lines[index:]
    raise AssertionError("no summary line in %r" % lines)


def split_statistics(lines):
    """(lines before the block, warnings, fatal errors). Checks the block's
    shape: empty line, title, counts, time, date, empty line, three closing
    lines, and nothing after it."""
    assert len(lines) >= 10, lines
    block = lines[-10:]
    assert block[0] == b"" and block[1] == b"Statisics ", block
    warnings = re.fullmatch(rb"WARNINGS: (\d+)", block[2])
    fatals = re.fullmatch(rb"FATAL ERRORS: (\d+)", block[3])
    assert warnings and fatals, block
    assert TIME_LINE.match(block[4]) and DATE_LINE.match(block[5]), block
    assert block[6] == b"" and all(block[7:]), block
    return lines[:-10], int(warnings.group(1)), int(fatals.group(1))


def has_statistics(lines):
    return b"Statisics " in lines


def host(host_path, path):
    """The absolute name that the executable builds for a path in the
    working directory (symbolic links resolved, as the working directory
    is)."""
    return host_path(os.path.realpath(str(path))).encode("latin-1")


def separator(host_path):
    """The separator that ends the executable's directory names."""
    return host_path("/")[-1:].encode()


CLOSING_LINE = re.compile(
    rb"^kelofs: (?P<end>done|failed) in \d+\.\d s: (?P<replaced>\d+) replaced, (?P<added>\d+) added, "
    rb"(?P<deleted>\d+) deleted, (?P<extracted>\d+) extracted; (?P<warnings>\d+) warnings?, "
    rb"(?P<errors>\d+) errors?(?:; (?P<undone>\d+) tasks? or commands? not carried out)?; "
    rb"log: (?P<log>kelofs\d+\.log)$")


def echoed(log_body):
    """What the counted WARNING and FATAL lines of a log body (from the
    summary on) read as on standard error."""
    lines = []
    for line in log_body:
        if line.startswith(b"     WARNING "):
            lines.append(b"kelofs: warning: " + line[len(b"     WARNING "):].lstrip(b" "))
        elif line.startswith(b"     FATAL "):
            lines.append(b"kelofs: error: " + line[len(b"     FATAL "):].lstrip(b" "))
    return lines


def stderr_lines(run):
    return run.stderr.replace(b"\r\n", b"\n").split(b"\n")[:-1] if run.stderr else []


def closing(run, directory, log="kelofs0.log"):
    """Checks that standard error holds exactly the counted problem lines of
    the log, in order, and one closing line whose counts agree with the
    statistics block; returns the closing line's fields (numbers as int)."""
    lines = stderr_lines(run)
    assert lines, run.stderr
    match = CLOSING_LINE.match(lines[-1])
    assert match, lines[-1]
    body, warnings, fatals = split_statistics(after_configuration(log_lines(directory, log)))
    assert lines[:-1] == echoed(body)
    fields = {k: (int(v) if v and v.isdigit() else v) for k, v in match.groupdict().items()}
    fields["undone"] = fields["undone"] or 0
    assert (fields["warnings"], fields["errors"]) == (warnings, fatals)
    assert fields["log"] == log.encode()
    assert (fields["end"] == b"failed") == (run.returncode == 1)
    assert (fields["undone"] > 0) == (run.returncode == 2) or run.returncode == 1
    return fields


def write_script(path, lines):
    path.write_bytes(b"".join(line + b"\r\n" for line in lines))


# --- start-up and end of run -------------------------------------------------


@pytest.mark.parametrize("args", [["-info"], ["-info", "more", "-showprogress"]])
def test_info_loads_the_configuration_and_ends(kelofs, tmp_path, args):
    run = kelofs(args, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stderr == b""
    lines = log_lines(tmp_path)
    assert lines[0] == b"Initalizing parser"
    assert not any(SUMMARY.match(line) for line in lines)
    assert not has_statistics(lines)


def project_version():
    """The release version as the top CMakeLists.txt states it."""
    top = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "CMakeLists.txt")
    with open(top, "rb") as f:
        found = re.search(rb"project\(kelofs VERSION ([0-9.]+)", f.read())
    assert found
    return found.group(1)


@pytest.mark.parametrize("args, wanted", [
    (["--help"], "usage"),
    (["-h"], "usage"),
    (["-h", "ignored.txt", "-showprogress"], "usage"),
    (["--version"], "version"),
    (["-v"], "version"),
    (["-v", "-fix", "game"], "version"),
])
def test_help_and_version_go_to_standard_output_without_a_log(kelofs, tmp_path, args, wanted):
    run = kelofs(args, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stderr == b""
    assert os.listdir(str(tmp_path)) == []  # no log, nothing else either
    if wanted == "version":
        assert run.stdout.replace(b"\r\n", b"\n") == b"kelofs " + project_version() + b"\n"
    else:
        assert run.stdout.startswith(b"Usage: kelofs")
        for text in (b"-depackfs", b"-makeover", b"--version", b"kelofs0.log", b"Exit codes"):
            assert text in run.stdout, text
        # The same text as the usage of a run without arguments.
        bare = kelofs([], cwd=tmp_path)
        assert bare.stderr == run.stdout


@pytest.mark.parametrize("word", ["--HELP", "-H", "-V", "-help", "--versions"])
def test_other_spellings_are_run_as_scripts(kelofs, tmp_path, word):
    run = kelofs([word], cwd=tmp_path)
    assert run.stdout == b""
    lines = after_configuration(log_lines(tmp_path))
    assert lines[0] == b"     (1: [" + word.encode() + b"])"


def test_no_arguments_prints_usage_and_fails(kelofs, tmp_path):
    run = kelofs([], cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr.startswith(b"Usage: kelofs")
    for text in (b"-depackfs", b"-makeover", b"kelofs0.log", b"Exit codes", b"$ERROR$"):
        assert text in run.stderr, text
    lines = log_lines(tmp_path)
    assert lines[0] == b"Initalizing parser"
    assert not any(SUMMARY.match(line) for line in lines)
    assert not has_statistics(lines)


def test_script_run_with_only_script_commands(kelofs, host_path, tmp_path):
    (tmp_path / "sub").mkdir()
    write_script(tmp_path / "sub" / "inc.txt", [b"set $C$, $B$-inc", b"if $C$ == ok-inc", b"endif"])
    write_script(tmp_path / "run.txt", [
        b"; a comment",
        b"set $B$, ok",
        b"if $B$ != ok",
        b"set $B$, wrong",
        b"else",
        b"set $D$, other",
        b"endif",
        b"include sub/inc.txt",
        b"goto skip",
        b"set $B$, jumped over",
        b"skip",
        b"trace tracing $B$",
        b"if $B$ == ok",
        b"endif",
    ])
    run = kelofs(["run.txt"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert closing(run, tmp_path)["undone"] == 0
    assert run.stdout == b""
    body, warnings, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    script = host(host_path, tmp_path / "run.txt")
    assert body == [
        b"     (1: [run.txt])",
        b"Loading " + script,
        b'     ("ok != ok" is false)',
        b"     (Including " + host(host_path, tmp_path / "sub" / "inc.txt") + b")",
        b'     ("ok-inc == ok-inc" is true)',
        b'     ("ok == ok" is true)',
        b"     (Script done: " + script + b")",
    ]
    assert (warnings, fatals) == (0, 0)


def test_statistics_count_script_warnings_but_not_configuration_ones(kelofs, host_path, tmp_path):
    # A broken config.xml in the working directory is reported while the
    # configuration loads, where nothing is counted.
    (tmp_path / "config.xml").write_bytes(b"<kelofs><unclosed>")
    write_script(tmp_path / "s.txt", [b"goto nowhere", b"include missing.txt", b"goto nowhere"])
    run = kelofs(["s.txt"], cwd=tmp_path)
    # Neither jump nor the include was carried out: exit code 2, and only
    # the counted lines reach standard error.
    assert run.returncode == 2, run.stderr
    assert closing(run, tmp_path)["undone"] == 3
    lines = log_lines(tmp_path)
    start = lines.index(after_configuration(lines)[0])
    assert any(line.startswith(b"     WARNING ") for line in lines[:start])
    body, warnings, fatals = split_statistics(lines[start:])
    missing = host(host_path, tmp_path / "missing.txt")
    assert body[2:] == [
        b"     WARNING Label missing: nowhere",
        b"     WARNING Including failed: " + missing + b" not found",
        b"     WARNING Label missing: nowhere",
        b"     (Script done: " + host(host_path, tmp_path / "s.txt") + b")",
    ]
    assert (warnings, fatals) == (3, 0)


@pytest.mark.parametrize("name, make, text", [
    # -INFO is not -info: as the only argument it names a script file.
    ("-INFO", None, b"File not found: {path}"),
    ("folder", "dir", b"{path} is a directory, not a script file"),
])
def test_a_script_that_cannot_run_is_an_error(kelofs, host_path, tmp_path, name, make, text):
    if make == "dir":
        (tmp_path / name).mkdir()
    run = kelofs([name], cwd=tmp_path)
    assert run.returncode == 1, run.stderr
    path = host(host_path, tmp_path / name)
    if make == "dir":
        path += separator(host_path)
    message = text.replace(b"{path}", path)
    body, warnings, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    assert body == [b"     (1: [" + name.encode() + b"])", b"     FATAL " + message]
    assert (warnings, fatals) == (0, 1)
    assert stderr_lines(run)[0] == b"kelofs: error: " + message
    assert closing(run, tmp_path)["end"] == b"failed"


@pytest.mark.parametrize("args", [["s.txt", "-showprogress"], ["-frobnicate", "a", "b"]])
def test_an_unknown_mode_shows_the_usage_and_fails(kelofs, tmp_path, args):
    write_script(tmp_path / "s.txt", [b"goto nowhere"])
    run = kelofs(args, cwd=tmp_path)
    assert run.returncode == 1, run.stderr
    lines = stderr_lines(run)
    assert lines[0] == b"kelofs: error: Unknown mode: " + args[0].encode()
    assert lines[1].startswith(b"Usage: kelofs")
    assert run.stdout == b""
    body = after_configuration(log_lines(tmp_path))
    assert body[-1] == b"     FATAL Unknown mode: " + args[0].encode()
    assert b"     WARNING Label missing: nowhere" not in body
    assert not has_statistics(body)


def test_quiet_leaves_only_errors_and_counts_as_no_argument(kelofs, host_path, tmp_path):
    write_script(tmp_path / "s.txt", [b"goto nowhere"])
    run = kelofs(["s.txt", "-QUIET"], cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    assert run.stderr == b""
    body, warnings, _ = split_statistics(after_configuration(log_lines(tmp_path)))
    assert b"     WARNING Label missing: nowhere" in body and warnings == 1

    run = kelofs(["missing.txt", "-quiet"], cwd=tmp_path)
    assert run.returncode == 1
    assert stderr_lines(run) == [
        b"kelofs: error: File not found: " + host(host_path, tmp_path / "missing.txt")]


def test_a_mode_name_alone_is_tried_as_a_script_first(kelofs, host_path, tmp_path):
    run = kelofs(["-makeover"], cwd=tmp_path)
    assert run.returncode == 1  # the mode's fatal error is counted
    body, warnings, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    assert body == [
        b"     (1: [-makeover])",
        b"     WARNING File not found: " + host(host_path, tmp_path / "-makeover"),
        b"     FATAL File not found: ",
    ]
    assert (warnings, fatals) == (1, 1)


def test_config_option_names_one_more_configuration_file(kelofs, tmp_path):
    (tmp_path / "extra.xml").write_bytes(b"<kelofs></kelofs>")
    run = kelofs(["-info", "-CONFIG=extra.xml"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert b"     (Loading extra.xml)" in log_lines(tmp_path)


@pytest.mark.parametrize("value, code", [(b"1", 1), (b"0", 0), (b"1x", 0)])
def test_error_variable_ends_the_run(kelofs, host_path, tmp_path, value, code):
    write_script(tmp_path / "s.txt", [b"set $ERROR$, " + value])
    run = kelofs(["s.txt"], cwd=tmp_path)
    assert run.returncode == code, run.stderr
    lines = after_configuration(log_lines(tmp_path))
    script = host(host_path, tmp_path / "s.txt")
    expected = [b"     (1: [s.txt])", b"Loading " + script, b"     (Script done: " + script + b")"]
    if code == 1:
        assert lines == expected
    else:
        assert split_statistics(lines)[0] == expected


def test_log_name_skips_what_cannot_be_deleted(kelofs, tmp_path):
    (tmp_path / "kelofs0.log").mkdir()
    (tmp_path / "kelofs1.log").write_bytes(b"old run")
    run = kelofs(["-info"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert log_lines(tmp_path, "kelofs1.log")[0] == b"Initalizing parser"
    assert not (tmp_path / "kelofs2.log").exists()


@pytest.mark.skipif(not sys.platform.startswith("linux"),
                    reason="uses /proc, where no one (root included) can create files")
def test_log_that_cannot_be_created(kelofs):
    # A read-only working directory does not stop root; /proc refuses every
    # new file.
    run = kelofs(["-info"], cwd="/proc")
    assert run.returncode == 1
    message = run.stderr.replace(b"\r\n", b"\n")
    assert message.startswith(b"kelofs: ") and b"kelofs0.log" in message, message
    assert message.count(b"\n") == 1 and message.endswith(b"\n"), message


def test_a_file_that_cannot_be_extracted_names_the_reason_and_the_rest_go_on(kelofs, tmp_path):
    # A directory where an extracted file has to go: that file is not
    # written, the warning carries the platform's reason, the others are.
    (tmp_path / "x.big").write_bytes(sample_big())
    (tmp_path / "out" / "data[slash]a.txt").mkdir(parents=True)
    run = kelofs(["-depackbig", "x.big", "out"], cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    lines = stderr_lines(run)
    assert lines[0].startswith(b"kelofs: warning: Error extracting data/a.txt: ")
    assert b"data[slash]a.txt" in lines[0] and len(lines[0]) > 70, lines[0]
    fields = closing(run, tmp_path)
    assert (fields["extracted"], fields["undone"]) == (1, 1)
    assert (tmp_path / "out" / "b.bin").read_bytes() == bytes(range(256)) * 3


# --- batch modes on single archives -----------------------------------------


def sample_big():
    return big.build_big([("data/a.txt", b"alpha" * 50), ("b.bin", bytes(range(256)) * 3)])


def test_makeover_compacts_an_archive(kelofs, host_path, tmp_path):
    raw = bytearray(sample_big())
    arc = big.read_big(raw)
    # Move the second file 512 bytes further out: a gap the rewrite closes.
    second = arc.entries[1]
    moved = second.offset + 512
    gap_raw = raw[:second.offset] + bytes(512) + raw[second.offset:]
    entry_pos = 16 + len("data/a.txt") + 1 + 8
    gap_raw[entry_pos:entry_pos + 4] = moved.to_bytes(4, "big")
    gap_raw[4:8] = len(gap_raw).to_bytes(4, "little")
    (tmp_path / "x.big").write_bytes(bytes(gap_raw))
    run = kelofs(["-makeover", host_path(tmp_path / "x.big")], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    rebuilt = big.read_big((tmp_path / "x.big").read_bytes())
    assert big.check_layout(rebuilt, compact=True) == []
    assert rebuilt.files() == arc.files() and rebuilt.names() == arc.names()
    _, warnings, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    assert (warnings, fatals) == (0, 0)


def test_makeover_of_a_missing_file_counts_a_fatal_error(kelofs, host_path, tmp_path):
    run = kelofs(["-makeover", "none.big"], cwd=tmp_path)
    assert run.returncode == 1
    body, warnings, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    assert body[1:] == [b"     FATAL File not found: " + host(host_path, tmp_path / "none.big")]
    assert (warnings, fatals) == (0, 1)


def test_makeover_of_a_file_that_is_no_archive_stops(kelofs, host_path, tmp_path):
    (tmp_path / "bad.big").write_bytes(b"NOPE" + bytes(60))
    run = kelofs(["-makeover", "bad.big"], cwd=tmp_path)
    assert run.returncode == 1
    lines = after_configuration(log_lines(tmp_path))
    assert lines[1:] == [b"     FATAL " + host(host_path, tmp_path / "bad.big") +
                         b" is not a regular .big file"]
    assert (tmp_path / "bad.big").read_bytes() == b"NOPE" + bytes(60)


def test_depackbig_extracts_every_file(kelofs, host_path, tmp_path):
    (tmp_path / "x.big").write_bytes(sample_big())
    out = tmp_path / "out" / "deep"
    run = kelofs(["-depackbig", "x.big", host_path(out)], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    body, warnings, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    out_name = host(host_path, out) + separator(host_path)
    assert body[1] == b"     WARNING " + out_name + b" not found. Trying to create..."
    assert (warnings, fatals) == (1, 0)
    assert (out / "data[slash]a.txt").read_bytes() == b"alpha" * 50
    assert (out / "b.bin").read_bytes() == bytes(range(256)) * 3


def test_depackbig_of_a_missing_archive_reports_twice_and_stops(kelofs, host_path, tmp_path):
    (tmp_path / "out").mkdir()
    run = kelofs(["-depackbig", "none.big", "out"], cwd=tmp_path)
    assert run.returncode == 1
    lines = after_configuration(log_lines(tmp_path))
    name = host(host_path, tmp_path / "none.big")
    assert lines[1] == b"     FATAL " + name + b" not found."
    assert lines[2].startswith(b"     FATAL ") and name in lines[2]
    assert len(lines) == 3


def test_createbig_writes_an_empty_archive(kelofs, tmp_path):
    run = kelofs(["-createbig", "new.big"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    arc = big.read_big((tmp_path / "new.big").read_bytes())
    assert arc.entries == [] and big.check_layout(arc) == []
    _, warnings, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    assert (warnings, fatals) == (0, 0)


@pytest.mark.parametrize("mode", ["-l", "-ld"])
def test_list_of_an_archive_goes_to_standard_output(kelofs, tmp_path, mode):
    (tmp_path / "x.big").write_bytes(sample_big())
    run = kelofs([mode, "x.big"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stdout.replace(b"\r\n", b"\n") == b"data/a.txt; 250\nb.bin; 768\n"
    body, _, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    assert len(body) == 1 and fatals == 0
    closing(run, tmp_path)


def test_list_of_an_archive_into_a_list_file(kelofs, tmp_path):
    (tmp_path / "x.big").write_bytes(sample_big())
    (tmp_path / "list.txt").write_bytes(b"old contents that are longer than the new list")
    run = kelofs(["-l", "x.big", "list.txt"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "list.txt").read_bytes() == b"data/a.txt; 250\r\nb.bin; 768\r\n"
    body, _, _ = split_statistics(after_configuration(log_lines(tmp_path)))
    assert len(body) == 1


@pytest.mark.parametrize("args, fatal", [
    (["-l", "empty.big"], b"Nothing found at {empty}"),
    (["-l", "nothing"], b"Nothing found at {nothing}"),
    (["-e", "nothing", "*", "out"], b"Nothing found at {nothing}"),
    (["-del", "nothing", "*"], b"Nothing found at {nothing}"),
    (["-ar:05", "nothing", "src"], b"Nothing found at {nothing}"),
    (["-fix", "."], b"{dir}: fifa.fat not found"),
    (["-depackfs", ".", "out"], b"{dir}fifa.fat not found"),
])
def test_modes_stop_on_a_fatal_error(kelofs, host_path, tmp_path, args, fatal):
    (tmp_path / "empty.big").write_bytes(big.build_big([]))
    run = kelofs(args, cwd=tmp_path)
    assert run.returncode == 1
    lines = after_configuration(log_lines(tmp_path))
    directory = host(host_path, tmp_path) + separator(host_path)
    expected = fatal.replace(b"{empty}", host(host_path, tmp_path / "empty.big"))
    expected = expected.replace(b"{nothing}", host(host_path, tmp_path / "nothing"))
    expected = expected.replace(b"{dir}", directory)
    assert lines[-1] == b"     FATAL " + expected
    assert not has_statistics(lines)


# --- compressing and decompressing files in place ---------------------------


def test_compress_and_decompress_matched_files_in_place(kelofs, host_path, tmp_path):
    from kfs import refpack
    work = tmp_path / "work"
    work.mkdir()
    plain = b"kit colours " * 100
    (work / "a.fsh").write_bytes(plain)
    (work / "b.txt").write_bytes(plain)
    (work / "dir.fsh").mkdir()  # directories never match
    (work / "c.fsh").write_bytes(plain[:300])
    os.chmod(work / "c.fsh", 0o444)  # read-only files are converted too
    pattern = host_path(work) + host_path("/")[-1:] + "*.fsh"

    run = kelofs(["-compress", pattern], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    body, warnings, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    assert sorted(body[1:]) == [b"     (Compressing a.fsh)", b"     (Compressing c.fsh)"]
    assert (warnings, fatals) == (0, 0)
    packed = (work / "a.fsh").read_bytes()
    assert refpack.is_compressed(packed) and refpack.decompress(packed) == plain
    assert refpack.decompress((work / "c.fsh").read_bytes()) == plain[:300]
    assert (work / "b.txt").read_bytes() == plain

    # A second run logs the files again and leaves compressed ones alone.
    run = kelofs(["-compress", pattern], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (work / "a.fsh").read_bytes() == packed

    run = kelofs(["-decompress", pattern], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    body, _, _ = split_statistics(after_configuration(log_lines(tmp_path)))
    assert sorted(body[1:]) == [b"     (Decompressing a.fsh)", b"     (Decompressing c.fsh)"]
    assert (work / "a.fsh").read_bytes() == plain
    assert (work / "c.fsh").read_bytes() == plain[:300]


def test_compress_without_a_match_is_work_not_done(kelofs, host_path, tmp_path):
    run = kelofs(["-compress", "*.none"], cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    body, warnings, fatals = split_statistics(after_configuration(log_lines(tmp_path)))
    assert body == [b"     (2: [-compress] [*.none])",
                    b"     WARNING No file matches " + host(host_path, tmp_path / "*.none")]
    assert (warnings, fatals) == (1, 0)
    assert closing(run, tmp_path)["undone"] == 1


def test_a_corrupt_compressed_file_is_left_and_the_others_go_on(kelofs, tmp_path):
    from kfs import refpack
    # The compression magic followed by a size and nothing to decode.
    (tmp_path / "a_bad.bin").write_bytes(b"\x10\xfb\x00\x10\x00\xfc")
    plain = b"good data " * 40
    (tmp_path / "b_good.bin").write_bytes(refpack.compress(plain))
    run = kelofs(["-decompress", "*.bin"], cwd=tmp_path)
    assert run.returncode == 2, run.stderr
    lines = stderr_lines(run)
    assert lines[0].startswith(b"kelofs: warning: Decompressing a_bad.bin failed, the file is left "
                               b"as it was: Corrupt compressed data"), lines[0]
    assert closing(run, tmp_path)["undone"] == 1
    assert (tmp_path / "a_bad.bin").read_bytes() == b"\x10\xfb\x00\x10\x00\xfc"
    assert (tmp_path / "b_good.bin").read_bytes() == plain


def test_a_run_whose_input_is_closed_never_waits_for_enter(kelofs, tmp_path):
    # Every run of the suite has its input closed and a time limit; this one
    # ends with an error, where a console of its own would make it wait.
    run = kelofs([], cwd=tmp_path, timeout=60)
    assert run.returncode == 1
    assert b"Press Enter" not in run.stderr
