"""Checks of the release packages that make dist leaves in KELOFS_DIST: the
Windows zip, the Linux tarball, the Debian package and SHA256SUMS, opened
as a user would open them. Skipped unless KELOFS_DIST names the folder."""

import gzip
import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import tarfile
import zipfile

import pytest

TOP = os.path.normpath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
# The libraries of the C library itself; anything else must be linked in.
C_LIBRARY = {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}


def project_version():
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        found = re.search(r"project\(kelofs VERSION ([0-9.]+)", f.read())
    assert found
    return found.group(1)


VERSION = project_version()
ZIP = "kelofs-%s-win64.zip" % VERSION
TARBALL = "kelofs-%s-linux-x86_64.tar.gz" % VERSION
DEB = "kelofs_%s_amd64.deb" % VERSION


@pytest.fixture(scope="session")
def dist():
    folder = os.environ.get("KELOFS_DIST", "")
    if not folder:
        pytest.skip("KELOFS_DIST is not set")
    return os.path.abspath(folder)


@pytest.fixture(scope="session")
def deb_root(dist, tmp_path_factory):
    """The .deb unpacked as dpkg would install it, below a scratch root."""
    root = tmp_path_factory.mktemp("debroot")
    subprocess.run(["dpkg-deb", "-x", os.path.join(dist, DEB), str(root)], check=True)
    return root


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, stdin=subprocess.DEVNULL, **kwargs)


def needed_libraries(program):
    out = run(["readelf", "--dynamic", "--wide", str(program)], check=True).stdout.decode()
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out))


def newest_glibc(program):
    out = run(["readelf", "--version-info", "--wide", str(program)], check=True).stdout.decode()
    versions = {tuple(int(n) for n in v.split(".")) for v in re.findall(r"Name: GLIBC_([0-9.]+)", out)}
    assert versions, out
    return ".".join(str(n) for n in max(versions))


def check_program_runs_alone(program, cwd):
    """--version, -v, --help and -h answer on stdout with exit 0 and leave
    nothing behind; the program needs only the C library."""
    assert needed_libraries(program) <= C_LIBRARY
    assert "libc.so.6" in needed_libraries(program)
    for args, start in ((["--version"], "kelofs %s\n" % VERSION), (["-v"], "kelofs %s\n" % VERSION),
                        (["--help"], "Usage: kelofs"), (["-h"], "Usage: kelofs")):
        done = run([str(program)] + args, cwd=str(cwd))
        assert done.returncode == 0, (args, done.stderr)
        assert done.stderr == b""
        assert done.stdout.decode().startswith(start), (args, done.stdout)
    assert os.listdir(str(cwd)) == []


def check_licence_texts(licence, notices):
    """The program's MIT licence, and pugixml's notice, which its licence
    asks to ship with every copy of the program that carries it."""
    licence = licence.replace(b"\r\n", b"\n")
    notices = notices.replace(b"\r\n", b"\n")
    assert licence.startswith(b"MIT License\n\nCopyright (c) 2026 the KeloFS authors\n")
    assert b"The above copyright notice and this permission notice shall be included" in licence
    pugixml = notices[notices.index(b"pugixml\n"):]
    assert b"Copyright (C) 2006-2022 Arseny Kapoulkine" in pugixml
    assert b"Permission is hereby granted, free of charge" in pugixml


# --- checksums ---------------------------------------------------------------


def test_checksums_name_every_package_with_its_hash(dist):
    with open(os.path.join(dist, "SHA256SUMS")) as f:
        lines = f.read().splitlines()
    listed = {}
    for line in lines:
        found = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
        assert found, line
        listed[found.group(2)] = found.group(1)
    assert set(listed) == {ZIP, TARBALL, DEB}
    for name, digest in listed.items():
        with open(os.path.join(dist, name), "rb") as f:
            assert hashlib.sha256(f.read()).hexdigest() == digest, name


# --- the Linux tarball -------------------------------------------------------


def test_linux_tarball_program_needs_only_the_c_library(dist, tmp_path):
    folder = "kelofs-%s-linux-x86_64" % VERSION
    with tarfile.open(os.path.join(dist, TARBALL)) as tar:
        names = sorted(m.name for m in tar.getmembers())
        assert names == [folder] + ["%s/%s" % (folder, n) for n in (
            "LICENSE", "README.md", "THIRD-PARTY-NOTICES", "kelofs", "sample_mod.txt")]
        check_licence_texts(tar.extractfile(folder + "/LICENSE").read(),
                            tar.extractfile(folder + "/THIRD-PARTY-NOTICES").read())
        program = tar.getmember(folder + "/kelofs")
        assert program.mode & 0o111 == 0o111
        assert (program.uid, program.gid) == (0, 0)
        tar.extractall(str(tmp_path / "unpacked"))
    (tmp_path / "cwd").mkdir()
    check_program_runs_alone(tmp_path / "unpacked" / folder / "kelofs", tmp_path / "cwd")


def test_readme_names_the_c_library_the_program_needs(dist, tmp_path):
    # The figure in the README's Install section must be what the program
    # really needs: an older one would promise systems it does not start on.
    folder = "kelofs-%s-linux-x86_64" % VERSION
    with tarfile.open(os.path.join(dist, TARBALL)) as tar:
        tar.extract(folder + "/kelofs", str(tmp_path))
    with open(os.path.join(TOP, "README.md")) as f:
        promised = re.search(r"glibc ([0-9.]+) or newer", f.read())
    assert promised
    assert promised.group(1) == newest_glibc(tmp_path / folder / "kelofs")


@pytest.mark.parametrize("source, libraries", [
    # A C++ program linked the default way needs the C++ runtime.
    ("#include <string>\nint main(int c, char**) { return std::string(c, 'x').size() == 3; }\n",
     "libstdc++.so.6"),
    # The same program with the runtime linked in passes and names a version.
    ("#include <string>\nint main(int c, char**) { return std::string(c, 'x').size() == 3; }\n", None),
])
def test_portable_check_rejects_other_shared_libraries(tmp_path, source, libraries):
    compiler = shutil.which("g++")
    if not compiler:
        pytest.skip("no g++")
    (tmp_path / "p.cpp").write_text(source)
    flags = [] if libraries else ["-static-libstdc++", "-static-libgcc"]
    run([compiler, "-o", str(tmp_path / "p"), str(tmp_path / "p.cpp")] + flags, check=True)
    checked = run([os.path.join(TOP, "tools", "check-portable.sh"), str(tmp_path / "p")])
    if libraries:
        assert checked.returncode != 0
        assert libraries.encode() in checked.stderr
    else:
        assert checked.returncode == 0, checked.stderr
        assert checked.stdout.decode().strip() == newest_glibc(tmp_path / "p")


# --- the Windows zip ---------------------------------------------------------


def test_windows_zip_carries_the_progress_window_and_a_readme_with_cr_lf_line_ends(dist):
    folder = "kelofs-%s-win64" % VERSION
    with zipfile.ZipFile(os.path.join(dist, ZIP)) as z:
        names = sorted(i.filename for i in z.infolist() if not i.is_dir())
        assert names == ["%s/%s" % (folder, n) for n in
                         ("LICENSE.txt", "README.md", "README.txt", "THIRD-PARTY-NOTICES.txt",
                          "kelofs.exe", "kfspbar.dll", "sample_mod.txt")]
        text = z.read(folder + "/README.txt")
        licence = z.read(folder + "/LICENSE.txt")
        notices = z.read(folder + "/THIRD-PARTY-NOTICES.txt")
        assert z.read(folder + "/kelofs.exe")[:2] == b"MZ"
        dll = z.read(folder + "/kfspbar.dll")
        assert dll[:2] == b"MZ"
        for entry in (b"setSection", b"setProgress", b"setTitle", b"setVersion", b"close"):
            assert entry in dll, entry
    check_licence_texts(licence, notices)
    for text in (text, licence, notices):
        assert text.endswith(b"\r\n")
        assert text.count(b"\n") > 5
        assert text.count(b"\n") == text.count(b"\r\n") == text.count(b"\r")


# --- the Debian package ------------------------------------------------------


def test_deb_contents_owners_and_modes(dist):
    listing = run(["dpkg-deb", "--contents", os.path.join(dist, DEB)], check=True).stdout.decode()
    files = {}
    for line in listing.splitlines():
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        assert owner == "root/root", line
        if not mode.startswith("d"):
            files[name] = mode
        else:
            assert mode == "drwxr-xr-x", line
    doc = "./usr/share/doc/kelofs/"
    assert files == {
        "./usr/bin/kelofs": "-rwxr-xr-x",
        "./usr/share/man/man1/kelofs.1.gz": "-rw-r--r--",
        doc + "README.md": "-rw-r--r--",
        doc + "sample_mod.txt": "-rw-r--r--",
        doc + "copyright": "-rw-r--r--",
        doc + "changelog.gz": "-rw-r--r--",
        "./usr/share/lintian/overrides/kelofs": "-rw-r--r--",
    }


def test_deb_control_names_version_and_c_library(dist, deb_root):
    def field(name):
        return run(["dpkg-deb", "--field", os.path.join(dist, DEB), name],
                   check=True).stdout.decode().strip()

    assert field("Package") == "kelofs"
    assert field("Version") == VERSION
    assert field("Architecture") == "amd64"
    glibc = newest_glibc(deb_root / "usr" / "bin" / "kelofs")
    assert field("Depends") == "libc6 (>= %s)" % glibc
    assert int(field("Installed-Size")) > 0
    with open(deb_root / "usr" / "share" / "doc" / "kelofs" / "changelog.gz", "rb") as f:
        changelog = gzip.decompress(f.read()).decode()
    assert changelog.startswith("kelofs (%s) " % VERSION)


def test_deb_copyright_gives_the_mit_licence_and_the_pugixml_notice(deb_root):
    with open(deb_root / "usr" / "share" / "doc" / "kelofs" / "copyright", "rb") as f:
        text = f.read()
    paragraphs = text.split(b"\n\n")
    assert b"Files: *\nCopyright: 2026 the KeloFS authors\nLicense: Expat" in paragraphs
    assert any(p.startswith(b"Files: pugixml/*\n") and b"Arseny Kapoulkine" in p
               and p.endswith(b"License: Expat") for p in paragraphs)
    assert any(p.startswith(b"License: Expat\n Permission is hereby granted") for p in paragraphs)


def test_deb_program_runs_from_the_unpacked_package(deb_root, tmp_path):
    check_program_runs_alone(deb_root / "usr" / "bin" / "kelofs", tmp_path)
    with open(deb_root / "usr" / "share" / "doc" / "kelofs" / "README.md", "rb") as f:
        with open(os.path.join(TOP, "README.md"), "rb") as g:
            assert f.read() == g.read()


def test_man_page_renders_without_warnings_and_covers_the_program(deb_root):
    page = deb_root / "usr" / "share" / "man" / "man1" / "kelofs.1.gz"
    done = run(["man", "--warnings", "-l", str(page)], env=dict(os.environ, MANWIDTH="80"))
    assert done.returncode == 0, done.stderr
    assert done.stderr == b""
    # Rendered in a UTF-8 locale, a minus may come out as a typographic sign.
    text = done.stdout.decode().replace("\u2212", "-").replace("\u2010", "-")
    for heading in ("NAME", "SYNOPSIS", "OPTIONS", "SCRIPTS", "BATCH MODES", "EXIT STATUS", "FILES"):
        assert re.search(r"^%s$" % heading, text, re.M), heading
    # Every mode and option that --help names is explained in the page.
    usage = run([str(deb_root / "usr" / "bin" / "kelofs"), "--help"], check=True).stdout.decode()
    words = set(re.findall(r"(?<![\w-])(--?[a-z]+)", usage))
    assert {"-depackfs", "-makeover", "-compress", "--version", "-info"} <= words
    for word in words:
        assert re.search(r"(?<![\w-])%s(?![a-z])" % re.escape(word), text), word
    assert re.search(r"^\s+2\s", text, re.M)  # the exit status table has 0, 1 and 2


def test_lintian_reports_no_errors(dist):
    if not shutil.which("lintian"):
        pytest.fail("lintian is not installed (make test-package installs it)")
    done = run(["lintian", os.path.join(dist, DEB)])
    report = done.stdout.decode()
    errors = [line for line in report.splitlines() if line.startswith("E:")]
    assert errors == [], report
