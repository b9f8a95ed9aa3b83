"""Taking runs back out: every kind of run that changes a game keeps an undo
record, -undo brings back every game file byte for byte (and its read-only
attribute), an undo stopped at any of its writes is finished or rolled back
by the next start, a record whose files were changed since is refused, and
-keepundo prunes the history. Skipped unless KELOFS_EXE names the
executable."""

import concurrent.futures
import os
import re
import shutil
import stat

import pytest

from kfs import big, gamefs
from test_program import write_script
from test_transactions import (KILLED, additions_and_a_deletion, a_replacement_that_grows, count_points,
                               fix, in_place_in_three_archives, leftovers, makeover, points_to_try,
                               three_archives, undo_path, write_sources)

HISTORY = gamefs.FAT_FILE + gamefs.HISTORY_SUFFIX


def states(directory):
    """{relative name: (bytes, read-only)} of every file under directory but
    the spare journal, which no undo brings back."""
    out = {}
    for base, _, names in os.walk(str(directory)):
        for name in names:
            if name.endswith(gamefs.SPARE_SUFFIX):
                continue
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, str(directory))] = (f.read(),
                                                              not os.stat(path).st_mode & stat.S_IWUSR)
    return out


def record_files(cwd, number, history=HISTORY):
    folder = cwd / "game" / history
    return [folder / n for n in os.listdir(str(folder)) if n.startswith("%04d" % number)]


# More kinds of run beside those of the transaction tests; each lays out its
# game in cwd/"game" and returns its arguments and the path -recover takes.


def an_addition_into_a_new_archive(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    write_sources(cwd / "src", {"n1.txt": b"new one\r\n" * 30, "n2.txt": b"new two\r\n" * 40})
    return ["-a:05", "game", "src/*", "-c"], "game"


def a_deletion(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    return ["-del", "game", "f1_1.dat"], "game"


def createbig_into_the_file_system(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    write_sources(cwd / "src", {"x.dat": b"x" * 3000, "y.dat": b"y" * 10})
    return ["-createbig", "game/zdata_05.big", "src/*"], "game/zdata_05.big"


def in_place_in_a_read_only_game(cwd, host_path):
    args, recover = in_place_in_three_archives(cwd, host_path)
    for name in os.listdir(str(cwd / "game")):
        os.chmod(str(cwd / "game" / name), 0o444)
    return args, recover


UNDO_KINDS = [in_place_in_three_archives, a_replacement_that_grows, additions_and_a_deletion,
              an_addition_into_a_new_archive, a_deletion, fix, makeover, createbig_into_the_file_system,
              in_place_in_a_read_only_game]


@pytest.mark.parametrize("kind", UNDO_KINDS, ids=lambda k: k.__name__)
def test_undo_brings_back_every_game_file_after_every_kind_of_run(kelofs, host_path, tmp_path, kind):
    args, _ = kind(tmp_path, host_path)
    before = states(tmp_path / "game")
    run = kelofs(args, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert states(tmp_path / "game") != before
    undo = kelofs(["-undo", undo_path(args)], cwd=tmp_path)
    assert undo.returncode == 0, undo.stderr
    assert states(tmp_path / "game") == before
    assert leftovers(tmp_path) == []


def three_runs(cwd):
    """A game and three runs on it: a replacement in place, a deletion, an
    addition into a new archive."""
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    write_sources(cwd / "src", {"r": b"R" * 200, "n.txt": b"new\r\n" * 50})
    write_script(cwd / "s.txt", [b"mountfs game", b"-r f0_1.dat, src/r"])
    return [["s.txt"], ["-del", "game", "f2_0.dat"], ["-a:07", "game", "src/n.txt"]]


def test_three_runs_are_listed_newest_first_and_undone_at_once(kelofs, tmp_path):
    runs = three_runs(tmp_path)
    before = states(tmp_path / "game")
    for args in runs:
        assert kelofs(args, cwd=tmp_path).returncode == 0
    history = kelofs(["-history", "game"], cwd=tmp_path)
    assert history.returncode == 0, history.stderr
    lines = history.stdout.replace(b"\r\n", b"\n").splitlines()
    assert len(lines) == 6, lines
    for at, number, args in ((0, 3, runs[2]), (2, 2, runs[1]), (4, 1, runs[0])):
        head = re.fullmatch(rb"(\d+)  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.*)", lines[at])
        assert head and int(head.group(1)) == number and head.group(2) == " ".join(args).encode(), lines[at]
        held = sum(os.path.getsize(str(p)) for p in record_files(tmp_path, number))
        assert lines[at + 1].endswith(b"; the record holds %d bytes" % held), lines[at + 1]
    assert lines[3] == b"   changed fifa.fat, zdata_00.bh, zdata_01.bh, zdata_02.bh, zdata_02.big; " \
                       b"the record holds %d bytes" % sum(os.path.getsize(str(p)) for p in record_files(tmp_path, 2))
    undo = kelofs(["-undo", "game", "3"], cwd=tmp_path)
    assert undo.returncode == 0, undo.stderr
    assert states(tmp_path / "game") == before
    nothing = kelofs(["-history", "game"], cwd=tmp_path)
    assert nothing.returncode == 0 and nothing.stdout == b""


@pytest.mark.parametrize("fault", ["kill", "stop"])
def test_an_undo_stopped_at_each_of_its_writes_is_finished_or_rolled_back(kelofs, kelofs_prefix, tmp_path,
                                                                         fault):
    # One run whose undo writes old bytes in place, brings an old archive
    # back and deletes an archive the run made.
    template = tmp_path / "template"
    gamefs.make_game_fs(template / "game", contents=three_archives())
    write_sources(template / "src", {"r": b"r" * 100, "big": bytes(range(256)) * 5, "n": b"n" * 700})
    write_script(template / "s.txt", [b"mountfs game", b"-r f0_1.dat, src/r", b"-r f1_0.dat, src/big",
                                      b"-a|06 new.dat, src/n"])
    before = states(template / "game")
    assert kelofs(["s.txt"], cwd=template).returncode == 0
    # Every stopped undo writes its own log: under an emulator, a run that
    # ends silently and leaves the folder as it was counts as never started.
    os.remove(str(template / "kelofs0.log"))
    after = states(template / "game")
    model = tmp_path / "model"
    shutil.copytree(str(template), str(model))
    points = count_points(kelofs, model, ["-undo", "game"])
    assert states(model / "game") == before
    assert any(b"kfsundo" in p for p in points), points

    def stopped_at(number):
        """What went wrong with an undo stopped at one write point, or None."""
        cwd = tmp_path / ("%s%d" % (fault, number))
        shutil.copytree(str(template), str(cwd))
        where = "%s at %d (%s)" % (fault, number, points[number - 1].decode("latin-1"))
        try:
            stopped = kelofs(["-undo", "game"], cwd=cwd, env={"KELOFS_FAULT": "%s:%d" % (fault, number)})
            if fault == "kill" and stopped.returncode != KILLED:
                return "%s: exit %d: %r" % (where, stopped.returncode, stopped.stderr[-300:])
            recovered = kelofs(["-recover", "game"], cwd=cwd)
            if recovered.returncode != 0:
                return "%s: -recover ended with %d: %r" % (where, recovered.returncode, recovered.stderr)
            state = states(cwd / "game")
            if state == after:
                # Rolled back with its record: the undo can be made again.
                again = kelofs(["-undo", "game"], cwd=cwd)
                if again.returncode != 0 or states(cwd / "game") != before:
                    return "%s: the undo made again ended with %d" % (where, again.returncode)
            elif state != before:
                changed = sorted(n for n in set(state) | set(before) if state.get(n) != before.get(n))
                return "%s: neither before nor after; differs from before in %s" % (where, changed)
            return "%s: left %s" % (where, leftovers(cwd)) if leftovers(cwd) else None
        finally:
            shutil.rmtree(str(cwd), ignore_errors=True)

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        problems = [p for p in pool.map(stopped_at, points_to_try(len(points), kelofs_prefix)) if p]
    assert not problems, "\n".join(problems)


def _change_a_byte_the_run_wrote(kelofs, cwd):
    path = cwd / "game" / gamefs.archive_name(1)
    raw = bytearray(path.read_bytes())
    entry = [e for e in big.read_big(bytes(raw)).entries if e.name == "f1_1.dat"][0]
    raw[entry.offset] ^= 0xFF
    path.write_bytes(bytes(raw))


def _change_the_fat(kelofs, cwd):
    with open(str(cwd / "game" / gamefs.FAT_FILE), "ab") as f:
        f.write(b"\0")


def _makeover_of_an_archive(kelofs, cwd):
    # A run whose record goes to the archive's own history closes the gap
    # the replacement left in it.
    assert kelofs(["-makeover", "game/zdata_01.big"], cwd=cwd).returncode == 0


# (what changed the game after the run, how, the file the refusal names)
REFUSALS = [
    ("another program changed an archive", _change_a_byte_the_run_wrote, "zdata_01.big"),
    ("another program changed the FAT", _change_the_fat, "fifa.fat"),
    ("a later run kept its record elsewhere", _makeover_of_an_archive, "zdata_01.big"),
]


@pytest.mark.parametrize("name,change,named", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_a_record_whose_files_changed_since_is_refused_and_nothing_changes(kelofs, host_path, tmp_path,
                                                                          name, change, named):
    args, _ = in_place_in_three_archives(tmp_path, host_path)
    assert kelofs(args, cwd=tmp_path).returncode == 0
    change(kelofs, tmp_path)
    changed = states(tmp_path / "game")
    undo = kelofs(["-undo", "game"], cwd=tmp_path)
    assert undo.returncode == 1, undo.stderr
    assert (named + " was changed after that run left it").encode() in undo.stderr, undo.stderr
    assert b"Undo record 1 of " in undo.stderr and b"nothing was undone" in undo.stderr
    assert states(tmp_path / "game") == changed


def test_undo_of_more_runs_than_are_kept_is_refused(kelofs, host_path, tmp_path):
    args, _ = in_place_in_three_archives(tmp_path, host_path)
    nothing = kelofs(["-undo", "game"], cwd=tmp_path)
    assert nothing.returncode == 1 and b"No undo record of fifa.fat is kept" in nothing.stderr
    assert kelofs(args, cwd=tmp_path).returncode == 0
    changed = states(tmp_path / "game")
    undo = kelofs(["-undo", "game", "2"], cwd=tmp_path)
    assert undo.returncode == 1
    assert b"1 undo record is kept for fifa.fat, not 2: nothing was undone" in undo.stderr, undo.stderr
    assert states(tmp_path / "game") == changed


def replacing_run(cwd, n, switches=()):
    """-r with new bytes for the game's one file, and switches."""
    (cwd / "src").mkdir(exist_ok=True)
    (cwd / "src" / "r").write_bytes(bytes([n]) * 150)
    return ["-r", "game", "src/r"] + list(switches)


def numbers_kept(kelofs, cwd):
    run = kelofs(["-history", "game"], cwd=cwd)
    assert run.returncode == 0, run.stderr
    return [int(line.split()[0]) for line in run.stdout.splitlines() if line[:1].isdigit()]


def test_keepundo_keeps_the_newest_records_and_zero_removes_the_folder(kelofs, tmp_path):
    gamefs.make_game_fs(tmp_path / "game", contents={0: [("r", b"old" * 50)]})
    # (switches of the run, the records kept after it, newest first)
    steps = [((), [1]), ((), [2, 1]), ((), [3, 2, 1]), ((), [4, 3, 2]), (("-keepundo=1",), [5]),
             (("-keepundo=2",), [6, 5]), (("-keepundo=0",), [])]
    for n, (switches, kept) in enumerate(steps, 1):
        run = kelofs(replacing_run(tmp_path, n, switches), cwd=tmp_path)
        assert run.returncode == 0, run.stderr
        assert numbers_kept(kelofs, tmp_path) == kept, switches
    assert not (tmp_path / "game" / HISTORY).exists()


def test_the_room_check_names_what_the_record_keeps_and_pruning_frees(kelofs, host_path, tmp_path):
    args, _ = a_replacement_that_grows(tmp_path, host_path)
    write_sources(tmp_path / "src2", {"r": b"small" * 10})
    write_script(tmp_path / "small.txt", [b"mountfs game", b"-r f2_2.dat, src2/r"])
    for _ in range(2):
        assert kelofs(["small.txt"], cwd=tmp_path).returncode == 0
    held = {n: sum(os.path.getsize(str(p)) for p in record_files(tmp_path, n)) for n in (1, 2)}
    archive = os.path.getsize(str(tmp_path / "game" / gamefs.archive_name(1)))
    before = states(tmp_path / "game")
    # (switch, bytes pruning frees once the run is done)
    for switch, freed in (("-keepundo=3", 0), ("-keepundo=2", held[1]), ("-keepundo=1", held[1] + held[2]),
                          ("-keepundo=0", held[1] + held[2])):
        run = kelofs(args + [switch], cwd=tmp_path, env={"KELOFS_FREE_SPACE": "1000"})
        assert run.returncode == 1, run.stderr
        if switch == "-keepundo=0":
            found = re.search(rb"1000 bytes are free \(it keeps no undo record; removing the kept ones then "
                              rb"frees (\d+) bytes\); nothing was changed", run.stderr)
            assert found and int(found.group(1)) == freed, run.stderr
        else:
            found = re.search(rb"1000 bytes are free \(its undo record keeps about (\d+) of them after it; "
                              rb"removing older undo records then frees (\d+) bytes\)", run.stderr)
            assert found and int(found.group(2)) == freed, run.stderr
            # The old archive goes into the record whole.
            assert int(found.group(1)) >= archive
        assert states(tmp_path / "game") == before
