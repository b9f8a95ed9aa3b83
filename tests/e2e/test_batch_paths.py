"""Batch modes take their paths and patterns as given: commas, "$", names
between dollar signs, blanks and "[slash]" in them reach the files they
name, and nothing is split or expanded a second time. Skipped unless
KELOFS_EXE names the executable."""

import os

import pytest

from kfs import big, gamefs, refpack
from test_batch_modes import run_ok, write_sources
from test_program import separator

# A folder name that a script line would cut at its comma, and that holds
# "$", an undefined variable's name, blanks and the "[slash]" escape.
ODD = "odd, dir $ $nope$ [slash] x"

SOURCES = {"a, b.txt": b"comma in the name " * 30, "$x$ y.dat": bytes(range(200)),
           "data[slash]c.txt": b"slash escape"}
# The names the archive keeps: "[slash]" decoded.
STORED = {"a, b.txt": SOURCES["a, b.txt"], "$x$ y.dat": SOURCES["$x$ y.dat"],
          "data/c.txt": SOURCES["data[slash]c.txt"]}


def odd_dir(tmp_path):
    base = tmp_path / ODD
    base.mkdir()
    return base


def all_files(raw_archives):
    files = {}
    for raw in raw_archives.values():
        files.update(big.read_big(raw).files())
    return files


def plain(files):
    return {name: refpack.decompress(data) if refpack.is_compressed(data) else data
            for name, data in files.items()}


# Each case: the arguments after the mode (paths relative to the odd
# folder), what to lay out first, and what the run must leave.
def lay_game(base):
    return gamefs.make_game_fs(base / "game, fs")


def lay_archive(base):
    raw = big.build_big([("old.txt", b"old" * 40), ("a, b.txt", b"before")])
    (base / "arc, x.big").write_bytes(raw)
    return raw


@pytest.mark.parametrize("mode", ["-createfs", "-createbig", "-a:01", "-ar", "-r"])
def test_storing_modes_take_sources_with_odd_names(kelofs, host_path, tmp_path, mode):
    base = odd_dir(tmp_path)
    write_sources(base / "src, $y$", SOURCES)
    source = host_path(base / "src, $y$" / "*")
    code = 0
    if mode == "-createfs":
        args = [mode, host_path(base / "new, fs"), source]
    elif mode == "-createbig":
        args = [mode, host_path(base / "one, x.big"), source]
    elif mode == "-a:01":
        lay_game(base)
        args = [mode, host_path(base / "game, fs"), source, "-c"]
    else:
        lay_archive(base)
        args = [mode, host_path(base / "arc, x.big"), source]
        # "-r" replaces only what the archive holds: the two new files are
        # not carried out.
        code = 2 if mode == "-r" else 0
    body, warnings, fatals = run_ok(kelofs, args, tmp_path, code=code)
    assert fatals == 0
    assert not any(b"Invalid ID" in line or b"SPLIT" in line for line in body), body
    if mode == "-createfs":
        new_fs = gamefs.GameFs(base / "new, fs", "fifa10", {})
        assert plain(all_files(new_fs.read_archives())) == STORED
    elif mode == "-createbig":
        assert big.read_big((base / "one, x.big").read_bytes()).files() == STORED
    elif mode == "-a:01":
        game = gamefs.GameFs(base / "game, fs", "fifa10", {})
        added = big.read_big(game.read_archives()[1]).files()
        for name, data in STORED.items():
            assert refpack.decompress(added[name]) == data, name
        assert warnings == 0
    else:
        files = big.read_big((base / "arc, x.big").read_bytes()).files()
        expected = {"old.txt": b"old" * 40, "a, b.txt": STORED["a, b.txt"]}
        if mode == "-ar":
            expected.update(STORED)
        assert files == expected
        assert warnings == (2 if mode == "-r" else 0)


def test_extract_and_delete_take_patterns_and_targets_as_given(kelofs, host_path, tmp_path):
    base = odd_dir(tmp_path)
    lay_archive(base)
    arc = host_path(base / "arc, x.big")
    out = base / "out, $nope$"
    target = host_path(out) + separator(host_path).decode()
    body, warnings, fatals = run_ok(kelofs, ["-e", arc, "a, b.txt", target], tmp_path)
    # The one warning: the missing target folder is made.
    assert (warnings, fatals) == (1, 0)
    assert body[1].endswith(b"out, $nope$" + separator(host_path) + b" does not exist. Trying to create")
    assert {p.name: p.read_bytes() for p in out.iterdir()} == {"a, b.txt": b"before"}

    body, warnings, fatals = run_ok(kelofs, ["-del", arc, "a, b.txt"], tmp_path)
    assert (warnings, fatals) == (0, 0)
    assert big.read_big((base / "arc, x.big").read_bytes()).names() == ["old.txt"]


def test_extract_from_a_file_system_in_an_odd_folder(kelofs, host_path, tmp_path):
    base = odd_dir(tmp_path)
    game = lay_game(base)
    out = base / "files, out"
    out.mkdir()
    body, warnings, fatals = run_ok(
        kelofs, ["-e", host_path(base / "game, fs"), "data/*", host_path(out)], tmp_path)
    assert (warnings, fatals) == (0, 0)
    stored = big.read_big(game.archives[0]).files()
    assert {p.name: p.read_bytes() for p in out.iterdir()} == {
        big.encode_name(n): d for n, d in stored.items() if n.startswith("data/")}


@pytest.mark.parametrize("mode", ["-depackfs", "-depackbig", "-fix", "-l", "-makeover", "-compress"])
def test_modes_that_open_paths_themselves(kelofs, host_path, tmp_path, mode):
    base = odd_dir(tmp_path)
    out = base / "out, x"
    if mode == "-depackfs":
        game = lay_game(base)
        run_ok(kelofs, [mode, host_path(base / "game, fs"), host_path(out)], tmp_path)
        assert len(os.listdir(out)) == sum(len(big.read_big(r).entries) for r in game.archives.values())
    elif mode == "-depackbig":
        lay_archive(base)
        run_ok(kelofs, [mode, host_path(base / "arc, x.big"), host_path(out)], tmp_path)
        assert sorted(os.listdir(out)) == ["a, b.txt", "old.txt"]
    elif mode == "-fix":
        game = lay_game(base)
        os.remove(game.path("zdata_00.bh"))
        body, warnings, fatals = run_ok(kelofs, [mode, host_path(base / "game, fs")], tmp_path)
        assert fatals == 0
        assert game.read("zdata_00.bh") == gamefs.expected_headers(game.archives)["zdata_00.bh"]
    elif mode == "-l":
        lay_archive(base)
        run_ok(kelofs, [mode, host_path(base / "arc, x.big"), host_path(base / "list, x.txt")], tmp_path)
        assert (base / "list, x.txt").read_bytes() == b"old.txt; 120\r\na, b.txt; 6\r\n"
    elif mode == "-makeover":
        raw = big.build_big([("a.txt", b"a" * 300), ("b.txt", b"b" * 10)])
        (base / "m, x.big").write_bytes(raw)
        run_ok(kelofs, [mode, host_path(base / "m, x.big")], tmp_path)
        arc = big.read_big((base / "m, x.big").read_bytes())
        assert arc.files() == big.read_big(raw).files() and big.check_layout(arc, compact=True) == []
    else:
        (base / "p, $x$.txt").write_bytes(b"to be packed " * 40)
        run_ok(kelofs, [mode, host_path(base / "p, $x$.txt")], tmp_path)
        packed = (base / "p, $x$.txt").read_bytes()
        assert refpack.is_compressed(packed) and refpack.decompress(packed) == b"to be packed " * 40


def test_a_path_is_expanded_once(kelofs, host_path, tmp_path):
    # $second$ expands to a text holding "$first$": the path names a folder
    # of that very name, which a second expansion would turn into "inone".
    (tmp_path / "vars.xml").write_bytes(
        b"<kelofs><variables>"
        b"<variable><name>$first$</name><value>one</value></variable>"
        b"<variable><name>$second$</name><value>in$first$</value></variable>"
        b"</variables></kelofs>")
    write_sources(tmp_path / "in$first$", {"f.txt": b"found"})
    write_sources(tmp_path / "inone", {"wrong.txt": b"expanded twice"})
    body, warnings, fatals = run_ok(
        kelofs, ["-createbig", "new.big", "$second$/*", "-config=vars.xml"], tmp_path)
    assert (warnings, fatals) == (0, 0)
    assert big.read_big((tmp_path / "new.big").read_bytes()).files() == {"f.txt": b"found"}
