"""-verify and -verify=full: a game after every kind of run is clean, each
kind of damage gives its line on standard output and exit code 2, and the
check changes nothing in the game's folder. Skipped unless KELOFS_EXE names
the executable."""

import os

import pytest

from kfs import bh, big, fat, gamefs, refpack, undo
from test_program import closing, write_script


def verify(kelofs, cwd, path="game", full=False, code=0):
    """Runs -verify; returns the lines of standard output."""
    run = kelofs(["-verify=full" if full else "-verify", path], cwd=cwd)
    assert run.returncode == code, (run.stdout, run.stderr)
    closing(run, cwd)
    lines = run.stdout.replace(b"\r\n", b"\n").decode("latin-1").splitlines()
    assert lines and lines[-1].startswith("Checked "), lines
    return lines


def snapshot(directory):
    """Bytes and modification time of every file under directory."""
    out = {}
    for base, _, names in os.walk(str(directory)):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, str(directory))] = (f.read(), os.stat(path).st_mtime_ns)
    return out


def age(directory):
    """Sets every file a day back, so that a write would show in its time."""
    for base, _, names in os.walk(str(directory)):
        for name in names:
            path = os.path.join(base, name)
            t = os.stat(path).st_mtime - 86400
            os.utime(path, (t, t))


# --- a healthy game after every kind of run -------------------------------------


def _script_run(kelofs, host_path, tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    (src / "small.txt").write_bytes(b"tiny")  # fits the old slot: in place
    (src / "large.txt").write_bytes(b"much larger than before " * 400)  # through a copy
    write_script(tmp_path / "s.txt", [b"gametype fifa10", b"mountfs game",
                                      b"-r data/readme.txt, " + host_path(src / "small.txt").encode(),
                                      b"-r data/text.dat|c, " + host_path(src / "large.txt").encode()])
    return ["s.txt"]


def _add_new_archive(kelofs, host_path, tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    (src / "new.txt").write_bytes(b"a new file " * 50)
    return ["-a:05", "game", host_path(src / "*.txt"), "-c"]


def _replace(kelofs, host_path, tmp_path):
    src = tmp_path / "src"
    src.mkdir()
    (src / "data[slash]sceneassets[slash]a.fsh").write_bytes(gamefs.sample_fsh("mine,0x00000000"))
    return ["-r", "game", host_path(src / "*")]


RUNS = {
    "script": _script_run,
    "add into a new archive": _add_new_archive,
    "replace": _replace,
    "delete": lambda k, h, t: ["-del", "game", "data/*"],
    "fix": lambda k, h, t: ["-fix", "game"],
    "makeover": lambda k, h, t: ["-makeover", h(t / "game" / "zdata_01.big")],
    "extract": lambda k, h, t: ["-e", "game", "data/*", "out\\"],
}


@pytest.mark.parametrize("kind", sorted(RUNS))
def test_a_game_is_clean_after_every_kind_of_run(kelofs, host_path, tmp_path, kind):
    gamefs.make_game_fs(tmp_path / "game")
    args = RUNS[kind](kelofs, host_path, tmp_path)
    run = kelofs(args, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    os.remove(str(tmp_path / "kelofs0.log"))
    for full in (False, True):
        lines = verify(kelofs, tmp_path, full=full)
        assert len(lines) == 1 and lines[0].endswith(": no problems"), lines
        os.remove(str(tmp_path / "kelofs0.log"))


def test_what_the_report_says_it_checked(kelofs, tmp_path):
    gamefs.make_game_fs(tmp_path / "game")
    lines = verify(kelofs, tmp_path, full=True)
    # Two archives of four entries; compressed: text.dat, morph target, setplays.big.
    assert lines[0].endswith(" for FIFA 10 (fifa10), 2 archives with 8 entries, 2 header files, "
                             "0 journals; 3 compressed entries decoded, 1 FSH image parsed: no "
                             "problems"), lines[0]
    assert ": the FAT (8 entries, 20 bytes each)" in lines[0]


# --- damaged games ---------------------------------------------------------------


def _patch_fat(game, change):
    table = fat.read_fat(game.read("fifa.fat"))
    change(table)
    with open(game.path("fifa.fat"), "wb") as f:
        f.write(fat.build_fat(table))


def _write(game, name, raw):
    with open(game.path(name), "wb") as f:
        f.write(raw)


def _fat_size(game):
    def change(table):
        table.entries[0].size += 1
    _patch_fat(game, change)


def _fat_flag(game):
    def change(table):
        table.entries[1].compressed = 0  # data/text.dat is compressed
    _patch_fat(game, change)


def _fat_missing(game):
    def change(table):
        del table.entries[-1]
    _patch_fat(game, change)


def _bh_disagrees(game):
    arc = big.read_big(game.archives[1])
    records = [(e.offset, e.size) for e in arc.entries]
    records[0] = (records[0][0] + 256, records[0][1])
    _write(game, "zdata_01.bh", bh.build_bh(records))


def _journal(game):
    # A head alone: a run stopped right after it began its journal.
    _write(game, "fifa.fat.kfsjournal", b"KFSJ" + (3).to_bytes(4, "little"))


def _undo_record(game, description=True):
    """Record 1 of the file system's undo history: its journal and a copy of
    the FAT; the description names one more copy, which is not there."""
    folder = game.path(gamefs.FAT_FILE + undo.SUFFIX)
    os.makedirs(folder)
    _write(game, os.path.join(folder, "0001.journal"), b"KFSJ" + (3).to_bytes(4, "little"))
    _write(game, os.path.join(folder, "0001-fifa.fat"), game.read(gamefs.FAT_FILE))
    if description:
        kept = [("0001.journal", "", 8), ("0001-fifa.fat", "fifa.fat", len(game.read(gamefs.FAT_FILE))),
                ("0001-zdata_01.bh", "zdata_01.bh", 48)]
        _write(game, os.path.join(folder, "0001.kfsrecord"),
               undo.build_description("2026-01-02 03:04:05", "-fix game", game.root + os.sep,
                                      ["fifa.fat", "zdata_01.bh"], kept))


def _not_ascii(game):
    contents = gamefs.sample_archives()
    contents[1].append(("caf\xe9.txt", b"x"))
    gamefs.make_game_fs(game.root, contents=contents)


DAMAGES = [
    ("fat size", _fat_size, "zdata_00.big: data/readme.txt: fifa.fat records 14 bytes, the archive "
                            "holds 13; run -fix"),
    ("fat flag", _fat_flag, "zdata_00.big: data/text.dat: fifa.fat records it as not compressed, "
                            "its data is compressed; run -fix"),
    ("not in the fat", _fat_missing, "zdata_01.big: empty.bin: is not in fifa.fat; run -fix"),
    ("bh missing", lambda g: os.remove(g.path("zdata_01.bh")), "zdata_01.bh: is missing; run -fix"),
    ("bh extra", lambda g: _write(g, "zdata_07.bh", bh.build_bh([])),
     "zdata_07.bh: belongs to no archive of fifa.fat; delete it, or restore its archive"),
    ("bh disagrees", _bh_disagrees, None),
    ("journal", _journal, "fifa.fat.kfsjournal: a stopped run left its changes half made; run "
                          "-recover "),
    ("damaged journal", lambda g: _write(g, "zdata_01.big.kfsjournal", b"junk"), None),
    ("unfinished undo record", lambda g: _undo_record(g, description=False),
     "fifa.fat.kfsundo: record 1: a run stopped while keeping this undo record (it has no "
     "description: a run stopped while keeping it); it cannot be undone; the next run that changes "
     "the game removes it"),
    ("damaged undo record", _undo_record,
     "fifa.fat.kfsundo: record 1: the undo record of the run of 2026-01-02 03:04:05 is damaged "
     "(0001-zdata_01.bh is missing); it cannot be undone; the next run that changes the game "
     "removes it"),
    ("not ascii", _not_ascii, "zdata_01.big: caf\\xE9.txt: the name is not ASCII; give it an ASCII "
                              "name (-e, -del, -a)"),
]


@pytest.mark.parametrize("name,damage,line", DAMAGES, ids=[d[0] for d in DAMAGES])
def test_each_damage_gives_its_line_and_exit_code_2(kelofs, tmp_path, name, damage, line):
    game = gamefs.make_game_fs(tmp_path / "game")
    damage(game)
    lines = verify(kelofs, tmp_path, code=2)
    assert len(lines) == 2, lines
    assert lines[1].endswith(": 1 problem"), lines
    if name == "bh disagrees":
        first = big.read_big(game.archives[1]).entries[0]
        assert lines[0] == ("zdata_01.bh: m228__morph_target.o: records %d bytes at %d, "
                            "zdata_01.big holds %d bytes at %d; run -fix"
                            % (first.size, first.offset + 256, first.size, first.offset))
    elif name == "damaged journal":
        assert lines[0].startswith("zdata_01.big.kfsjournal: a stopped run left a damaged journal ("), lines
    else:
        assert lines[0].startswith(line), lines
    # The problem is in the log as well, and counted.
    log = (tmp_path / "kelofs0.log").read_bytes()
    assert ("Problem: " + lines[0]).encode("latin-1") in log


def test_full_finds_data_that_does_not_decode(kelofs, tmp_path):
    contents = gamefs.sample_archives()
    broken = bytearray(refpack.compress(b"abc" * 300))
    broken[2:5] = (0x7FFFFF).to_bytes(3, "big")  # declares far more than its codes make
    contents[1].append(("broken.dat", bytes(broken)))
    contents[1].append(("bad.fsh", b"SHPX" + bytes(12)))
    gamefs.make_game_fs(tmp_path / "game", contents=contents)
    assert len(verify(kelofs, tmp_path)) == 1
    os.remove(str(tmp_path / "kelofs0.log"))
    lines = verify(kelofs, tmp_path, full=True, code=2)
    assert len(lines) == 3, lines
    assert lines[0].startswith("zdata_01.big: broken.dat: its compressed data does not decode (")
    assert lines[1] == ("zdata_01.big: bad.fsh: the FSH image does not parse (Not a FSH file); "
                        "replace it with a good image (-r)")


def test_a_fat_fixed_with_the_wrong_game_type_is_named_as_such(kelofs, tmp_path):
    gamefs.make_game_fs(tmp_path / "game")
    assert kelofs(["-fix", "game", "-gametype=fifa08demo"], cwd=tmp_path).returncode == 0
    os.remove(str(tmp_path / "kelofs0.log"))
    lines = verify(kelofs, tmp_path, code=2)
    # One line for the table, however many entries it holds; the rules of
    # the two games differ for m228__12.o, which gives the second.
    assert lines[0] == ("fifa.fat: holds 32-bit keys in 20-byte entries, keys made for fifa08demo; "
                        "the game type fifa10 uses 64-bit keys in 20-byte entries; if the game is "
                        "fifa10, run -fix -gametype=fifa10; otherwise check it with the -gametype "
                        "of the game it is"), lines
    assert lines[-1].endswith(": %d problems" % (len(lines) - 1))
    assert all("key" not in l for l in lines[1:-1]), lines


def test_verify_changes_nothing_and_recovers_no_journal(kelofs, tmp_path):
    game = gamefs.make_game_fs(tmp_path / "game")
    _fat_size(game)
    _journal(game)
    age(tmp_path / "game")
    before = snapshot(tmp_path / "game")
    lines = verify(kelofs, tmp_path, full=True, code=2)
    assert len(lines) == 3, lines
    assert snapshot(tmp_path / "game") == before
    # An archive alone too.
    os.remove(str(tmp_path / "kelofs0.log"))
    lines = verify(kelofs, tmp_path, path="game/zdata_01.big", full=True, code=2)
    assert lines[0].startswith("fifa.fat.kfsjournal: a stopped run left its changes half made; "
                               "run -recover "), lines
    assert snapshot(tmp_path / "game") == before


def test_nothing_to_check_is_an_error(kelofs, tmp_path):
    run = kelofs(["-verify", "nothing"], cwd=tmp_path)
    assert run.returncode == 1
    assert run.stdout == b""
    assert b"FATAL Nothing found at " in (tmp_path / "kelofs0.log").read_bytes()
    # "=full" is the one value the mode word takes.
    gamefs.make_game_fs(tmp_path / "game")
    run = kelofs(["-verify=fast", "game"], cwd=tmp_path)
    assert run.returncode == 1
    assert run.stdout == b""
