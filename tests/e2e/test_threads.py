"""The same runs with one thread and with four: every file left behind, the
log and the exit code are the same, byte for byte; a file that fails in a
worker is reported where the one-thread run reports it. Random FSH hashes
differ from run to run by design; where a run draws them, the archives are
stored uncompressed and each hash is compared as a placeholder."""

import os
import random
import re
import shutil

import pytest

from kfs import fsh, gamefs, refpack
from test_program import DATE_LINE, SUMMARY, TIME_LINE, after_configuration, log_lines, write_script

RANDOM_HASH = re.compile(rb"0x[0-9a-f]{8}")
CLOSING_TIME = re.compile(rb" in \d+\.\d s: ")


def text_file(seed, lines):
    rng = random.Random(seed)
    words = [b"kit", b"home", b"away", b"stadium", b"player", b"0x1f", b"\t", b"=", b"\r\n"]
    return b"".join(rng.choice(words) + b" %d" % rng.randrange(1000) for _ in range(lines))


def noise(seed, size):
    return random.Random(seed).randbytes(size)


def image(tag):
    return gamefs.sample_fsh("%s,0x0000000%d" % (tag, len(tag) % 10))


# A compressed block whose codes run past the input: the codec refuses it.
CORRUPT_BLOCK = b"\x10\xfb\x00\x10\x00" + b"\x7f" * 40


def mixed_sources(count):
    """{name: bytes}: text and incompressible files of many sizes, an empty
    file and images, plain and compressed."""
    files = {}
    for i in range(count):
        kind = i % 4
        if kind == 0:
            files["t%03d.txt" % i] = text_file(i, 200 + 997 * (i % 7))
        elif kind == 1:
            files["n%03d.bin" % i] = noise(i, 100 + 3001 * (i % 5))
        elif kind == 2:
            files["m%03d.dat" % i] = text_file(i, 50) + noise(i, 700)
        else:
            files["p%03d.dat" % i] = refpack.compress(text_file(i, 300))
    files["empty.bin"] = b""
    return files


def write_tree(root, files):
    for name, data in files.items():
        path = os.path.join(str(root), name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def tree(root, skip=("kelofs0.log",)):
    """{relative path: bytes} of every file under root but the undo records
    (they name the run's date)."""
    out = {}
    for folder, dirs, names in os.walk(str(root)):
        dirs[:] = [d for d in dirs if not gamefs.is_history(d)]
        for name in names:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, str(root)).replace(os.sep, "/")
            if rel not in skip:
                with open(path, "rb") as f:
                    out[rel] = f.read()
    return out


def comparable_log(directory):
    """The log from the command-line summary on, without the summary (it
    names the thread count), the date and the execution time."""
    lines = after_configuration(log_lines(directory))
    return [line for line in lines
            if not (SUMMARY.match(line) or DATE_LINE.match(line) or TIME_LINE.match(line))]


def run_both(kelofs, tmp_path, setup, args):
    """Lays out a directory with setup(directory) and runs args there with
    -threads=1, then lays it out anew at the same path and runs them with
    -threads=4; returns both outcomes: (exit code, standard error, log,
    files)."""
    outcomes = []
    work = tmp_path / "work"
    for threads in (1, 4):
        if work.exists():
            shutil.rmtree(str(work))
        work.mkdir()
        setup(work)
        run = kelofs(list(args) + ["-threads=%d" % threads], cwd=work)
        assert not [n for n in os.listdir(str(work)) if n.startswith("~")], threads
        stderr = CLOSING_TIME.sub(b" in * s: ", run.stderr.replace(b"\r\n", b"\n"))
        outcomes.append((run.returncode, stderr, comparable_log(work), tree(work)))
    return outcomes


def assert_same(one, four, mask_random=False):
    if mask_random:
        def mask(outcome):
            code, stderr, log, files = outcome
            return (code, stderr, [RANDOM_HASH.sub(b"0x########", line) for line in log],
                    {name: RANDOM_HASH.sub(b"0x########", data) for name, data in files.items()})
        one, four = mask(one), mask(four)
    assert one[0] == four[0]
    assert one[1] == four[1]
    assert one[2] == four[2]
    assert sorted(one[3]) == sorted(four[3])
    for name in one[3]:
        assert one[3][name] == four[3][name], name


def test_createfs_is_the_same_for_any_thread_count(kelofs, tmp_path):
    sources = mixed_sources(80)
    sources["kit.fsh"] = image("kit")

    def setup(work):
        write_tree(work / "src", sources)

    one, four = run_both(kelofs, tmp_path, setup,
                         ["-createfs", "game", "src/*", "-fshhashing=retrieve_only"])
    assert_same(one, four)
    code, _, log, files = one
    assert code == 0
    assert sorted(n for n in files if n.startswith("game/")) == \
        ["game/fifa.fat", "game/zdata_01.bh", "game/zdata_01.big"]
    assert log.count(b"   Creating temporary file for kit.fsh") == 0
    made = [line for line in log if line.startswith(b"     (Creating temporary file for ")]
    assert len(made) == len(sources)


def hashing_game():
    """Archives holding images whose hashes can be retrieved, and text."""
    return {
        0: [("old%d.fsh" % i, image("old%d" % i)) for i in range(6)] + [("readme.txt", b"plain")],
        1: [("keep.txt", text_file(99, 100))],
    }


def hashing_setup(sources):
    def setup(work):
        gamefs.make_game_fs(work / "game", contents=hashing_game())
        write_tree(work / "src", sources)
    return setup


def test_script_with_compression_and_fixed_hashes_is_the_same_for_any_thread_count(kelofs, tmp_path):
    # Every mode whose hashes do not come from the clock, each on images
    # stored compressed, with text between them and a broken image in the
    # middle of a batch.
    sources = {}
    for mode in ("off", "ret", "rar", "grp", "grr"):
        for i in range(5):
            sources["%s/%s%d.fsh" % (mode, mode, i)] = image("%s%d" % (mode, i))
        sources["%s/%s5.txt" % (mode, mode)] = text_file(len(mode), 4000)
    sources["ret/ret2.fsh"] = refpack.compress(image("packed"))
    sources["grp/grp3.fsh"] = CORRUPT_BLOCK
    write_script_lines = [
        b"mountfs game",
        b"fshhashing off", b"-a *|c, src/off/*",
        b"fshhashing retrieve_only", b"-ar old0.fsh|c, src/ret/ret0.fsh", b"-a *|c, src/ret/*",
        b"fshhashing retrieve_and_random", b"-r old1.fsh|c, src/rar/rar1.fsh",
        b"-r old2.fsh|c, src/rar/rar2.fsh",
        b"fshhashing group_random_only", b"fshhash 0xcafebabe", b"-a *|c, src/grp/*",
        b"fshhashing group_retrieve_and_random", b"fshhash 0x0badf00d",
        b"-ar old3.fsh|c, src/grr/grr0.fsh", b"-a *|c, src/grr/*",
    ]

    def setup(work):
        hashing_setup(sources)(work)
        write_script(work / "s.txt", write_script_lines)

    one, four = run_both(kelofs, tmp_path, setup, ["s.txt"])
    assert_same(one, four)
    code, _, log, _ = one
    assert code == 0
    # The broken image is reported for itself, between its neighbours.
    at = log.index(b"     (Creating temporary file for grp3.fsh)")
    assert log[at + 1:at + 3] == [b"     (Decompressing grp3.fsh)",
                                  b"     WARNING Error hashing grp3.fsh: Corrupt compressed data: copy before the"
                                  b" start of the output at offset 5"], log[at:at + 3]
    assert log.index(b"     (Creating temporary file for grp2.fsh)") < at < \
        log.index(b"     (Creating temporary file for grp4.fsh)")
    assert any(line.endswith(b"hashing: 0xcafebabe)") for line in log)


def test_script_with_random_hashes_is_the_same_for_any_thread_count(kelofs, tmp_path):
    # Hashes drawn from the clock: one per task in task order, the rest of
    # every file the same.
    sources = {"r/r%d.fsh" % i: image("r%d" % i) for i in range(8)}
    sources.update({"g/g%d.fsh" % i: image("g%d" % i) for i in range(4)})
    sources["r/r4.txt"] = text_file(4, 300)
    lines = [
        b"mountfs game",
        b"fshhashing random_only", b"-a *, src/r/*",
        b"fshhashing retrieve_and_random", b"-r old4.fsh, src/g/g0.fsh", b"-a new.fsh, src/g/g1.fsh",
        b"fshhashing group_random_only", b"-a *, src/g/*",
    ]

    def setup(work):
        hashing_setup(sources)(work)
        write_script(work / "s.txt", lines)

    one, four = run_both(kelofs, tmp_path, setup, ["s.txt"])
    assert_same(one, four, mask_random=True)
    for _, _, log, _ in (one, four):
        drawn = [line for line in log if re.match(rb"^     \(r\d\.fsh hashing: ", line)]
        hashes = {line.rsplit(b" ", 1)[1] for line in drawn}
        assert len(drawn) == 8 and len(hashes) == 8, drawn
        assert all(fsh.is_random_hash(h[:-1].decode()) for h in hashes)


def unpack_game():
    """Two archives of compressed and stored entries, one compressed entry
    broken in the middle; in the first, a stored entry whose name is no safe
    file name, and one whose target the test blocks with a folder."""
    entries = []
    for i in range(40):
        data = text_file(i, 100 + 500 * (i % 6))
        entries.append(("d/f%02d.txt" % i, refpack.compress(data) if i % 3 else data))
    entries[17] = ("d/broken.txt", CORRUPT_BLOCK)
    first = entries[:20]
    first[5:5] = [("con", noise(6, 3000)), ("d/blocked.bin", noise(7, 4000))]
    return {0: first, 1: entries[20:] + [("n.bin", noise(5, 5000))]}


@pytest.mark.parametrize("args", [
    ["-depackfs", "game", "out", "-decompressed"],
    ["-depackfs", "game", "out"],
    ["-depackbig", "game/zdata_00.big", "out", "-decompressed"],
    ["-e", "game", "d/*", "out/", "-decompressed"],
])
def test_unpacking_is_the_same_for_any_thread_count(kelofs, tmp_path, args):
    def setup(work):
        gamefs.make_game_fs(work / "game", contents=unpack_game())
        (work / "out" / "d[slash]blocked.bin").mkdir(parents=True)

    one, four = run_both(kelofs, tmp_path, setup, args)
    assert_same(one, four)
    code, _, log, files = one
    out = {name: data for name, data in files.items() if name.startswith("out/")}
    assert len(out) >= 20
    broken = [i for i, line in enumerate(log) if b"Error extracting d/broken.txt" in line]
    blocked = [i for i, line in enumerate(log) if b"Error extracting d/blocked.bin" in line]
    assert code == 2 and len(blocked) == 1
    if "-decompressed" in args:
        assert len(broken) == 1
        assert out["out/d[slash]broken.txt"] == CORRUPT_BLOCK
        assert out["out/d[slash]f01.txt"] == text_file(1, 600)
    else:
        assert broken == []
        assert refpack.is_compressed(out["out/d[slash]f01.txt"])
    if args[0] != "-e":
        # Copied on any thread, noted at its turn.
        unsafe = [line for line in log if b"Entry name con is no safe file name" in line]
        assert len(unsafe) == 1, log
        assert noise(6, 3000) in out.values()


@pytest.mark.parametrize("mode", ["-compress", "-decompress"])
def test_converting_files_is_the_same_for_any_thread_count(kelofs, tmp_path, mode):
    sources = {"f%02d.dat" % i: text_file(i, 400 + 300 * i) for i in range(12)}
    if mode == "-decompress":
        sources = {n: refpack.compress(d) for n, d in sources.items()}
        sources["f05.dat"] = CORRUPT_BLOCK

    def setup(work):
        write_tree(work / "src", sources)

    one, four = run_both(kelofs, tmp_path, setup, [mode, "src/*.dat"])
    assert_same(one, four)
    code, _, log, files = one
    if mode == "-decompress":
        assert code == 2
        at = log.index(b"     (Decompressing f05.dat)")
        assert log[at + 1].startswith(b"     WARNING Decompressing f05.dat failed, the file is left as it was")
        assert files["src/f05.dat"] == CORRUPT_BLOCK
        assert files["src/f04.dat"] == text_file(4, 1600)
    else:
        assert code == 0
        assert refpack.decompress(files["src/f04.dat"]) == text_file(4, 1600)


def test_a_bad_thread_count_is_a_warning_and_the_run_goes_on(kelofs, tmp_path):
    write_tree(tmp_path / "src", {"a.dat": text_file(1, 100)})
    run = kelofs(["-compress", "-Threads=0", "src/*.dat"], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    log = comparable_log(tmp_path)
    assert b"     WARNING -Threads=0 is not a number of threads from 1 to 256; one thread per core is used" \
        in log
    assert refpack.is_compressed((tmp_path / "src" / "a.dat").read_bytes())
