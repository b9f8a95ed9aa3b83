"""A game installed in a Wine prefix, driven by a script written on Windows:
the prefix's registry (system.reg, user.reg), its drive letters
(dosdevices) and letter case, against the same script with POSIX paths.
Only for the POSIX build (the Windows build has a real registry); no Wine
is needed: the suite lays out the prefix itself."""

import os
import shutil
import subprocess
import sys

import pytest

from kfs import gamefs
from test_batch_modes import assert_consistent
from test_program import after_configuration, log_lines, split_statistics, write_script

GAME_DIR = ("drive_c", "Program Files (x86)", "EA Sports", "FIFA 10")
DOCS_DIR = ("drive_c", "users", "me", "Documents")

# A 64-bit prefix as Wine writes it: the game registered itself in the
# 32-bit view; the native view holds a stale entry that must not win.
SYSTEM_REG = (
    b"WINE REGISTRY Version 2\n"
    b";; All keys relative to \\\\Machine\n"
    b"\n"
    b"#arch=win64\n"
    b"\n"
    b"[Software\\\\EA Sports\\\\FIFA 10] 1300000000\n"
    b"#time=1cbd5f0e6a4b2c0\n"
    b"\"Install Dir\"=\"C:\\\\Stale\\\\FIFA 10\\\\\"\n"
    b"\n"
    b"[Software\\\\Wow6432Node\\\\EA Sports\\\\FIFA 10] 1300000001\n"
    b"#time=1cbd5f0e6a4b2c1\n"
    b"\"Install Dir\"=\"C:\\\\Program Files (x86)\\\\EA Sports\\\\FIFA 10\\\\\"\n"
    b"\"Locale\"=\"en_US\"\n"
    b"\"Product\"=str(2):\"FIFA \\\"10\\\"\"\n"
    b"\"Patch\"=dword:00000002\n"
    b"\n"
    b"[Software\\\\Wow6432Node\\\\Other] 1300000002\n"
    b"\"X\"=hex(2):43,00,3a,00,5c,00,\\\n"
    b"  00,00\n"
    b"\n"
)

USER_REG = (
    b"WINE REGISTRY Version 2\n"
    b";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    b"\n"
    b"[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1300000000\n"
    b"\"Personal\"=str(2):\"C:\\\\users\\\\me\\\\Documents\"\n"
    b"\n"
)

SOURCES = {"New.TXT": b"a new file\r\n" * 3, "ReadMe.txt": b"replaced readme " * 40}


@pytest.fixture
def posix_only(kelofs_exe):
    if kelofs_exe.lower().endswith(".exe"):
        pytest.skip("the Windows build reads the real registry")


def make_prefix(root, system_reg=SYSTEM_REG):
    """The prefix directory with both registry files, drive C: holding the
    game and the user's mods, and the links of C: and Z:."""
    root.mkdir()
    (root / "system.reg").write_bytes(system_reg)
    (root / "user.reg").write_bytes(USER_REG)
    game = gamefs.make_game_fs(root.joinpath(*GAME_DIR))
    mods = root.joinpath(*DOCS_DIR) / "Mods"
    mods.mkdir(parents=True)
    for name, data in SOURCES.items():
        (mods / name).write_bytes(data)
    (root.joinpath(*DOCS_DIR) / "OUT").mkdir()
    (root / "dosdevices").mkdir()
    os.symlink("../drive_c", str(root / "dosdevices" / "c:"))
    os.symlink("/", str(root / "dosdevices" / "z:"))
    return game


def body_of(directory):
    return split_statistics(after_configuration(log_lines(directory)))


def configuration_lines(directory):
    lines = log_lines(directory)
    return lines[:lines.index(after_configuration(lines)[0])]


# The Windows script: registry variables (the built-in game's and one read
# here), a C:\ path, backslashes and other letter cases than on disk.
WINDOWS_SCRIPT = [
    b"gametype fifa10",
    b"set $game$, registry{HKEY_LOCAL_MACHINE:Software\\EA Sports\\FIFA 10:Install Dir}",
    b"if $game$ == $dir_fifa10$",
    b"mountfs C:\\Program Files (x86)\\EA Sports\\FIFA 10",
    b"endif",
    b"-ar data/new.txt, $mydocumentsfolder$\\MODS\\new.txt",
    b"-r data/readme.txt|c, c:\\USERS\\Me\\documents\\mods\\README.TXT",
    b"-e data/text.dat, C:\\users\\me\\Documents\\Out\\text.dat",
]


def posix_script(game, mods, out):
    return [
        b"gametype fifa10",
        b"mountfs " + game.root.encode(),
        b"-ar data/new.txt, " + os.path.join(mods, "New.TXT").encode(),
        b"-r data/readme.txt|c, " + os.path.join(mods, "ReadMe.txt").encode(),
        b"-e data/text.dat, " + os.path.join(out, "text.dat").encode(),
    ]


@pytest.mark.parametrize("chosen_by", ["WINEPREFIX", "option"])
def test_windows_script_runs_unchanged_against_the_prefix(kelofs, posix_only, tmp_path, chosen_by):
    prefix = tmp_path / "prefix"
    game = make_prefix(prefix)
    run_dir = tmp_path / "run"
    run_dir.mkdir()
    write_script(run_dir / "mod.txt", WINDOWS_SCRIPT)
    # The script extracts into the user's documents, outside the folders a
    # script may change unasked; the drive letter of -allow is the prefix's.
    allow = "-allow=C:\\users\\me\\Documents"
    if chosen_by == "WINEPREFIX":
        run = kelofs(["mod.txt", allow], cwd=run_dir, env={"WINEPREFIX": str(prefix)})
    else:
        run = kelofs(["mod.txt", allow, "-wineprefix=" + str(prefix)], cwd=run_dir,
                     env={"WINEPREFIX": str(tmp_path / "elsewhere")})
    assert run.returncode == 0, run.stderr

    config = configuration_lines(run_dir)
    assert config.count(b"     (Wine prefix: " + str(prefix).encode() + b")") == 1
    assert (b"     (HKEY_LOCAL_MACHINE\\Software\\EA Sports\\FIFA 10\\Install Dir: "
            b"'C:\\Program Files (x86)\\EA Sports\\FIFA 10\\')") in config
    assert (b"     (HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer"
            b"\\Shell Folders\\Personal: 'C:\\users\\me\\Documents')") in config
    body, warnings, fatals = body_of(run_dir)
    assert (warnings, fatals) == (0, 0), body
    assert body[0] == b"     (2: [mod.txt] [-allow=C:\\users\\me\\Documents])"
    assert b"Mounting FS at '" + game.root.encode() + b"/'" in body

    # The twin: the same game and sources, POSIX paths, no prefix at all.
    twin_dir = tmp_path / "twin"
    twin_game = gamefs.make_game_fs(twin_dir / "Program Files (x86)" / "EA Sports" / "FIFA 10")
    mods = twin_dir / "Mods"
    mods.mkdir()
    for name, data in SOURCES.items():
        (mods / name).write_bytes(data)
    out = twin_dir / "OUT"
    out.mkdir()
    write_script(twin_dir / "mod.txt", posix_script(twin_game, str(mods), str(out)))
    twin = kelofs(["mod.txt"], cwd=twin_dir, env={"WINEPREFIX": str(tmp_path / "none")})
    assert twin.returncode == 0, twin.stderr
    assert body_of(twin_dir)[1:] == (0, 0)

    archives = assert_consistent(game)
    assert archives == twin_game.read_archives()
    for name in ["fifa.fat", "zdata_00.bh", "zdata_01.bh"]:
        assert game.read(name) == twin_game.read(name), name
    extracted = prefix.joinpath(*DOCS_DIR) / "OUT" / "text.dat"
    assert extracted.read_bytes() == (out / "text.dat").read_bytes()
    assert sorted(os.listdir(str(prefix.joinpath(*DOCS_DIR)))) == ["Mods", "OUT"]


def test_drive_letter_without_a_link_is_a_script_error(kelofs, posix_only, tmp_path):
    prefix = tmp_path / "prefix"
    make_prefix(prefix)
    z_path = b"Z:" + str(prefix).replace("/", "\\").encode()
    write_script(tmp_path / "s.txt", [
        b"mountfs D:\\Games\\FIFA 10",
        b"mkdir " + z_path + b"\\DRIVE_C\\Users\\ME\\documents\\New Folder",
    ])
    run = kelofs(["s.txt"], cwd=tmp_path, env={"WINEPREFIX": str(prefix)})
    assert run.returncode == 0, run.stderr
    body, warnings, fatals = body_of(tmp_path)
    made = prefix.joinpath(*DOCS_DIR) / "New Folder"
    # The line is skipped and the script goes on; Z: is the root, and the
    # existing folders are found in their own letter case.
    assert body[2:4] == [
        b"     WARNING Drive D: has no link in " + str(prefix).encode() + b"/dosdevices",
        b"     (" + str(made).encode() + b"/ successfully created)",
    ]
    assert (warnings, fatals) == (1, 0)
    assert made.is_dir()


def test_missing_prefix_says_so_once_instead_of_warning_per_value(kelofs, posix_only, tmp_path):
    missing = tmp_path / "no-such-prefix"
    write_script(tmp_path / "s.txt", [b"set $d$, registry{HKEY_LOCAL_MACHINE:Software\\X:Y}"])
    run = kelofs(["s.txt"], cwd=tmp_path, env={"WINEPREFIX": str(missing)})
    assert run.returncode == 0, run.stderr
    config = configuration_lines(tmp_path)
    note = b"     (No Wine prefix found at " + str(missing).encode() + b": registry values read as empty)"
    assert config.count(note) == 1
    assert not any(line.startswith(b"WARNING") or b"is empty" in line for line in config), config
    # A script's own read still warns, as before.
    body, warnings, fatals = body_of(tmp_path)
    assert b"     WARNING HKEY_LOCAL_MACHINE\\Software\\X\\Y is empty" in body
    assert warnings == 1
    assert not missing.exists()


def test_malformed_registry_lines_are_skipped_with_a_note(kelofs, posix_only, tmp_path):
    broken = SYSTEM_REG.replace(b"\"Locale\"=\"en_US\"\n", b"\"Locale\"=\"en_US\n")
    broken = broken.replace(b"  00,00\n", b"  00,0g\n")
    prefix = tmp_path / "prefix"
    make_prefix(prefix, broken)
    write_script(tmp_path / "s.txt", [
        b"set $l$, registry{HKEY_LOCAL_MACHINE:Software\\EA Sports\\FIFA 10:Locale}",
        b"set $x$, registry{HKEY_LOCAL_MACHINE:Software\\Other:X}",
    ])
    run = kelofs(["s.txt"], cwd=tmp_path, env={"WINEPREFIX": str(prefix)})
    assert run.returncode == 0, run.stderr
    lines = log_lines(tmp_path)
    reg = str(prefix / "system.reg").encode()
    notes = [line for line in lines if reg + b": line" in line]
    assert notes == [b"     (" + reg + b": line 13 skipped: malformed value)",
                     b"     (" + reg + b": line 18 skipped: malformed value)"]
    # The rest of the file is read: the game's directory is known.
    assert (b"     (HKEY_LOCAL_MACHINE\\Software\\EA Sports\\FIFA 10\\Install Dir: "
            b"'C:\\Program Files (x86)\\EA Sports\\FIFA 10\\')") in lines
    body, warnings, fatals = body_of(tmp_path)
    assert warnings == 2  # the two skipped values read as empty


WRITE_SCRIPT = [b"write registry{HKEY_LOCAL_MACHINE:Software\\EA Sports\\FIFA 10:Locale}, string{de_DE}"]


def run_write(kelofs, tmp_path, prefix, code=0):
    write_script(tmp_path / "w.txt", WRITE_SCRIPT)
    for name in os.listdir(str(tmp_path)):
        if name.startswith("kelofs") and name.endswith(".log"):
            os.remove(str(tmp_path / name))
    run = kelofs(["w.txt"], cwd=tmp_path, env={"WINEPREFIX": str(prefix)})
    assert run.returncode == code, run.stderr
    return body_of(tmp_path)


def test_write_changes_only_the_value_and_its_keys_time(kelofs, posix_only, tmp_path):
    prefix = tmp_path / "prefix"
    make_prefix(prefix)
    body, warnings, fatals = run_write(kelofs, tmp_path, prefix)
    assert (warnings, fatals) == (0, 0), body
    after = (prefix / "system.reg").read_bytes()
    section = SYSTEM_REG.index(b"[Software\\\\Wow6432Node\\\\EA Sports")
    end = SYSTEM_REG.index(b"\n\n", section) + 2
    assert after[:section] == SYSTEM_REG[:section]
    assert after.endswith(SYSTEM_REG[end:])
    changed = after[section:len(after) - len(SYSTEM_REG[end:])].split(b"\n")
    assert changed[0].startswith(b"[Software\\\\Wow6432Node\\\\EA Sports\\\\FIFA 10] ")
    assert changed[0] != b"[Software\\\\Wow6432Node\\\\EA Sports\\\\FIFA 10] 1300000001"
    assert changed[1].startswith(b"#time=") and changed[1] != b"#time=1cbd5f0e6a4b2c1"
    assert changed[2:] == [b"\"Install Dir\"=\"C:\\\\Program Files (x86)\\\\EA Sports\\\\FIFA 10\\\\\"",
                           b"\"Locale\"=\"de_DE\"", b"\"Product\"=str(2):\"FIFA \\\"10\\\"\"",
                           b"\"Patch\"=dword:00000002", b"", b""]
    assert (prefix / "user.reg").read_bytes() == USER_REG
    assert sorted(os.listdir(str(prefix))) == ["dosdevices", "drive_c", "system.reg", "user.reg"]


class FakeWineServer:
    """Holds the lock that a running wineserver holds, where it holds it:
    /tmp/.wine-<uid>/server-<dev>-<ino>/lock of the prefix directory."""

    def __init__(self, prefix):
        info = os.stat(str(prefix))
        self.base = "/tmp/.wine-%d" % os.getuid()
        self.made_base = not os.path.isdir(self.base)
        self.dir = os.path.join(self.base, "server-%x-%x" % (info.st_dev, info.st_ino))
        os.makedirs(self.dir, mode=0o700)
        self.lock = os.path.join(self.dir, "lock")
        self.process = None

    def start(self):
        code = ("import fcntl, sys\n"
                "f = open(sys.argv[1], 'w')\n"
                "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                "print('locked', flush=True)\n"
                "sys.stdin.read()\n")
        self.process = subprocess.Popen([sys.executable, "-c", code, self.lock],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        assert self.process.stdout.readline() == b"locked\n"

    def stop(self):
        if self.process:
            self.process.stdin.close()
            self.process.wait(timeout=30)
            self.process = None

    def remove(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
        if self.made_base:
            try:
                os.rmdir(self.base)  # only when no real server came meanwhile
            except OSError:
                pass


def test_write_is_refused_while_wine_runs_in_the_prefix(kelofs, posix_only, tmp_path):
    prefix = tmp_path / "prefix"
    make_prefix(prefix)
    server = FakeWineServer(prefix)
    try:
        server.start()
        # Refused, said why, and counted as a line not carried out.
        body, warnings, fatals = run_write(kelofs, tmp_path, prefix, code=2)
        assert (b"     WARNING HKEY_LOCAL_MACHINE\\Software\\EA Sports\\FIFA 10\\Locale not written: "
                b"Wine is running in " + str(prefix).encode() + b" and would overwrite system.reg"
                b" when it stops") in body
        assert (b"     WARNING Writing failed: the registry value HKEY_LOCAL_MACHINE\\Software\\"
                b"EA Sports\\FIFA 10\\Locale could not be written") in body
        assert warnings == 2
        assert (prefix / "system.reg").read_bytes() == SYSTEM_REG
        # A server that has stopped leaves its lock file behind, unlocked.
        server.stop()
        body, warnings, fatals = run_write(kelofs, tmp_path, prefix)
        assert warnings == 0, body
        assert b"\"Locale\"=\"de_DE\"\n" in (prefix / "system.reg").read_bytes()
    finally:
        server.remove()
