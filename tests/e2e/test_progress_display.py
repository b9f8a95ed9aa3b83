"""The progress displays: the line on a terminal (drawn only when standard
error is one) and, in the Windows build, the progress window of kfspbar.dll
under a virtual display. Skipped unless KELOFS_EXE names the executable."""

import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import termios
import time

import pytest

from kfs import gamefs


def is_windows_build(exe):
    return exe.lower().endswith(".exe")


def write_sources(directory, count):
    directory.mkdir()
    for i in range(count):
        (directory / ("f%03d.bin" % i)).write_bytes(bytes([i % 251]) * 3000 + b"tail %d" % i)


def run_on_terminal(kelofs_prefix, kelofs_exe, args, cwd, columns=100):
    """Runs with standard error on a pseudo-terminal of the given width and
    returns (exit code, everything written to the terminal)."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen(kelofs_prefix + [kelofs_exe] + args, cwd=str(cwd), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    out = b""
    while True:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal is gone with its last writer
                break
            if not chunk:
                break
            out += chunk
        elif proc.poll() is not None:
            break
    os.close(master)
    return proc.wait(timeout=120), out


@pytest.mark.parametrize("options, drawn", [([], True), (["-noprogress"], False), (["-quiet"], False)])
def test_progress_line_on_a_terminal(kelofs_exe, kelofs_prefix, tmp_path, options, drawn):
    write_sources(tmp_path / "src", 200)
    code, raw = run_on_terminal(kelofs_prefix, kelofs_exe,
                                ["-createfs", "game", str(tmp_path / "src" / "*")] + options, tmp_path)
    assert code == 0, raw
    # The Windows build draws through the console, which the emulator turns
    # into the terminal's own control sequences; they are not text.
    out = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", raw)
    draws = [part for part in out.split(b"\r") if b"%" in part and b"/" in part]
    if not drawn:
        assert draws == [], out
        return
    assert draws, out
    # A section's text, the percentage, the bar, position/total and the time.
    # (Which sections a draw catches depends on the machine's speed: a draw
    # comes at most every tenth of a second.)
    texts = (b"Initalizing...", b"Reading FIFA files...", b"Prepairing tasks...", b"Loading files...",
             b"Writing FSH hashes...", b"Compressing files...", b"Importing files...",
             b"Rebuilding fifa.fat")
    assert all(d.lstrip().startswith(texts) for d in draws), draws
    assert all(len(d.decode("utf-8").rstrip()) <= 99 for d in draws), draws
    assert any(b"[" in d and b"]" in d and b"0:0" in d for d in draws), draws
    percents = [int(d.split(b"%")[0].split()[-1]) for d in draws]
    assert percents == sorted(percents), percents
    # Removed at the end: after the last draw (the closing line has no "%"),
    # blanks over it and back to its start, or the terminal's erase.
    tail = raw[raw.rfind(b"%"):]
    assert re.search(rb"\r( {20,}\r|\x1b\[K)", tail), tail


def test_no_progress_line_in_a_pipe(kelofs, tmp_path):
    write_sources(tmp_path / "src", 10)
    run = kelofs(["-createfs", "game", str(tmp_path / "src" / "*")], cwd=tmp_path)
    assert run.returncode == 0
    # Only whole lines of the program's own, no drawing.
    lines = run.stderr.replace(b"\r\n", b"\n").split(b"\n")
    assert lines[-1] == b"" and all(line.startswith(b"kelofs: ") for line in lines[:-1]), run.stderr
    assert b"\r" not in b"".join(lines) and b"%" not in run.stderr, run.stderr


def find_window(display, title):
    listing = subprocess.run(["xwininfo", "-root", "-tree", "-display", display],
                             capture_output=True).stdout
    return ('"%s"' % title).encode() in listing


def test_progress_window_under_a_virtual_display(kelofs_exe, kelofs_prefix, host_path, tmp_path):
    if not is_windows_build(kelofs_exe):
        pytest.skip("the progress window belongs to the Windows build")
    for tool in ("Xvfb", "xwininfo", "import"):
        if shutil.which(tool) is None:
            pytest.skip("%s is not installed" % tool)
    assert os.path.isfile(os.path.join(os.path.dirname(kelofs_exe), "kfspbar.dll"))
    # Enough archives and entries that the run lasts long enough to be seen.
    contents = {n: [("data/a%02d/f%04d.bin" % (n, i), b"x" * 16) for i in range(800)] for n in range(6)}
    game = tmp_path / "game"
    gamefs.make_game_fs(game, contents=contents)
    display = ":%d" % (90 + os.getpid() % 9)
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "800x600x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1.0)
        env = dict(os.environ, DISPLAY=display)
        proc = subprocess.Popen(kelofs_prefix + [kelofs_exe, "-fix", host_path(game), "-showprogress"],
                                cwd=str(tmp_path), env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        seen = False
        deadline = time.time() + 120
        while proc.poll() is None and time.time() < deadline:
            if find_window(display, "KELOFS Working..."):
                seen = True
                artifacts = os.environ.get("KELOFS_ARTIFACTS") or str(tmp_path)
                os.makedirs(artifacts, exist_ok=True)
                subprocess.run(["import", "-display", display, "-window", "root",
                                os.path.join(artifacts, "progress_window.png")], capture_output=True)
                break
            time.sleep(0.02)
        out, err = proc.communicate(timeout=120)
        assert proc.returncode == 0, err
        assert seen, "no window titled KELOFS Working... while the run worked"
        assert not find_window(display, "KELOFS Working...")
    finally:
        xvfb.kill()
        xvfb.wait()
