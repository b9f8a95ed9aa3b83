"""What a stopped run leaves is found wherever it lies and never costs later
work, and a run that only reads leaves every game file as it was: bytes,
attributes and modification times. Skipped unless KELOFS_EXE names the
executable."""

import os
import shutil
import stat
import sys

import pytest

from kfs import big, fat, gamefs, refpack
from test_program import write_script
from test_transactions import KILLED, count_points, leftovers, points_to_try, three_archives


def file_states(directory):
    """{name: (bytes, mode, modification time)} of every file in a folder but
    the lock file of a run, which is no part of the game."""
    out = {}
    for name in sorted(os.listdir(str(directory))):
        if name.endswith(".kfslock"):
            continue
        path = os.path.join(str(directory), name)
        info = os.stat(path)
        with open(path, "rb") as f:
            out[name] = (f.read(), stat.S_IMODE(info.st_mode), info.st_mtime_ns)
    return out


def assert_loadable(game_dir, table, game_code="fifa10"):
    """The FAT and every header file agree with the archives on disk."""
    game = gamefs.GameFs(game_dir, game_code, {})
    archives = game.read_archives()
    for number, raw in archives.items():
        big.check_layout(big.read_big(raw))
    assert game.read(gamefs.FAT_FILE) == gamefs.expected_fat(archives, game_code, table=table)
    for name, raw in gamefs.expected_headers(archives).items():
        assert game.read(name) == raw, name


def read_entry(archive_raw, name):
    arc = big.read_big(archive_raw)
    for e in arc.entries:
        if e.name == name:
            return arc.raw[e.offset:e.offset + e.size]
    return None


# --- reading never writes ----------------------------------------------------


def reading_game(tmp_path):
    """A game whose files are all read-only, archive 1 compressed as a whole."""
    game = gamefs.make_game_fs(tmp_path / "game", contents=three_archives())
    whole = game.path(gamefs.archive_name(1))
    with open(whole, "rb") as f:
        plain = f.read()
    with open(whole, "wb") as f:
        f.write(refpack.compress(plain))
    for name in os.listdir(game.root):
        os.chmod(game.path(name), 0o444)
    (tmp_path / "out").mkdir()
    write_script(tmp_path / "extract.txt", [b"mountfs game", b"-e f1_*, out\\"])
    write_script(tmp_path / "mounted.txt", [b"mountbig game/zdata_01.big, one", b"-e *, out\\, one"])
    return game


READING_RUNS = [
    ["-l", "game"],
    ["-ld", "game"],
    ["-l", "game/zdata_01.big"],
    ["-e", "game", "f1_*", "out"],
    ["-e", "game/zdata_01.big", "*", "out"],
    ["-depackfs", "game", "out"],
    ["-depackbig", "game/zdata_01.big", "out"],
    ["extract.txt"],
    ["mounted.txt"],
]


@pytest.mark.parametrize("args", READING_RUNS, ids=lambda a: " ".join(a))
def test_a_run_that_only_reads_changes_nothing_in_the_game(kelofs, tmp_path, args):
    reading_game(tmp_path)
    before = file_states(tmp_path / "game")
    run = kelofs(args, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert file_states(tmp_path / "game") == before
    assert leftovers(tmp_path) == []
    # What was read came from the archive compressed as a whole.
    if args[0] == "-l":
        assert b"f1_0.dat" in run.stdout, run.stdout
    elif args[0] != "-ld":
        extracted = [n for _, _, names in os.walk(str(tmp_path / "out")) for n in names]
        assert any("f1_0.dat" in name for name in extracted), extracted


def test_a_writing_run_compresses_a_compressed_archive_again(kelofs, tmp_path):
    game = reading_game(tmp_path)
    (tmp_path / "r").write_bytes(b"R" * 50)
    write_script(tmp_path / "w.txt", [b"gametype fifa10", b"mountfs game", b"-r f1_0.dat, r"])
    run = kelofs(["w.txt"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    with open(game.path(gamefs.archive_name(1)), "rb") as f:
        raw = f.read()
    assert raw[:2] == refpack.MAGIC, "compressed again as it came"
    assert read_entry(refpack.decompress(raw), "f1_0.dat") == b"R" * 50
    # Nothing of the run's own but its undo record.
    assert [n for n in os.listdir(game.root) if ".kfs" in n] == ["fifa.fat.kfsundo"]


def test_a_failed_write_to_a_compressed_read_only_archive_leaves_it_as_it_was(kelofs, tmp_path):
    reading_game(tmp_path)
    (tmp_path / "r").write_bytes(b"R" * 50)
    write_script(tmp_path / "w.txt", [b"gametype fifa10", b"mountfs game", b"-r f1_0.dat, r"])
    model = tmp_path / "model"
    shutil.copytree(str(tmp_path), str(model), symlinks=True)
    points = count_points(kelofs, model, ["w.txt"])
    # The archive's writes once the game is mounted: the replacement in
    # place, then its compression again before the commit.
    # Write points name files as the program sees them: Windows paths under
    # an emulator.
    names = [p.replace(b"\\", b"/") for p in points]
    archive = b"/" + gamefs.archive_name(1).encode()
    first = next(i for i, p in enumerate(names, 1) if p.startswith(b"writing ") and p.endswith(archive))
    # (A backup renamed after the commit goes into the undo record.)
    archive_points = [i for i, p in enumerate(names, 1) if i >= first and archive in p and
                      p.split(b" ", 1)[0] in (b"writing", b"renaming", b"creating") and
                      not p.endswith(b".kfsold")]
    before = file_states(tmp_path / "game")
    for number in (archive_points[0], archive_points[-1]):
        for fault in ("full", "kill"):
            cwd = tmp_path / ("%s%d" % (fault, number))
            shutil.copytree(str(tmp_path / "game"), str(cwd / "game"), copy_function=shutil.copy2)
            shutil.copy2(str(tmp_path / "w.txt"), str(cwd / "w.txt"))
            shutil.copy2(str(tmp_path / "r"), str(cwd / "r"))
            run = kelofs(["w.txt"], cwd=cwd, env={"KELOFS_FAULT": "%s:%d" % (fault, number)})
            assert run.returncode != 0, (fault, number)
            if fault == "kill":
                assert kelofs(["-recover", "game"], cwd=cwd).returncode == 0
            # Bytes and attributes as before; times of files put back change.
            after = file_states(cwd / "game")
            assert {n: s[:2] for n, s in after.items()} == {n: s[:2] for n, s in before.items()}, \
                (fault, number)


# --- a stopped run is found wherever it lies ---------------------------------


def test_a_stopped_makeover_never_costs_a_later_replacement(kelofs, kelofs_prefix, tmp_path):
    """-makeover of an archive of a file system, killed at each of its writes;
    then a script that mounts the file system and replaces a file in that
    archive. The game always loads, and the replacement is carried out (or
    refused with a message), never silently lost by a later recovery."""
    template = tmp_path / "template"
    game = gamefs.make_game_fs(template / "game", contents=three_archives())
    table = fat.read_fat(game.read(gamefs.FAT_FILE))
    # Archive 2 with a gap to close: its first entry shrinks in the directory.
    raw = bytearray(game.read(gamefs.archive_name(2)))
    raw[16 + 4:16 + 8] = (100).to_bytes(4, "big")
    with open(game.path(gamefs.archive_name(2)), "wb") as f:
        f.write(bytes(raw))
    # The rest of the game agrees with that archive.
    archives = game.read_archives()
    with open(game.path(gamefs.FAT_FILE), "wb") as f:
        f.write(gamefs.expected_fat(archives, "fifa10", table=table))
    for name, data in gamefs.expected_headers(archives).items():
        with open(game.path(name), "wb") as f:
            f.write(data)
    new = b"replacement " * 40
    (template / "new").write_bytes(new)
    write_script(template / "s.txt", [b"gametype fifa10", b"mountfs game", b"-r f2_1.dat, new"])
    model = tmp_path / "model"
    shutil.copytree(str(template), str(model))
    points = count_points(kelofs, model, ["-makeover", "game/zdata_02.big"])
    problems = []
    for number in points_to_try(len(points), kelofs_prefix):
        cwd = tmp_path / ("k%d" % number)
        shutil.copytree(str(template), str(cwd))
        where = "kill at %d (%s)" % (number, points[number - 1].decode("latin-1"))
        stopped = kelofs(["-makeover", "game/zdata_02.big"], cwd=cwd,
                         env={"KELOFS_FAULT": "kill:%d" % number})
        if stopped.returncode != KILLED:
            problems.append("%s: exit %d" % (where, stopped.returncode))
            continue
        run = kelofs(["s.txt"], cwd=cwd)
        if run.returncode != 0:
            problems.append("%s: the script ended with %d: %r" % (where, run.returncode, run.stderr))
            continue
        # Recovery started from the archive, then from the file system:
        # nothing is left to do, nothing is undone.
        for path in ("game/zdata_02.big", "game"):
            again = kelofs(["-recover", path], cwd=cwd)
            if again.returncode != 0:
                problems.append("%s: -recover %s ended with %d" % (where, path, again.returncode))
        try:
            assert_loadable(cwd / "game", table)
        except AssertionError as e:
            problems.append("%s: not loadable: %s" % (where, e))
            continue
        archive = gamefs.GameFs(cwd / "game", "fifa10", {}).read(gamefs.archive_name(2))
        if read_entry(archive, "f2_1.dat") != new:
            problems.append("%s: the replacement was lost" % where)
        if leftovers(cwd):
            problems.append("%s: left %s" % (where, leftovers(cwd)))
        names = sorted(n for n in os.listdir(str(cwd / "game"))
                       if (".kfs" in n and not gamefs.is_kept_beside(n)) or "~" in n)
        if names:
            problems.append("%s: left %s in the game" % (where, names))
        shutil.rmtree(str(cwd))
    assert not problems, "\n".join(problems)


def test_recovery_refuses_to_undo_a_change_made_after_the_run(kelofs, tmp_path):
    cwd = tmp_path
    game = gamefs.make_game_fs(cwd / "game", contents=three_archives())
    (cwd / "new").write_bytes(b"N" * 1000)
    write_script(cwd / "s.txt", [b"gametype fifa10", b"mountfs game", b"-r f1_0.dat, new"])
    model = tmp_path.parent / (tmp_path.name + "-model")
    shutil.copytree(str(cwd), str(model))
    points = count_points(kelofs, model, ["s.txt"])
    # Killed after the archive was written, before the FAT: the journal
    # holds the archive's final state.
    fat_write = min(i for i, p in enumerate(points, 1) if b"fifa.fat.~tmp" in p)
    run = kelofs(["s.txt"], cwd=cwd, env={"KELOFS_FAULT": "kill:%d" % fat_write})
    assert run.returncode == KILLED
    # Another program changes the replaced file since, in its new bytes.
    archive = game.path(gamefs.archive_name(1))
    with open(archive, "rb") as f:
        entry = [e for e in big.read_big(f.read()).entries if e.name == "f1_0.dat"][0]
    with open(archive, "r+b") as f:
        f.seek(entry.offset + 10)
        f.write(b"\x7f")
    changed = file_states(cwd / "game")
    again = kelofs(["-recover", "game"], cwd=cwd)
    assert again.returncode == 1
    assert b"zdata_01.big was changed after the run of" in again.stderr, again.stderr
    assert file_states(cwd / "game") == changed
    # Every later run is refused the same way, and reads nothing.
    listing = kelofs(["-l", "game"], cwd=cwd)
    assert listing.returncode == 1 and b"was changed after the run of" in listing.stderr
    assert file_states(cwd / "game") == changed


# --- a stop is a stop --------------------------------------------------------


def stop_cases(cwd):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    (cwd / "src").mkdir()
    (cwd / "src" / "big.bin").write_bytes(bytes(range(256)) * 16384)  # 4 MiB: several writes
    for n in range(3):
        (cwd / "src" / ("n%d.txt" % n)).write_bytes(b"new text %d\r\n" % n * 500)
    (cwd / "out").mkdir()
    write_script(cwd / "copy.txt", [b"copy src\\big.bin, out\\", b"trace after the copy",
                                    b"copy src\\n0.txt, out\\"])
    write_script(cwd / "prepare.txt", [b"gametype fifa10", b"mountfs game", b"-a new/*|c, src\\n*.txt"])
    return {
        # (arguments, the operation at the point to stop at, what its name holds)
        "copy": (["copy.txt"], b"writing", b"/out/big.bin"),
        "extraction": (["-e", "game", "*", "out"], b"creating", b"/out/"),
        "preparation": (["prepare.txt"], b"creating", b"~"),
    }


@pytest.mark.parametrize("case", ["copy", "extraction", "preparation"])
def test_a_stop_during_long_work_ends_the_run_as_interrupted(kelofs, kelofs_prefix, tmp_path, case):
    model = tmp_path / "model"
    args, operation, part = stop_cases(model)[case]
    points = count_points(kelofs, model, args)
    # Names as the program sees them: Windows paths under an emulator.
    number = next((i for i, p in enumerate(points, 1)
                   if p.split(b" ", 1)[0] == operation and part in p.replace(b"\\", b"/")), None)
    if number is None and case == "copy" and kelofs_prefix:
        pytest.skip("the Windows shell copies the file itself, without a write point to stop at")
    assert number, points
    cwd = tmp_path / "run"
    stop_cases(cwd)
    before = file_states(cwd / "game")
    run = kelofs(args, cwd=cwd, env={"KELOFS_FAULT": "stop:%d" % number})
    assert run.returncode == 1, run.stderr
    assert run.stderr.splitlines()[-1] == b"kelofs: Interrupted: the run was stopped", run.stderr
    log = (cwd / "kelofs0.log").read_bytes()
    assert b"failed" not in log.lower(), log
    assert b"after the copy" not in log
    assert file_states(cwd / "game") == before
    assert leftovers(cwd) == []
    # What was cut short is not left half-written.
    written = [n for _, _, names in os.walk(str(cwd / "out")) for n in names]
    assert len(written) <= 1, written
    if case == "copy":
        assert written == []


def test_a_finished_journal_stays_as_the_spare_only_where_the_volume_has_room(kelofs, tmp_path):
    """A run keeping no undo record leaves its journal as the next run's
    spare, and the next run writes its own journal over it; on a volume
    with less than eight times the journal's size free it is deleted."""
    old = bytes(range(256)) * 1000
    spare = tmp_path / "game" / (gamefs.FAT_FILE + gamefs.SPARE_SUFFIX)
    # 1,000,000 bytes free: room for the run, not eight times its journal.
    for free, kept in ((None, True), ("1000000", False)):
        shutil.rmtree(str(tmp_path / "game"), ignore_errors=True)
        gamefs.make_game_fs(tmp_path / "game", contents={0: [("r", old)]})
        for n in (1, 2):
            (tmp_path / "src").mkdir(exist_ok=True)
            (tmp_path / "src" / "r").write_bytes(bytes([n]) * len(old))
            env = {"KELOFS_FREE_SPACE": free} if free else {}
            run = kelofs(["-r", "game", "src/r", "-keepundo=0"], cwd=tmp_path, env=env)
            assert run.returncode == 0, run.stderr
            assert spare.exists() == kept, (free, n)
            if kept:
                # The journal of the run: its head and the old bytes of r.
                journal = spare.read_bytes()
                assert journal[:8] == b"KFSJ" + (5).to_bytes(4, "little")
                assert (bytes([n - 1]) * len(old) if n > 1 else old)[:4096] in journal
        game = gamefs.GameFs(tmp_path / "game", "fifa10", {})
        assert read_entry(game.read(gamefs.archive_name(0)), "r") == bytes([2]) * len(old)
        assert not [name for name in os.listdir(str(tmp_path / "game")) if name.endswith(".kfsjournal")]
