"""Switches on the command line: a word that starts with "-" where a switch
may stand and that the program does not know ends the run before it starts;
known switches still stand anywhere; arguments that a mode reads as paths
stay paths whatever they start with."""

import os

import pytest

from kfs import big, gamefs, refpack
from test_program import closing, stderr_lines, write_script

DATA = b"a line that compresses well. " * 40


def lay_out(directory):
    """x.dat, a game file system, src/ with one new file and a script that
    makes a folder when it runs."""
    (directory / "x.dat").write_bytes(DATA)
    game = gamefs.make_game_fs(directory / "game")
    (directory / "src").mkdir()
    (directory / "src" / "new.txt").write_bytes(b"new file " * 30)
    write_script(directory / "s.txt", [b"mkdir made"])
    return game


@pytest.mark.parametrize("args, message", [
    (["-compress", "x.dat", "-trheads=2"], b"-trheads=2 (did you mean -threads=?)"),
    (["-createfs", "g", "src/*", "-fshashing=off"], b"-fshashing=off (did you mean -fshhashing=?)"),
    (["-compress", "x.dat", "-Quite"], b"-Quite (did you mean -quiet?)"),
    (["-compress", "x.dat", "-threads"], b"-threads (did you mean -threads=?)"),
    (["-fix", "game", "--noprogress"], b"--noprogress (did you mean -noprogress?)"),
    (["-l", "game", "list.txt", "-gametype"], b"-gametype (did you mean -gametype=?)"),
    (["s.txt", "-noprogess"], b"-noprogess (did you mean -noprogress?)"),
    # The modes' own "-c", typed in capitals.
    (["-a", "game", "src/*", "-C"], b"-C (did you mean -c?)"),
    # Nothing close: no suggestion.
    (["-compress", "x.dat", "-frobnicate"], b"-frobnicate"),
    (["-a", "game", "src/*", "-x"], b"-x"),
    (["-compress", "x.dat", "-"], b"-"),
    # "-e" after the arguments of -del is no mode word there.
    (["-del", "game", "data/*", "-e"], b"-e"),
    # Taken switches before it do not make a path position of it.
    (["-quiet", "-compress", "x.dat", "-threads=1", "-quiett"], b"-quiett (did you mean -quiet?)"),
])
def test_an_unknown_switch_ends_the_run_before_it_starts(kelofs, tmp_path, args, message):
    game = lay_out(tmp_path)
    before = sorted(os.listdir(str(tmp_path)))
    run = kelofs(args, cwd=tmp_path)
    assert run.returncode == 1, run.stderr
    assert stderr_lines(run) == [b"kelofs: error: unknown option " + message]
    assert run.stdout == b""
    # No log, nothing made, nothing changed.
    assert sorted(os.listdir(str(tmp_path))) == before
    assert (tmp_path / "x.dat").read_bytes() == DATA
    assert game.read_archives() == game.archives


def test_known_switches_still_stand_anywhere(kelofs, tmp_path):
    lay_out(tmp_path)
    # Before the mode word, between and after its arguments, in any case.
    run = kelofs(["-Quiet", "-compress", "x.dat", "-THREADS=1", "-noprogress"], cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, b"")
    assert refpack.decompress((tmp_path / "x.dat").read_bytes()) == DATA
    run = kelofs(["-decompress", "-threads=2", "x.dat"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "x.dat").read_bytes() == DATA

    # A script with switches after it is still the script mode.
    run = kelofs(["s.txt", "-QUIET", "-threads=2", "-noprogress"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "made").is_dir()

    # "-info" ends the run whatever follows it.
    run = kelofs(["-info", "-anything", "-c"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr


def test_a_named_option_before_the_compress_flag_of_an_add(kelofs, host_path, tmp_path):
    # -gametype= as argument 4 moves "-c" to argument 5, where it still counts.
    game = lay_out(tmp_path)
    run = kelofs(["-a", "game", host_path(tmp_path / "src" / "*"), "-gametype=fifa10", "-c"],
                 cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    closing(run, tmp_path)
    stored = {}
    for raw in game.read_archives().values():
        stored.update(big.read_big(raw).files())
    assert refpack.is_compressed(stored["new.txt"])
    assert refpack.decompress(stored["new.txt"]) == b"new file " * 30


def test_paths_that_start_with_a_dash_stay_paths(kelofs, tmp_path):
    lay_out(tmp_path)
    # The list file of -l.
    run = kelofs(["-l", "game", "-list.txt"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert b"data/readme.txt" in (tmp_path / "-list.txt").read_bytes()

    # The file pattern of -compress.
    (tmp_path / "-x.dat").write_bytes(DATA)
    run = kelofs(["-compress", "-x.dat"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert refpack.decompress((tmp_path / "-x.dat").read_bytes()) == DATA

    # The name pattern and the target folder of -e.
    (tmp_path / "x.big").write_bytes(big.build_big([("-a.txt", b"alpha" * 50)]))
    (tmp_path / "-out").mkdir()
    run = kelofs(["-e", "x.big", "-a.txt", "-out"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "-out" / "-a.txt").read_bytes() == b"alpha" * 50
