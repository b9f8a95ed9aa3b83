"""-browse: a page of every file of a game or archive, checked in a real
browser. The game is made by the suite's own writers; Debian's chromium
opens the page from disk headless and its document is read back through the
page's test hook (data-rows, data-visible-rows, data-thumbs-loaded on the
body; "#filter=" in the address). Under the Windows build the page that
kelofs.exe wrote is opened by the same native chromium.

The browser checks are skipped only when chromium is missing and the run
does not require them (make test sets KELOFS_BROWSER=required)."""

import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

from kfs import fat, fsh, gamefs, png, refpack
from test_program import closing

KIT0 = [(16 * i, 255 - 16 * i, 7, 255) for i in range(16)]
# 128 x 128: larger than a thumbnail, so one is made at 64 x 64.
GRADIENT = [((2 * x) & 255, (2 * y) & 255, 128, 255) for y in range(128) for x in range(128)]
HOSTILE = "</script><img src=x onerror=alert(1)>.txt"


def kit_fsh():
    return fsh.build_fsh([
        ("kit0", [fsh.image_block("8888", 4, 4, fsh.pixels_8888(KIT0))]),
        ("kit1", [fsh.image_block("8888", 128, 128, fsh.pixels_8888(GRADIENT))]),
    ])


def odd_fsh():
    """One image of a format no reader knows: listed, not shown."""
    return fsh.build_fsh([("odd0", [(0x01, bytes(12) + bytes(16))])])


def make_game(root):
    """Three archives, two FSH files (one compressed), a hostile and a
    non-ASCII name; the FAT then made to disagree with one entry and to hold
    one entry that no archive answers."""
    game = gamefs.make_game_fs(root, contents={
        0: [("data/kits/kit_01.fsh", refpack.compress(kit_fsh())),
            ("data/readme.txt", b"plain bytes\r\n"),
            (HOSTILE, b"x")],
        1: [("data/kits/kit_02.fsh", kit_fsh()),
            ("data/text.dat", refpack.compress(b"text " * 200)),
            ("b\xe9.dat", b"latin")],
        2: [("data/odd.fsh", odd_fsh())],
    })
    table = fat.read_fat(game.read(gamefs.FAT_FILE))
    readme = fat.file_key("data/readme.txt", 20)
    next(e for e in table.entries if e.key == readme).size = 99
    table.entries.append(fat.FatEntry(0x1234, 7, 5, 2, 0))
    with open(game.path(gamefs.FAT_FILE), "wb") as f:
        f.write(fat.build_fat(table))
    return game


def run(kelofs, args, cwd, code=0):
    result = kelofs(args, cwd=cwd)
    assert result.returncode == code, result.stderr
    closing(result, cwd)
    return result


def page_rows(out):
    html = (out / "index.html").read_text(encoding="utf-8")
    block = re.search(r'<script type="application/json" id="files">(.*?)</script>', html, re.S)
    assert block, "no file list in the page"
    return json.loads(block.group(1))


def snapshot(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file()}


def chromium():
    found = shutil.which("chromium")
    if found:
        return found
    if os.environ.get("KELOFS_BROWSER") == "required":
        pytest.fail("chromium is not installed; make test installs it")
    pytest.skip("chromium is not installed (make test installs it with the other test packages)")


def browser(tmp_path, page, *args, fragment=""):
    """Runs headless chromium on the page from disk; returns its stdout."""
    url = pathlib.Path(page).resolve().as_uri() + fragment
    result = subprocess.run(
        [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--allow-file-access-from-files", "--hide-scrollbars", "--virtual-time-budget=10000",
         "--user-data-dir=%s" % (tmp_path / "chromium-profile"), *args, url],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=180)
    assert result.returncode == 0, result.stderr[-2000:]
    return result.stdout.decode("utf-8")


def body_data(dom):
    """The body's data attributes the page keeps for tests."""
    body = re.search(r"<body([^>]*)>", dom)
    assert body, dom[:500]
    return {k: int(v) for k, v in re.findall(r'data-([a-z-]+)="(\d+)"', body.group(1))}


def test_browse_lists_every_file_with_its_agreement_and_pictures(kelofs, tmp_path, host_path):
    game = make_game(tmp_path / "game")
    out = tmp_path / "out"
    result = run(kelofs, ["-browse", host_path(game.root), host_path(out)], tmp_path)
    # The image of unknown format is a counted warning, as -images gives it.
    assert b"data/odd.fsh: image 000 odd0 not shown:" in result.stderr

    rows = page_rows(out)
    by_name = {r[0]: r for r in rows}
    # Every archive entry, then the FAT's entry that no archive answers.
    assert [r[0] for r in rows] == ["data/kits/kit_01.fsh", "data/readme.txt", HOSTILE,
                                    "data/kits/kit_02.fsh", "data/text.dat", "b\\xE9.dat",
                                    "data/odd.fsh", "(FAT entry 7)"]
    name, archive, size, stored, compression, agreement, problems, pictures = by_name["data/kits/kit_01.fsh"]
    assert (archive, size, compression, agreement, problems) == (
        "zdata_00.big", len(kit_fsh()), "RefPack", "ok", [])
    assert stored == len(refpack.compress(kit_fsh()))
    assert by_name["data/readme.txt"][4:7] == [
        "none", "FAT disagrees", ["fifa.fat records 99 bytes, the archive holds 13; run -fix"]]
    assert by_name["(FAT entry 7)"][1:6] == ["zdata_02.big", 5, -1, "none", "FAT only"]
    assert by_name["(FAT entry 7)"][6][0].startswith("points to entry 7 of zdata_02.big")
    assert by_name["data/text.dat"][4:6] == ["RefPack", "ok"]

    # kit0 at full size and as its own thumbnail; kit1 with a thumbnail of
    # 64 x 64 beside its full picture.
    (label0, full0, thumb0, why0), (label1, full1, thumb1, why1) = pictures
    assert (label0, thumb0, why0) == ("000 kit0: 8888 4 x 4", full0, "")
    assert label1 == "001 kit1: 8888 128 x 128" and thumb1 != full1
    assert full0.startswith("img/") and full1.startswith("img/") and thumb1.startswith("img/")
    width, height, rgba = png.read_png((out / full0).read_bytes())
    assert (width, height) == (4, 4)
    assert [tuple(rgba[i:i + 4]) for i in range(0, len(rgba), 4)] == KIT0
    assert png.read_png((out / full1).read_bytes())[:2] == (128, 128)
    assert png.read_png((out / thumb1).read_bytes())[:2] == (64, 64)
    (odd_label, odd_full, _, odd_why), = by_name["data/odd.fsh"][7]
    assert odd_label.startswith("000 odd0") and odd_full == "" and odd_why

    # The game is as it was: nothing beside it, nothing changed.
    assert sorted(os.listdir(game.root)) == ["fifa.fat", "zdata_00.bh", "zdata_00.big",
                                             "zdata_01.bh", "zdata_01.big", "zdata_02.bh",
                                             "zdata_02.big"]

    # The same files for any number of threads.
    again = tmp_path / "again"
    run(kelofs, ["-browse", host_path(game.root), host_path(again), "-threads=1"], tmp_path)
    assert snapshot(again) == snapshot(out)

    # In the browser: every row, a filter that leaves the two kits, their
    # thumbnails decoded, and the hostile name shown as text.
    page = out / "index.html"
    everything = browser(tmp_path, page, "--window-size=1200,900", "--dump-dom")
    assert body_data(everything)["rows"] == len(rows)
    assert body_data(everything)["visible-rows"] == len(rows)
    assert "&lt;/script&gt;&lt;img src=x onerror=alert(1)&gt;.txt" in everything
    assert '<img src="x"' not in everything
    kits = browser(tmp_path, page, "--window-size=1200,900", "--dump-dom", fragment="#filter=kits")
    data = body_data(kits)
    assert (data["rows"], data["visible-rows"]) == (len(rows), 2)
    assert data["thumbs-loaded"] >= 1
    assert kits.count('data-loaded="1"') == data["thumbs-loaded"]

    artifacts = pathlib.Path(os.environ.get("KELOFS_ARTIFACTS") or tmp_path)
    artifacts.mkdir(parents=True, exist_ok=True)
    browser(tmp_path, page, "--window-size=1100,560", "--screenshot=%s" % (artifacts / "browse.png"))
    assert (artifacts / "browse.png").read_bytes()[:8] == png.SIGNATURE


def test_browse_of_one_archive_has_no_fat(kelofs, tmp_path, host_path):
    game = make_game(tmp_path / "game")
    out = tmp_path / "out"
    run(kelofs, ["-browse", host_path(game.path("zdata_01.big")), host_path(out)], tmp_path)
    rows = page_rows(out)
    assert [(r[0], r[1], r[5]) for r in rows] == [("data/kits/kit_02.fsh", "zdata_01.big", "-"),
                                                  ("data/text.dat", "zdata_01.big", "-"),
                                                  ("b\\xE9.dat", "zdata_01.big", "-")]
    assert len(rows[0][7]) == 2
    # The same archive compressed as a whole: read through a decoded copy,
    # which the run removes again.
    whole = tmp_path / "whole"
    whole.mkdir()
    (whole / "zdata_01.big").write_bytes(refpack.compress(game.read("zdata_01.big")))
    out = tmp_path / "out_whole"
    run(kelofs, ["-browse", host_path(whole / "zdata_01.big"), host_path(out)], tmp_path)
    assert [(r[0], r[4]) for r in page_rows(out)] == [
        ("data/kits/kit_02.fsh", "whole archive"), ("data/text.dat", "whole archive + RefPack"),
        ("b\\xE9.dat", "whole archive")]
    assert sorted(os.listdir(whole)) == ["zdata_01.big"]
    assert not [n for n in os.listdir(tmp_path) if n.startswith("~")]


def test_browse_dry_run_writes_nothing(kelofs, tmp_path, host_path):
    game = make_game(tmp_path / "game")
    out = tmp_path / "out"
    before = snapshot(tmp_path)
    result = kelofs(["-browse", host_path(game.root), host_path(out), "-dryrun"], cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert b"kelofs (dry run, nothing changed): done" in result.stderr
    assert b"write a page of the files of" in result.stdout
    assert b"index.html" in result.stdout
    assert not out.exists()
    after = snapshot(tmp_path)
    del after["kelofs0.log"]
    assert after == before


def test_a_page_of_16000_files_opens_and_filters(kelofs, tmp_path, host_path):
    names = ["data/f%05d.dat" % i for i in range(16000)]
    game = gamefs.make_game_fs(tmp_path / "game", contents={
        0: [(n, b"x") for n in names[:8000]], 1: [(n, b"y") for n in names[8000:]]})
    out = tmp_path / "out"
    run(kelofs, ["-browse", host_path(game.root), host_path(out)], tmp_path)
    assert len(page_rows(out)) == 16000
    page = out / "index.html"
    everything = browser(tmp_path, page, "--window-size=1200,900", "--dump-dom")
    assert (body_data(everything)["rows"], body_data(everything)["visible-rows"]) == (16000, 16000)
    # Rendered a slice at a time: far fewer rows in the document than in the list.
    assert everything.count("<tr") < 2000
    some = browser(tmp_path, page, "--window-size=1200,900", "--dump-dom", fragment="#filter=f0123")
    assert body_data(some)["visible-rows"] == 10
    assert some.count("<td>data/f0123") == 10
