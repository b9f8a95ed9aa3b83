"""Folder and file names in any script: the same run with non-ASCII names
gives byte for byte what it gives with ASCII names, on both builds. Scripts
saved in the old 8-bit code page still reach their folders. Skipped unless
KELOFS_EXE names the executable."""

import os

import pytest

from kfs import big, gamefs

ASCII = "Game"
NAMES = [
    pytest.param("Игра FIFA", id="cyrillic"),
    pytest.param("Παιχνίδι", id="greek"),
    pytest.param("游戏 模组", id="chinese"),
    pytest.param("Cafe\u0301", id="combining-accent"),
    pytest.param("mod \U0001F3AE", id="emoji"),
]


def snapshot(root, name):
    """{relative path with the case's name replaced by '@': bytes} of every
    file below root, and every directory as a path ending in '/'; undo
    records left out (they name the run's date)."""
    out = {}
    for directory, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not gamefs.is_history(d)]
        rel = os.path.relpath(directory, root)
        key = "" if rel == "." else rel.replace(name, "@") + "/"
        if key:
            out[key] = None
        for f in files:
            if f.endswith(".log") or f.endswith(".txt") and directory == str(root):
                continue  # logs and the scripts themselves name the folders
            with open(os.path.join(directory, f), "rb") as handle:
                out[key + f.replace(name, "@")] = handle.read()
    return out


def run_everything(kelofs, host_path, base, name):
    """mountfs, task sources, an extraction target, copy, mkdir and rmdir in
    one script, then -createfs and -depackfs, all through folders called
    name; returns the snapshot of what they left."""
    base.mkdir()
    game = base / name
    gamefs.make_game_fs(game)
    src = base / (name + " src")
    src.mkdir()
    (src / "a.txt").write_bytes(b"replacement text\r\n" * 20)
    (src / "b.txt").write_bytes(b"new file, stored compressed " * 40)
    (base / (name + ".bin")).write_bytes(bytes(range(256)))
    out = base / (name + " out")
    hp = host_path
    script = [
        "gametype fifa10",
        "mountfs " + hp(game),
        "mkdir " + hp(out / name / "made"),
        "mkdir " + hp(out / (name + " gone")),
        "copy %s, %s" % (hp(src / "a.txt"), hp(out / name) + hp("/")[-1]),
        "rmdir " + hp(out / (name + " gone")),
        "-r data/readme.txt, %s" % hp(src / "a.txt"),
        "-a data/new.txt|c, %s" % hp(src / "b.txt"),
        "-a data/raw.bin, %s" % hp(base / (name + ".bin")),
        "-e data/text.dat, %s" % hp(out / (name + ".dat")),
    ]
    (base / "s.txt").write_bytes("".join(line + "\r\n" for line in script).encode("utf-8"))
    runs = [
        kelofs([hp(base / "s.txt")], cwd=base),
        kelofs(["-createfs", hp(base / (name + " new")), hp(src) + hp("/")[-1] + "*"], cwd=base),
        kelofs(["-depackfs", hp(game), hp(base / (name + " unpacked"))], cwd=base),
    ]
    for run in runs:
        assert run.returncode == 0, (run.args, run.stderr)
    return snapshot(base, name)


@pytest.mark.parametrize("name", NAMES)
def test_non_ascii_folder_names_give_the_same_result(kelofs, host_path, tmp_path, name):
    expected = run_everything(kelofs, host_path, tmp_path / "ascii", ASCII)
    got = run_everything(kelofs, host_path, tmp_path / "named", name)
    assert sorted(got) == sorted(expected)
    assert got == expected
    # The runs did their work: the replaced, added, copied and extracted
    # files are all there.
    for key in ("@/fifa.fat", "@ out/@/a.txt", "@ out/@/made/", "@ out/@.dat", "@ new/fifa.fat",
                "@ unpacked/data[slash]new.txt"):
        assert key in got, key
    assert "@ out/@ gone/" not in got


def test_script_in_the_old_code_page_reaches_the_same_folder(kelofs, host_path, tmp_path):
    folder = tmp_path / "Modé"
    folder.mkdir()
    (folder / "m.txt").write_bytes(b"accented folder")
    results = {}
    for encoding in ("utf-8", "cp1252"):
        game = tmp_path / encoding
        gamefs.make_game_fs(game)
        script = "mountfs %s\r\n-a data/mode.txt, %s\r\n" % (host_path(game), host_path(folder / "m.txt"))
        (tmp_path / "s.txt").write_bytes(script.encode(encoding))
        run = kelofs([host_path(tmp_path / "s.txt")], cwd=tmp_path)
        assert run.returncode == 0, run.stderr
        assert b"File not found" not in (tmp_path / "kelofs0.log").read_bytes(), encoding
        results[encoding] = gamefs.GameFs(game, "fifa10", {}).read_archives()
    assert results["utf-8"] == results["cp1252"]
    last = big.read_big(results["utf-8"][1]).files()
    assert last["data/mode.txt"] == b"accented folder"


def test_non_ascii_archive_name_is_stored_as_utf8_with_a_warning(kelofs, host_path, tmp_path):
    game = tmp_path / "game"
    gamefs.make_game_fs(game)
    (tmp_path / "n.txt").write_bytes(b"named")
    script = "mountfs %s\r\n-a data/ñame.txt, %s\r\n" % (host_path(game), host_path(tmp_path / "n.txt"))
    (tmp_path / "s.txt").write_bytes(script.encode("utf-8"))
    run = kelofs([host_path(tmp_path / "s.txt")], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    log = (tmp_path / "kelofs0.log").read_bytes()
    assert ("     WARNING Name data/ñame.txt is not ASCII: stored as UTF-8, the game may not find it"
            .encode("utf-8")) in log.split(b"\r\n")
    last = big.read_big((game / gamefs.archive_name(1)).read_bytes()).files()
    assert last["data/ñame.txt".encode("utf-8").decode("latin-1")] == b"named"


def test_registry_value_with_a_non_ascii_path(kelofs_exe, kelofs, host_path, tmp_path):
    if not kelofs_exe.lower().endswith(".exe"):
        pytest.skip("the registry is the Windows build's")
    game = tmp_path / "Игра"
    gamefs.make_game_fs(game)
    key = "registry{HKEY_CURRENT_USER:Software\\KeloFS\\Tests:Игра}"
    script = [
        "write %s, %s" % (key, host_path(game)),
        "set $game$, " + key,
        "mountfs $game$",
        "-e data/readme.txt, " + host_path(tmp_path / "readme.txt"),
    ]
    (tmp_path / "s.txt").write_bytes("".join(line + "\r\n" for line in script).encode("utf-8"))
    run = kelofs([host_path(tmp_path / "s.txt")], cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert (tmp_path / "readme.txt").read_bytes() == b"plain bytes\r\n"
