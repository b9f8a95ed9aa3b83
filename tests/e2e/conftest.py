"""Runs of the real executable.

KELOFS_EXE names the executable; KELOFS_EXE_PREFIX, optional, is put before
it (for example "wine" for kelofs.exe). Tests that use the `kelofs` fixture
are skipped when KELOFS_EXE is unset or names no file, so the format
self-tests run everywhere.
"""

import os
import shlex
import subprocess

import pytest


@pytest.fixture(scope="session")
def kelofs_exe():
    exe = os.environ.get("KELOFS_EXE", "")
    if not exe:
        pytest.skip("KELOFS_EXE is not set")
    exe = os.path.abspath(exe)
    if not os.path.isfile(exe):
        pytest.skip("KELOFS_EXE %s does not exist" % exe)
    return exe


@pytest.fixture(scope="session")
def kelofs_prefix():
    return shlex.split(os.environ.get("KELOFS_EXE_PREFIX", ""))


@pytest.fixture(scope="session")
def host_path(kelofs_exe):
    """Turns a local path into the path the executable understands: a
    Windows build sees the Linux root as drive Z:."""
    if kelofs_exe.lower().endswith(".exe") and os.name != "nt":
        return lambda p: "Z:" + os.path.abspath(str(p)).replace("/", "\\")
    return lambda p: str(p)


@pytest.fixture
def kelofs(kelofs_exe, kelofs_prefix):
    """run(args, cwd, timeout=120, env=None) -> CompletedProcess with bytes
    output; env holds variables set for this run on top of the suite's."""

    def once(args, cwd, timeout, env):
        return subprocess.run(kelofs_prefix + [kelofs_exe] + [str(a) for a in args], cwd=str(cwd),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              env=None if env is None else dict(os.environ, **env))

    def run(args, cwd, timeout=120, env=None):
        before = set(os.listdir(str(cwd)))
        result = once(args, cwd, timeout, env)
        # Under a loaded machine an emulator now and then fails to start the
        # program at all. Every real run leaves a log or says something on
        # its standard streams, so a silent failure with no new file is
        # such a start failure and is tried once more.
        if (kelofs_prefix and result.returncode != 0 and not result.stdout and not result.stderr
                and set(os.listdir(str(cwd))) == before):
            result = once(args, cwd, timeout, env)
        return result

    return run
