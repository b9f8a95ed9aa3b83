"""-compression=max: the files a run stores compressed decode, with the
suite's own reader, to their sources and are never larger than the greedy
encoder's (smaller where there is text to find); without the option, or
with -compression=greedy, the run writes the greedy encoder's exact bytes.
Any other value stops the run before it changes anything. Skipped unless
KELOFS_EXE names the executable."""

import random

from kfs import big, gamefs, refpack
from test_batch_modes import run_ok, write_sources
from test_program import log_lines, write_script


def text(seed, size):
    """Words with a skewed choice: repeats at many lengths and distances,
    where a better parse finds shorter streams than the greedy one."""
    rng = random.Random(seed)
    words = [b"the", b"match", b"goal", b"player", b"club", b"season", b"league", b"of", b"and",
             b"stadium", b"kick", b"off", b"team", b"referee", b"a", b"in"]
    out = bytearray()
    while len(out) < size:
        out += words[rng.randrange(len(words)) * rng.randrange(len(words)) // len(words)]
        out += b" " if rng.randrange(12) else b".\r\n"
    return bytes(out[:size])


SOURCES = {
    "empty.bin": b"",
    "one.bin": b"x",
    "abc.bin": b"abc",
    "run.bin": b"\0" * 5000,
    "noise.bin": random.Random(7).randbytes(3000),
    "text.txt": text(1, 20000),
    "mixed.dat": text(2, 3000) + random.Random(8).randbytes(500) + text(2, 3000),
}


def check_max(stored, plain, name):
    assert refpack.is_compressed(stored), name
    assert refpack.decompress(stored) == plain, name
    greedy = refpack.compress(plain)
    assert len(stored) <= len(greedy), name
    if name.startswith(("text", "mixed")):
        assert len(stored) < len(greedy), name


def test_compress_mode_with_each_encoder(kelofs, host_path, tmp_path):
    runs = [([], "greedy"), (["-compression=greedy"], "greedy"), (["-compression=max"], "max"),
            (["-Compression=MAX"], "max")]
    for number, (option, encoder) in enumerate(runs):
        work = tmp_path / ("run%d" % number)
        write_sources(work / "src", SOURCES)
        run_ok(kelofs, ["-compress", host_path(work / "src" / "*")] + option, work)
        for name, plain in SOURCES.items():
            stored = (work / "src" / name).read_bytes()
            if encoder == "greedy":
                assert stored == refpack.compress(plain), (option, name)
            else:
                check_max(stored, plain, name)


def test_script_tasks_and_createfs_use_the_encoder_asked_for(kelofs, host_path, tmp_path):
    write_sources(tmp_path / "src", SOURCES)
    (tmp_path / "x.big").write_bytes(big.build_big([("keep.txt", b"kept")]))
    write_script(tmp_path / "s.txt", [b"mountbig x.big, one"] +
                 [b"-a %s|c, src/%s, one" % (n.encode(), n.encode()) for n in SOURCES])
    run_ok(kelofs, ["s.txt", "-compression=max"], tmp_path)
    files = big.read_big((tmp_path / "x.big").read_bytes()).files()
    assert files["keep.txt"] == b"kept"
    for name, plain in SOURCES.items():
        check_max(files[name], plain, name)

    root = tmp_path / "fs"
    run_ok(kelofs, ["-createfs", host_path(root), host_path(tmp_path / "src" / "*"),
                    "-compression=max"], tmp_path, code=0)
    game = gamefs.GameFs(root, "fifa10", {})
    stored = big.read_big(game.read_archives()[1]).files()
    assert sorted(stored) == sorted(SOURCES)
    for name, plain in SOURCES.items():
        check_max(stored[name], plain, name)


def test_an_unknown_compression_stops_the_run(kelofs, host_path, tmp_path):
    write_sources(tmp_path / "src", {"text.txt": SOURCES["text.txt"]})
    run = kelofs(["-compress", host_path(tmp_path / "src" / "*"), "-compression=foo"], cwd=tmp_path)
    assert run.returncode == 1
    message = b"-compression=foo names no compression"
    assert message in run.stderr
    assert any(message in line for line in log_lines(tmp_path))
    assert (tmp_path / "src" / "text.txt").read_bytes() == SOURCES["text.txt"]
