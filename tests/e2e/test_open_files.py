"""Runs over thousands of files with few descriptors: the program opens a
file when its bytes are needed and lets it go after, so a limit far below
the number of files changes nothing in the result. On POSIX the runs are
repeated with soft and hard limits of 256 open files, set for the child
alone, and their results compared byte by byte with the unlimited runs;
under Wine, which has no such limit to set, the runs must simply pass.
Skipped unless KELOFS_EXE names the executable."""

import os
import subprocess

import pytest

from kfs import big, gamefs, refpack
from test_batch_modes import assert_consistent, temp_files, write_sources
from test_program import write_script

DESCRIPTOR_LIMIT = 256


def source_bytes(i):
    # Small, all different, and compressible enough for |c to matter.
    return (b"file %05d " % i) * (3 + i % 7)


def run_limited(exe, prefix, args, cwd, limited):
    """The program's run, with a descriptor limit when asked for (POSIX)."""
    def lower_limit():
        import resource
        resource.setrlimit(resource.RLIMIT_NOFILE, (DESCRIPTOR_LIMIT, DESCRIPTOR_LIMIT))

    run = subprocess.run(prefix + [exe] + [str(a) for a in args], cwd=str(cwd),
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=600,
                         preexec_fn=lower_limit if limited else None)
    assert run.returncode == 0, run.stderr
    assert b"kelofs: error:" not in run.stderr
    assert run.stderr.splitlines()[-1].startswith(b"kelofs: done in "), run.stderr
    return run


def runs_to_compare(kelofs_exe, kelofs_prefix):
    """(name, limited) of the runs to make: with and without the limit where
    a limit can be set, else the one run."""
    under_emulator = bool(kelofs_prefix) or kelofs_exe.lower().endswith(".exe")
    if under_emulator or os.name != "posix":
        return [("plain", False)]
    return [("plain", False), ("limited", True)]


def files_of(directory):
    return {name: (directory / name).read_bytes() for name in sorted(os.listdir(directory))
            if not gamefs.is_kept_beside(name)}


def test_createfs_of_5000_files_with_256_descriptors(kelofs_exe, kelofs_prefix, host_path,
                                                     tmp_path):
    count = 5000
    sources = {"s%05d.txt" % i: source_bytes(i) for i in range(count)}
    write_sources(tmp_path / "src", sources)
    results = {}
    for name, limited in runs_to_compare(kelofs_exe, kelofs_prefix):
        work = tmp_path / name
        work.mkdir()
        run_limited(kelofs_exe, kelofs_prefix,
                    ["-createfs", host_path(work / "fs"), host_path(tmp_path / "src" / "*")],
                    work, limited)
        assert temp_files(work) == []
        results[name] = files_of(work / "fs")
    first = next(iter(results.values()))
    for name, files in results.items():
        assert files == first, name  # byte-identical whatever the limit
    # 501 files an archive from archive 1 on: ten archives, every source in.
    game = gamefs.GameFs(tmp_path / runs_to_compare(kelofs_exe, kelofs_prefix)[0][0] / "fs",
                         "fifa10", {})
    archives = assert_consistent(game)
    assert sorted(archives) == list(range(1, 11))
    stored = {}
    for raw in archives.values():
        stored.update(big.read_big(raw).files())
    assert len(stored) == count
    for name, data in stored.items():
        assert refpack.decompress(data) == sources[name], name


def test_script_replacing_3000_files_compressed_with_256_descriptors(kelofs_exe, kelofs_prefix,
                                                                     host_path, tmp_path):
    count = 3000
    names = ["data/f%04d.dat" % i for i in range(count)]
    contents = {0: [("base.txt", b"base")], 1: [(n, b"old %d" % i) for i, n in enumerate(names)]}
    new = {"f%04d.dat" % i: source_bytes(i) for i in range(count)}
    write_sources(tmp_path / "src", new)
    results = {}
    for name, limited in runs_to_compare(kelofs_exe, kelofs_prefix):
        work = tmp_path / name
        work.mkdir()
        game = gamefs.make_game_fs(work / "game", contents=contents)
        write_script(work / "s.txt", [b"mountfs game"] + [
            b"-r %s|c, %s" % (n.encode(), host_path(tmp_path / "src" / n[5:]).encode())
            for n in names])
        run_limited(kelofs_exe, kelofs_prefix, ["s.txt"], work, limited)
        assert temp_files(work) == []
        results[name] = files_of(work / "game")
        archives = assert_consistent(game)
        assert archives[0] == game.archives[0]
        stored = big.read_big(archives[1]).files()
        assert sorted(stored) == names
        for n, data in stored.items():
            assert refpack.is_compressed(data) and refpack.decompress(data) == new[n[5:]], n
    first = next(iter(results.values()))
    for name, files in results.items():
        assert files == first, name
