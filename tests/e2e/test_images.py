"""Pictures of FSH files: -images exports them as PNG files with a manifest,
-packimages makes the FSH file again, and a script puts it back into a game.
The FSH files, the game and the PNG files are made by the suite's own
writers; the pixels read back by its own PNG reader."""

import os

import pytest

from kfs import big, fsh, gamefs, png, refpack
from test_program import closing

# kit0: 4 x 4 pixels of 32 bits, pixel i = (16 i, 255 - 16 i, 7, 255), with
# one mipmap of 2 x 2 whose bytes no encoder would make.
KIT0 = [(16 * i, 255 - 16 * i, 7, 255) for i in range(16)]
MIPMAP = bytes(range(100, 116))
HASH = "kit_01,0x1234abcd"


def kit_fsh(extra=()):
    """kit0 as above with a hash record and a name; kit1 a DXT1 block of
    red and blue (pixel 0 blue) over 4 x 4."""
    dxt = bytes.fromhex("00F81F0001000000")
    return fsh.build_fsh([
        ("kit0", [fsh.image_block("8888", 4, 4, fsh.pixels_8888(KIT0) + MIPMAP, 1),
                  (fsh.HASH_BLOCK, fsh.hash_record(HASH)), fsh.name_block("kit0")]),
        ("kit1", [fsh.image_block("DXT1", 4, 4, dxt)]),
    ] + list(extra))


def make_game(tmp_path):
    return gamefs.make_game_fs(tmp_path / "game", contents={0: [
        ("data/kits/kit_01.fsh", refpack.compress(kit_fsh())),
        ("data/kits/kit_02.fsh", kit_fsh()),
        ("data/readme.txt", b"not a picture"),
    ]})


def entry_bytes(game, name):
    arc = big.read_big(game.read(gamefs.archive_name(0)))
    e = next(e for e in arc.entries if e.name == name)
    return arc.raw[e.offset:e.offset + e.size]


def pixels(path):
    width, height, rgba = png.read_png(path.read_bytes())
    return width, height, [tuple(rgba[i:i + 4]) for i in range(0, len(rgba), 4)]


def run(kelofs, args, cwd, code=0):
    result = kelofs(args, cwd=cwd)
    assert result.returncode == code, result.stderr
    closing(result, cwd)
    return result


KIT_01 = "data[slash]kits[slash]kit_01.fsh"


def test_kit_example_from_game_to_pictures_and_back_into_the_game(kelofs, tmp_path, host_path):
    game = make_game(tmp_path)
    run(kelofs, ["-images", host_path(game.root), "data/kits/*.fsh",
                 host_path(tmp_path / "out")], tmp_path)
    out = tmp_path / "out"
    assert sorted(os.listdir(out)) == [KIT_01, "data[slash]kits[slash]kit_02.fsh"]
    folder = out / KIT_01
    assert sorted(os.listdir(folder)) == ["000_kit0.png", "001_kit1.png", "manifest.txt",
                                          "source.fsh"]
    assert (folder / "source.fsh").read_bytes() == entry_bytes(game, "data/kits/kit_01.fsh")
    manifest = (folder / "manifest.txt").read_text()
    assert "source source.fsh stored refpack\n" in manifest
    assert "image 0 tag \"kit0\" format 8888 code 0x7D size 4x4 mipmaps 1 png 000_kit0.png" in manifest
    assert "attachment 0x6F hash at" in manifest and 'text "kit_01,0x1234abcd"' in manifest
    assert 'attachment 0x70 name at' in manifest
    assert pixels(folder / "000_kit0.png") == (4, 4, KIT0)
    w, h, dxt = pixels(folder / "001_kit1.png")
    assert (w, h, dxt[0], set(dxt[1:])) == (4, 4, (0, 0, 255, 255), {(255, 0, 0, 255)})

    # Unedited, the folder packs back to the bytes the game stores.
    mods = tmp_path / "mods"
    run(kelofs, ["-packimages", host_path(folder), host_path(mods / "kit_01.fsh")],
        tmp_path)
    assert (mods / "kit_01.fsh").read_bytes() == entry_bytes(game, "data/kits/kit_01.fsh")

    # One pixel edited, packed and put back by a script: the game holds it,
    # compressed, with the image's hash kept and the other image unchanged.
    edited = list(KIT0)
    edited[5] = (1, 2, 3, 4)
    (folder / "000_kit0.png").write_bytes(png.write_png(4, 4, b"".join(bytes(p) for p in edited)))
    run(kelofs, ["-packimages", host_path(folder), host_path(mods / "kit_01.fsh")],
        tmp_path)
    script = tmp_path / "kits.txt"
    script.write_bytes(("mountfs %s\r\nfshhashing retrieve_only\r\n"
                        "-r data/kits/kit_01.fsh|c, %s\r\n" % (
                            host_path(game.root),
                            host_path(mods / "kit_01.fsh"))).encode())
    run(kelofs, [host_path(script)], tmp_path)
    stored = entry_bytes(game, "data/kits/kit_01.fsh")
    assert refpack.is_compressed(stored)
    decoded = refpack.decompress(stored)
    original = kit_fsh()
    assert len(decoded) == len(original)
    first = 32 + 16  # kit0's pixels: after the directory and its block header
    assert decoded[first + 5 * 4:first + 6 * 4] == bytes((3, 2, 1, 4))
    changed = [i for i in range(len(original)) if decoded[i] != original[i]]
    assert changed and min(changed) >= first and max(changed) < first + 64 + 16
    assert fsh.read_hashes(decoded) == ["0x1234abcd"]


def indexed_fsh():
    return fsh.build_fsh([("ind0", [fsh.image_block("indexed8", 2, 2, bytes((0, 1, 1, 0))),
                                    fsh.palette_block([(0, 0, 0, 255), (255, 255, 255, 255)])])])


@pytest.mark.parametrize("source, picture, message", [
    (kit_fsh(), ("000_kit0.png", 2, 2), b"the picture is 2 x 2 pixels; the image is 4 x 4"),
    (indexed_fsh(), ("000_ind0.png", 2, 2),
     b"the picture has more than 2 colours; its palette holds at most 2: reduce it to 2 colours"),
], ids=["size", "colours"])
def test_pictures_that_do_not_fit_are_refused(kelofs, tmp_path, host_path, source, picture, message):
    loose = tmp_path / "loose"
    loose.mkdir()
    (loose / "x.fsh").write_bytes(source)
    run(kelofs, ["-images", host_path(loose), "*.fsh", host_path(tmp_path / "out")],
        tmp_path)
    name, width, height = picture
    rgba = b"".join(bytes((i * 40, i, 0, 255)) for i in range(width * height))
    (tmp_path / "out" / "x.fsh" / name).write_bytes(png.write_png(width, height, rgba))
    result = run(kelofs, ["-packimages", host_path(tmp_path / "out" / "x.fsh"),
                          host_path(tmp_path / "x.fsh")], tmp_path, code=1)
    assert message in result.stderr
    assert not (tmp_path / "x.fsh").exists()


def test_damaged_images_are_listed_and_warned_about_and_the_rest_is_exported(kelofs, tmp_path,
                                                                             host_path):
    loose = tmp_path / "loose"
    loose.mkdir()
    raw = kit_fsh(extra=[("odd0", [(0x79, bytes(12) + bytes(64))])])
    (loose / "x.fsh").write_bytes(raw)
    (loose / "cut.fsh").write_bytes(raw[:40])
    result = run(kelofs, ["-images", host_path(loose), "*.fsh",
                          host_path(tmp_path / "out")], tmp_path)
    assert b"warning: x.fsh: image 2 (odd0) not exported: its format code 0x79 is not known" in \
        result.stderr
    assert b"cut.fsh: image 0 (kit0) not exported: its block lies past the end of the file" in \
        result.stderr
    manifest = (tmp_path / "out" / "x.fsh" / "manifest.txt").read_text()
    assert 'image 2 tag "odd0" format unknown code 0x79' in manifest
    assert sorted(os.listdir(tmp_path / "out" / "x.fsh")) == [
        "000_kit0.png", "001_kit1.png", "manifest.txt", "source.fsh"]


def test_files_are_the_same_for_any_number_of_threads(kelofs, tmp_path, host_path):
    loose = tmp_path / "loose"
    loose.mkdir()
    entries = [("k%03d" % i, [fsh.image_block("8888", 8, 8, bytes((i * 7 + j) % 256 for j in range(256)))])
               for i in range(12)]
    (loose / "many.fsh").write_bytes(fsh.build_fsh(entries))
    results = []
    for threads in (1, 3):
        out = tmp_path / ("out%d" % threads)
        run(kelofs, ["-images", host_path(loose), "*", host_path(out),
                     "-threads=%d" % threads], tmp_path)
        folder = out / "many.fsh"
        for name in ("000_k000.png", "007_k007.png"):
            w, h, rgba = png.read_png((folder / name).read_bytes())
            (folder / name).write_bytes(png.write_png(w, h, bytes(255 - b for b in rgba)))
        target = tmp_path / ("many%d.fsh" % threads)
        run(kelofs, ["-packimages", host_path(folder), host_path(target),
                     "-threads=%d" % threads], tmp_path)
        results.append({n: (folder / n).read_bytes() for n in os.listdir(folder)})
        results[-1]["packed"] = target.read_bytes()
    assert results[0] == results[1]
