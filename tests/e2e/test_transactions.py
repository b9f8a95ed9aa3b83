"""A run that changes a game is all or nothing. Every write point of five
kinds of run is made to kill the program or to fail as on a full disk; the
next start (-recover) must leave every file of the game byte for byte as
before the run or as after it, and no file of the run behind. Also: one run
at a time, Ctrl-C, and recovery stopped during recovery. Skipped unless
KELOFS_EXE names the executable."""

import concurrent.futures
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import pytest

from kfs import big, gamefs, refpack, undo
from test_program import write_script

KILLED = 137
FAT = "fifa.fat"


def snapshot(directory):
    """{name: bytes} of every file in a directory and its subdirectories."""
    out = {}
    for base, _, names in os.walk(str(directory)):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, str(directory))] = f.read()
    return out


def without_spare(files):
    """files without the spare journal a writing run (an undo among them)
    leaves for the next."""
    return {name: data for name, data in files.items() if not name.endswith(gamefs.SPARE_SUFFIX)}


def game_files(directory):
    """snapshot() without the undo records: the game as the game loads it."""
    return {name: data for name, data in snapshot(directory).items()
            if not gamefs.is_kept_beside(name.replace(os.sep, "/").split("/")[0])}


def undo_path(args):
    """The path whose undo history a run's record goes to: the archive of
    -makeover and -createbig, else the file system."""
    return args[1] if args[0] in ("-makeover", "-createbig") else "game"


def leftovers(cwd):
    """Files of a run that must not outlive it: temporary files in the
    working directory."""
    return sorted(n for n in os.listdir(str(cwd)) if n.startswith("~"))


def write_sources(directory, files):
    os.makedirs(str(directory), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(str(directory), name), "wb") as f:
            f.write(data)


def three_archives():
    return {n: [("f%d_%d.dat" % (n, i), bytes([n * 16 + i]) * (300 + 90 * i)) for i in range(3)]
            for n in range(3)}


# Each kind lays out its game in cwd/"game" (and its sources) and returns
# the arguments of the run and the path -recover is given, both relative to
# cwd, so that a copy of the folder runs the same.


def in_place_in_three_archives(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    write_sources(cwd / "src", {"r%d" % n: bytes([0xA0 + n]) * 200 for n in range(3)})
    write_script(cwd / "s.txt", [b"mountfs game"] + [b"-r f%d_1.dat, src/r%d" % (n, n) for n in range(3)])
    return ["s.txt"], "game"


def a_replacement_that_grows(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    write_sources(cwd / "src", {"big": bytes(range(256)) * 5})
    write_script(cwd / "s.txt", [b"mountfs game", b"-r f1_0.dat, src/big"])
    return ["s.txt"], "game"


def additions_and_a_deletion(cwd, host_path):
    gamefs.make_game_fs(cwd / "game", contents=three_archives())
    write_sources(cwd / "src", {"n1": b"new one\r\n" * 20, "n2": refpack.compress(b"packed" * 50)})
    write_script(cwd / "s.txt", [b"mountfs game", b"-a new/n1.txt, src/n1", b"-a new/n2.txt|c, src/n2",
                                 b"-del f2_2.dat"])
    return ["s.txt"], "game"


def fix(cwd, host_path):
    game = gamefs.make_game_fs(cwd / "game", contents=three_archives())
    # Archive 1 changed behind the FAT's back: -fix brings FAT and headers up.
    with open(game.path(gamefs.archive_name(1)), "wb") as f:
        f.write(big.build_big([("other.dat", b"o" * 700), ("more.dat", b"m" * 20)]))
    return ["-fix", "game"], "game"


def makeover(cwd, host_path):
    os.makedirs(str(cwd / "game"))
    raw = bytearray(big.build_big([("a.dat", b"a" * 900), ("b.dat", b"b" * 700), ("c.dat", b"c" * 10)]))
    # Entries 0 and 1 shrink in the directory: their slots keep gaps.
    for index, size in ((0, 100), (1, 300)):
        at = 16 + index * (8 + 6) + 4
        raw[at:at + 4] = size.to_bytes(4, "big")
    (cwd / "game" / "one.big").write_bytes(bytes(raw))
    (cwd / "game" / "one.bh").write_bytes(b"stale header")
    return ["-makeover", "game/one.big"], "game/one.big"


# Recovery finds a stopped run's journal from the folder of the game as well
# as from any of its archives.
def in_place_recovered_from_an_archive(cwd, host_path):
    args, _ = in_place_in_three_archives(cwd, host_path)
    return args, "game/zdata_01.big"


def in_place_over_a_spare(cwd, host_path):
    """The in-place run, keeping no undo record, over the spare journal an
    earlier run left: written over, then left again. The spare holds a run
    that never committed, whose old bytes would wreck an archive if any
    recovery took them for this run's."""
    args, recover = in_place_in_three_archives(cwd, host_path)
    game = cwd / "game"
    wreck = undo.old_bytes_record(str(game / gamefs.archive_name(0)), 0, b"WRECKED!" * 1024)
    stale = undo.build_journal(0x5EED, [(1, b"\x0a\0\0\0earlier run"), wreck, wreck])
    (game / (FAT + gamefs.SPARE_SUFFIX)).write_bytes(stale)
    return args + ["-keepundo=0"], recover


def makeover_recovered_from_the_folder(cwd, host_path):
    args, _ = makeover(cwd, host_path)
    return args, "game"


# Under an emulator every start of the program costs about a second, so
# there the write points are sampled: an even spread with the first and the
# last. The native build tries every one.
EMULATED_POINTS = 12


def points_to_try(count, kelofs_prefix):
    if not kelofs_prefix or count <= EMULATED_POINTS:
        return list(range(1, count + 1))
    step = (count - 1) / (EMULATED_POINTS - 1)
    return sorted({1 + round(i * step) for i in range(EMULATED_POINTS)})


KINDS = [in_place_in_three_archives, a_replacement_that_grows, additions_and_a_deletion, fix, makeover,
         in_place_recovered_from_an_archive, makeover_recovered_from_the_folder, in_place_over_a_spare]


def prepare(base, kind, name, host_path):
    cwd = base / name
    os.makedirs(str(cwd))
    args, recover = kind(cwd, host_path)
    return cwd, args, recover


def count_points(kelofs, cwd, args):
    """Runs once without a fault, listing its write points; returns them."""
    points = cwd / "points.txt"
    run = kelofs(args, cwd=cwd, env={"KELOFS_FAULT": "count:" + str(points)})
    assert run.returncode == 0, run.stderr
    with open(str(points), "rb") as f:
        lines = f.read().splitlines()
    os.remove(str(points))
    return lines


def fault_run(kelofs, template, cwd, args, recover, fault, number, points, before, after):
    """One run stopped at one write point, then recovered. Returns what went
    wrong, or None."""
    shutil.copytree(str(template), str(cwd), symlinks=True)
    where = "%s at point %d (%s)" % (fault, number, points[number - 1].decode("latin-1"))
    try:
        run = kelofs(args, cwd=cwd, env={"KELOFS_FAULT": "%s:%d" % (fault, number)})
        if fault == "kill" and run.returncode != KILLED:
            return "%s: exit code %d" % (where, run.returncode)
        # A hard link refused is no failure: the file is renamed away instead.
        # Nor is a spare journal that cannot be taken (a new journal is made)
        # or left (the journal is deleted).
        point = points[number - 1]
        tolerated = (point.startswith(b"linking ") or gamefs.SPARE_SUFFIX.encode() in point
                     or ("-keepundo=0" in args and point.startswith(b"renaming ")
                         and point.endswith(b".kfsjournal")))
        if fault == "full" and run.returncode == 0 and not tolerated:
            return "%s: exit code 0" % where
        again = kelofs(["-recover", recover], cwd=cwd)
        if again.returncode != 0:
            return "%s: recovery ended with %d: %r" % (where, again.returncode, again.stderr)
        # The spare journal may be taken and given back, or taken and gone.
        if without_spare(snapshot(cwd / "game")) == without_spare(before):
            return "%s: left %s" % (where, leftovers(cwd)) if leftovers(cwd) else None
        state = game_files(cwd / "game")
        if state != after:
            changed = sorted(n for n in set(state) | set(before) if state.get(n) != before.get(n))
            return "%s: mixed state, differs from before in %s" % (where, changed)
        if leftovers(cwd):
            return "%s: left %s" % (where, leftovers(cwd))
        # Committed, with its undo record or without it: never a record
        # that undoes to anything but the game before the run.
        undo = kelofs(["-undo", undo_path(args)], cwd=cwd)
        if undo.returncode == 0:
            if without_spare(snapshot(cwd / "game")) != without_spare(before):
                return "%s: the undo did not bring back the game before the run" % where
        elif b"No undo record" not in undo.stderr or game_files(cwd / "game") != after:
            return "%s: the undo ended with %d: %r" % (where, undo.returncode, undo.stderr)
        return None
    finally:
        shutil.rmtree(str(cwd), ignore_errors=True)


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: k.__name__)
def test_every_write_point_killed_or_failed_leaves_before_or_after(kelofs, kelofs_prefix, host_path,
                                                                   tmp_path, kind):
    # The game is laid out once; every stopped run gets a fresh copy of it.
    template, args, recover = prepare(tmp_path, kind, "template", host_path)
    model = tmp_path / "model"
    shutil.copytree(str(template), str(model), symlinks=True)
    before = snapshot(template / "game")
    points = count_points(kelofs, model, args)
    after = game_files(model / "game")
    assert after != before
    assert leftovers(model) == []
    # The run's points include game writes, not only its log.
    assert any(b"game" in p for p in points), points
    jobs = [(fault, number) for number in points_to_try(len(points), kelofs_prefix)
            for fault in ("kill", "full")]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        problems = list(pool.map(
            lambda job: fault_run(kelofs, template, tmp_path / ("%s%d" % job), args, recover, job[0],
                                  job[1], points, before, after), jobs))
    bad = [p for p in problems if p]
    assert not bad, "\n".join(bad)


def test_recovery_stopped_at_each_of_its_writes_is_finished_by_the_next(kelofs, kelofs_prefix, host_path,
                                                                        tmp_path):
    kind = a_replacement_that_grows
    cwd, args, _ = prepare(tmp_path, kind, "model", host_path)
    before = snapshot(cwd / "game")
    points = count_points(kelofs, cwd, args)
    # The last game write before the commit leaves the most to undo.
    commit = max(i for i, p in enumerate(points, 1) if b"kfsjournal" in p and p.startswith(b"writing"))
    cwd, args, recover = prepare(tmp_path, kind, "probe", host_path)
    assert kelofs(args, cwd=cwd, env={"KELOFS_FAULT": "kill:%d" % (commit - 1)}).returncode == KILLED
    recovery_points = count_points(kelofs, cwd, ["-recover", recover])
    assert any(b"kfsold" in p for p in recovery_points), recovery_points
    assert snapshot(cwd / "game") == before
    for number in points_to_try(len(recovery_points), kelofs_prefix):
        cwd, args, recover = prepare(tmp_path, kind, "r%d" % number, host_path)
        assert kelofs(args, cwd=cwd, env={"KELOFS_FAULT": "kill:%d" % (commit - 1)}).returncode == KILLED
        stopped = kelofs(["-recover", recover], cwd=cwd, env={"KELOFS_FAULT": "kill:%d" % number})
        assert stopped.returncode == KILLED, number
        final = kelofs(["-recover", recover], cwd=cwd)
        assert final.returncode == 0, final.stderr
        assert snapshot(cwd / "game") == before, number
        assert leftovers(cwd) == [], number
        shutil.rmtree(str(cwd))


def test_recovery_names_the_stopped_run_and_the_outcome(kelofs, host_path, tmp_path):
    cwd, args, recover = prepare(tmp_path, in_place_in_three_archives, "one", host_path)
    before = snapshot(cwd / "game")
    points = count_points(kelofs, cwd, args)
    last_game_write = max(i for i, p in enumerate(points, 1) if p.startswith(b"writing") and b".big" in p)
    cwd, args, recover = prepare(tmp_path, in_place_in_three_archives, "two", host_path)
    assert kelofs(args, cwd=cwd, env={"KELOFS_FAULT": "kill:%d" % last_game_write}).returncode == KILLED
    assert os.path.exists(str(cwd / "game" / (FAT + ".kfsjournal")))
    # A run that finds the journal recovers first, then does its own work.
    run = kelofs(["-l", recover], cwd=cwd)
    assert run.returncode == 0, run.stderr
    assert b"was interrupted: its changes were rolled back" in run.stderr
    assert re.search(rb"A run of \d{4}-\d\d-\d\d \d\d:\d\d:\d\d on ", run.stderr), run.stderr
    assert snapshot(cwd / "game") == before
    # Nothing is left to recover.
    quiet = kelofs(["-recover", recover], cwd=cwd)
    assert quiet.returncode == 0
    assert b"interrupted" not in quiet.stderr


def start_long_run(kelofs_exe, kelofs_prefix, cwd, files):
    """A script run that adds many compressed files: its preparation takes
    a while. Returns the process once it holds the game's lock."""
    write_sources(cwd / "src", {"s%04d.txt" % i: (b"line %d\r\n" % i) * 400 for i in range(files)})
    write_script(cwd / "long.txt", [b"mountfs game", b"-a new/*|c, src/*"])
    process = subprocess.Popen(kelofs_prefix + [kelofs_exe, "long.txt"], cwd=str(cwd),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    lock = cwd / "game" / (FAT + ".kfslock")
    deadline = time.time() + 120
    while not os.path.exists(str(lock)):
        assert process.poll() is None, process.communicate()
        assert time.time() < deadline
        time.sleep(0.01)
    return process


@pytest.mark.skipif(sys.platform == "win32", reason="stops the first run with SIGSTOP")
def test_a_second_run_is_refused_and_changes_nothing(kelofs, kelofs_exe, kelofs_prefix, host_path, tmp_path):
    gamefs.make_game_fs(tmp_path / "game", contents=three_archives())
    first = start_long_run(kelofs_exe, kelofs_prefix, tmp_path, 3000)
    os.kill(first.pid, signal.SIGSTOP)
    try:
        held = snapshot(tmp_path / "game")
        os.makedirs(str(tmp_path / "second"))
        second = kelofs(["-fix", host_path(tmp_path / "game")], cwd=tmp_path / "second")
        assert second.returncode == 1
        assert b"game is in use by another run of kelofs" in second.stderr, second.stderr
        assert snapshot(tmp_path / "game") == held
    finally:
        os.kill(first.pid, signal.SIGCONT)
    out, err = first.communicate(timeout=600)
    assert first.returncode == 0, err


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals")
@pytest.mark.parametrize("stop", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP], ids=lambda s: s.name)
def test_a_stop_signal_leaves_the_game_as_before(kelofs_exe, kelofs_prefix, tmp_path, stop):
    if kelofs_exe.lower().endswith(".exe") and stop != signal.SIGINT:
        # The Windows build is stopped by console events; the emulator turns
        # Ctrl-C into one, other signals end the emulator itself.
        pytest.skip("only Ctrl-C reaches the Windows build as a console event")
    gamefs.make_game_fs(tmp_path / "game", contents=three_archives())
    before = snapshot(tmp_path / "game")
    process = start_long_run(kelofs_exe, kelofs_prefix, tmp_path, 3000)
    time.sleep(0.3)
    process.send_signal(stop)
    out, err = process.communicate(timeout=600)
    assert process.returncode == 1, err
    assert b"Interrupted" in err
    assert snapshot(tmp_path / "game") == before
    assert leftovers(tmp_path) == []



@pytest.mark.parametrize("kind", [in_place_in_three_archives, a_replacement_that_grows], ids=lambda k: k.__name__)
def test_a_volume_without_room_refuses_the_run_before_it_writes(kelofs, host_path, tmp_path, kind):
    cwd, args, _ = prepare(tmp_path, kind, "short", host_path)
    before = snapshot(cwd / "game")
    run = kelofs(args, cwd=cwd, env={"KELOFS_FREE_SPACE": "1000"})
    assert run.returncode == 1, run.stderr
    found = re.search(rb"Not enough room on the volume of .*: the run needs (\d+) bytes, 1000 bytes are free",
                      run.stderr)
    assert found, run.stderr
    assert int(found.group(1)) > 1000
    assert snapshot(cwd / "game") == before
    assert leftovers(cwd) == []
