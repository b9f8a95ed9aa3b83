"""Self-tests of the suite's own format library, pinned to hand-built bytes
so that a misreading in the library cannot hide behind its own reader."""

import random

import pytest

from kfs import bh, big, fat, fsh, gamefs, refpack, rules


def h(text):
    return bytes.fromhex(text)


# --- RefPack -----------------------------------------------------------------

ENCODINGS = [
    (b"", "10FB000000 FC"),
    (b"abc", "10FB000003 FF616263"),
    (b"a" * 8, "10FB000008 1100 61 FC"),
    # three literals carried in the copy code, copy of 9 at offset 3
    (b"abc" * 4, "10FB00000C 1B02 616263 FC"),
    # eight pending literals go out as one run before the copy
    (b"abcdefgh" * 2, "10FB000010 E1 6162636465666768 1407 FC"),
    # nine pending: a run of eight, the ninth in the copy code
    (b"Xabcdefgh" + b"abcdefgh", "10FB000011 E1 5861626364656667 1507 68 FC"),
    # among equally long matches the nearest wins (offset 4, not 8)
    (b"abcdabceabcf", "10FB00000C E0 61626364 0003 0103 65 FD 66"),
    # length 11 needs the 3-byte code, 67 still fits it, 68 needs the 4-byte code
    (b"0123456789A" * 2, "10FB000016 E1 3031323334353637 87C00A 383941 FC"),
    (bytes(range(67)) * 2, "10FB000086 EF" + bytes(range(64)).hex() + "BFC042 404142 FC"),
    (bytes(range(68)) * 2, "10FB000088 F0" + bytes(range(68)).hex() + "C000433F FC"),
]


@pytest.mark.parametrize("plain,packed", ENCODINGS)
def test_refpack_encodes_exact_bytes(plain, packed):
    assert refpack.compress(plain) == h(packed)
    assert refpack.decompress(h(packed)) == plain


def test_refpack_decodes_every_code_kind():
    stream = h("11FB000017 AABBCC"           # 8-byte header: three skipped bytes
               "E0 61626364"                 # run of 4: abcd
               "0904 65"                     # 1 literal e, copy 5 from 5 back
               "808001 6667"                 # 2 literals fg, copy 4 from 2 back
               "C0000F00"                    # copy 5 from 16 back
               "FE 7879")                    # end with 2 literals
    assert refpack.decompress(stream) == b"abcdeabcdefgfgfg" + b"abcde" + b"xy"
    maxima = {"7FFF": (2, 3, 10, 1024), "BFFFFF": (3, 3, 67, 16384),
              "DFFFFFFF": (4, 3, 1028, 131072), "FB": ("run", 112, 0, 0), "FF": ("end", 3, 0, 0)}
    for code, fields in maxima.items():
        first = next(refpack.iter_codes(h("10FB000000" + code) + bytes(112)))
        assert first[:4] == fields, code


def test_refpack_rejects_corrupt_streams():
    for bad in ["10FB000004 0000 FC",          # copy before the output start
                "10FB000004 E3 61",            # literals beyond the input
                "10FB000003 FF6162",           # end literals beyond the input
                "10FB000001 FD61 00",          # bytes after the end code
                "10FB000005 FC"]:              # fewer bytes than declared
        with pytest.raises(refpack.CorruptStream):
            refpack.decompress(h(bad))
    assert refpack.decompress(h("10FB000005 FD61"), strict=False) == b"a\0\0\0\0"


def _copies(stream):
    """(output position, literals, length, offset) of every copy code."""
    out, result = 0, []
    for kind, lits, length, offset, _ in refpack.iter_codes(stream):
        out += lits
        if kind in (2, 3, 4):
            result.append((out, lits, length, offset))
            out += length
    return result


def test_refpack_round_trips_within_the_code_limits():
    rnd = random.Random(7)
    far = bytes(rnd.getrandbits(8) for _ in range(1000))
    far3 = b"xyz" + bytes(rnd.getrandbits(8) for _ in range(1100)) + b"xyz"
    cases = {
        "one byte": b"q",
        "four bytes": b"abcd",
        "run": b"a" * 3000,
        "text": b"".join(b"record %d;" % (i % 37) for i in range(3000)),
        "random": bytes(rnd.getrandbits(8) for _ in range(5000)),
        "beyond window": far + bytes(rnd.getrandbits(8) for _ in range(131000)) + far,
        "far three": far3,
    }
    for name, plain in cases.items():
        packed = refpack.compress(plain)
        assert refpack.decompress(packed) == plain, name
        for pos, _, length, offset in _copies(packed):
            assert length <= 1028 and offset <= 131072 and offset <= pos, name
            assert not (length == 3 and offset > 1024) and not (length == 4 and offset > 16384), name
    run = _copies(refpack.compress(cases["run"]))
    assert run[0][:2] == (1, 1) and {c[3] for c in run} == {1} and len(run) == 3
    assert all(pos + length <= len(far3) - 3 for pos, _, length, _ in _copies(refpack.compress(far3)))
    # a 4-byte match 2,004 back is close enough for the 3-byte code
    near4 = b"wxyz" + bytes(rnd.randrange(0x60) for _ in range(2000)) + b"wxyz"
    tail = [(c[0], c[2], c[3]) for c in refpack.iter_codes(refpack.compress(near4))][-2:]
    assert tail == [(3, 4, 2004), ("end", 0, 0)]


# --- FAT ---------------------------------------------------------------------

def test_fat_keys():
    assert fat.name_hash("abc") == 0x545C6BC8 and fat.name_hash2("abc") == 40
    assert fat.file_key("abc", 20) == 0x28545C6BC8 and fat.file_key("abc", 12) == 0x545C6BC8
    assert fat.name_hash2("") == 226
    # the multipliers from the last byte on: 97, 97, 129, ..., 225, 1, 33, ...
    name = b"zdata/long_name.fsh"
    mult = [97, 97, 129, 161, 193, 225, 1, 33, 65, 97, 129, 161, 193, 225, 1, 33, 65, 97, 129]
    want = (226 + len(name) % 8 * 64 + sum(c * m for c, m in zip(reversed(name), mult))) % 256
    assert fat.name_hash2(name) == want
    bescene = fat.file_key("data/bescene.cs", 20)
    assert fat.file_key("C:/FIFA/pc/obj/compressed/bescene.cs", 20) == bescene
    assert fat.file_key("C:/FIFA/pc/obj/compressed/script.bin", 12) == fat.file_key("data/cmn/be/script.bin", 12)
    assert fat.file_key("c:/FIFA/pc/obj/compressed/bescene.cs", 20) != bescene
    assert [fat.entry_size(c) for c in ("fifa08demo", "FIFA08DEMO", "fifa10")] == [12, 20, 20]


@pytest.mark.parametrize("code,width", [("fifa08demo", 12), ("fifa10", 20)])
def test_fat_empty_table_bytes(code, width):
    raw = fat.empty_fat(code)
    assert len(raw) == 1628
    assert raw[:12] == b"BFAT" + h("00000000 64000000")
    assert raw[12:28] == b"zdata_00.big" + bytes(4) and raw[12 + 16 * 99:12 + 16 * 100] == b"zdata_99.big" + bytes(4)
    assert raw[1612:] == h("FFFFFFFF") + bytes([width, 0, 0, 0]) + bytes(4) + h("FFFFFFFF")


def test_fat_entry_bytes_both_widths():
    e = fat.FatEntry(key=0x28545C6BC8, file_index=0x1234, size=1000, big_number=5, compressed=1, reserved=0xAB)
    tail = {12: h("C86B5C54 3412 AB 85 E8030000"),
            20: h("C86B5C5428000000 34120000 E8030000 05 01 AB00")}
    for width, entry_bytes in tail.items():
        table = fat.Fat(entry_size=width, entries=[e], names=["zdata_00.big", "a" * 16],
                        header_reserved=7, table_reserved=0x11223344)
        raw = fat.build_fat(table)
        assert raw[:44] == b"BFAT" + h("07000000 02000000") + b"zdata_00.big" + bytes(4) + b"a" * 16
        assert raw[44:56] == h("44332211") + bytes([width, 0, 0, 0]) + h("01000000")
        assert raw[56:] == entry_bytes + h("44332211")
        back = fat.read_fat(raw)
        assert back.names == table.names and back.header_reserved == 7 and back.entry_size == width
        want = e if width == 20 else fat.FatEntry(0x545C6BC8, 0x1234, 1000, 5, 1, 0xAB)
        assert back.entries == [want]
        with pytest.raises(ValueError):
            fat.read_fat(raw[:-4])  # no trailer
        with pytest.raises(ValueError):
            fat.read_fat(raw[:52] + h("02000000") + raw[56:])  # count beyond the bytes


# --- BIG archives and header files -------------------------------------------

def test_big_layout_bytes():
    assert big.build_big([]) == b"BIGF" + h("00010000 00000000 00000010") + bytes(240)
    second = bytes(range(256)) + bytes(range(44))
    raw = big.build_big([("a/b", b"xyz"), ("cd", second)])
    # header 16 + (3 + 9) + (2 + 9) = 39; data at 256 and 512; 1024 bytes
    assert raw[:39] == (b"BIGF" + h("00040000 00000002 00000027")
                        + h("00000100 00000003") + b"a/b\0" + h("00000200 0000012C") + b"cd\0")
    assert raw[39:256] == bytes(217) and raw[256:259] == b"xyz" and raw[259:512] == bytes(253)
    assert raw[512:812] == second and raw[812:] == bytes(212) and len(raw) == 1024
    arc = big.read_big(raw)
    assert arc.names() == ["a/b", "cd"] and arc.files() == {"a/b": b"xyz", "cd": second}
    assert big.check_layout(arc, compact=True) == []
    four = big.read_big(b"BIG4" + raw[4:])
    assert four.magic == b"BIG4" and four.data(1) == second


def test_big_layout_check_and_reader_find_faults():
    raw = bytearray(big.build_big([("a", b"1" * 10), ("b", b"2" * 10)]))
    raw[256 + 10] = 1  # padding after the first file
    assert big.check_layout(big.read_big(bytes(raw)))
    moved = big.build_big([("a", b"1"), ("b", b"2")])
    moved = moved[:26] + h("00000280") + moved[30:]  # second file at 640
    assert big.check_layout(big.read_big(moved))
    cut = big.build_big([("name", b"x")])
    for bad in (cut[:20], cut[:12] + h("00000014") + cut[16:], b"BIGX" + cut[4:]):
        with pytest.raises(ValueError):
            big.read_big(bad)
    # offset 0 takes the next entry's offset, or the file size for the last
    holes = big.build_big([("a", b"1"), ("b", b""), ("c", b"3"), ("d", b"")], zero_offsets={1, 3})
    assert holes[26:34] == h("00000000 00000000") and holes[46:50] == bytes(4) and holes[36:40] == h("00000200")
    assert [e.offset for e in big.read_big(holes, fix_zero_offsets=True).entries] == [256, 512, 512, 768]
    assert big.encode_name("data/a\\b:c") == "data[slash]a[backslash]b[colon]c"
    assert big.decode_name("data[slash]bescene.cs") == "data/bescene.cs"
    assert [big.align(v) for v in (0, 1, 256, 257)] == [0, 256, 256, 512]


def test_header_files():
    assert bh.build_bh([]) == b"BINF" + h("10000000 00000000 00000010")
    arc = big.read_big(big.build_big([("a", b"x"), ("b", b""), ("c", b"y" * 300)]))
    raw = bh.bh_for_archive(arc)
    assert raw == (b"BINF" + h("28000000 00000003 00000028")
                   + h("00000100 00000001") + h("00000200 00000000") + h("00000200 0000012C"))
    assert bh.read_bh(raw) == [(256, 1), (512, 0), (512, 300)]
    assert bh.header_file_name("zdata_03.big") == "zdata_03.bh"


# --- FSH images ----------------------------------------------------------------

def test_fsh_hashes_read_and_rewrite():
    image = fsh.build_fsh([
        ("img0", [(0x7D, b"pixels"), (fsh.HASH_BLOCK, fsh.hash_record("face,0x0000abcd"))]),
        ("img1", [(fsh.HASH_BLOCK, fsh.hash_record("ki t,0x00000001"))]),
    ])
    # header 16, directory 16; img0 blocks at 32 (16 bytes) and 48; img1 at 80
    assert image[:32] == b"SHPI" + h("70000000 02000000") + b"G354img0" + h("20000000") + b"img1" + h("50000000")
    assert image[32:36] == h("7D100000") and image[48:52] == h("6F000000")
    assert image[52:72] == h("10000000") + b"face,0x0000abcd\0"
    assert fsh.read_hashes(image) == ["0x0000abcd", "0x00000001"]
    assert fsh.read_hashes(refpack.compress(image)) == ["0x0000abcd", "0x00000001"]
    new = fsh.rewrite_hashes(image, "0xdeadbeef")
    assert new[52:72] == h("10000000") + b"face,0xdeadbeef\0"
    # the blank is gone: the length shrinks by one, the old last byte stays
    assert new[84:104] == h("0F000000") + b"kit,0xdeadbeef" + b"1\0"
    assert len(new) == len(image) and fsh.read_hashes(new) == ["0xdeadbeef", "0xdeadbeef"]
    assert fsh.split_fields('a,"b,c",,\r\nd') == ["a", '"b,c"', "d"]
    with pytest.raises(ValueError):
        fsh.read_hashes(image[:40] + h("6F100000"))  # chain past the end
    with pytest.raises(ValueError):
        fsh.read_hashes(b"SHPX" + image[4:])


# --- FAT rules and whole file systems ----------------------------------------

def test_game_rules():
    counts = {"fifa2005": 7, "uefa2005": 10, "fifa06": 9, "wc06demo": 9, "fifawc06": 9, "fm06": 7, "fm07": 7,
              "fifa07demo": 11, "fifa07": 11, "uefa07": 16, "fifa08demo": 11, "fifa08": 11, "uefa08demo": 15,
              "fifa09demo": 13, "fifa09": 15, "fm09demo": 17, "fm09": 17, "fifa10demo": 14, "fifa10": 15}
    assert {c: len(rules.game_rules(c)) for c in counts} == counts and rules.game_rules("dummy") == []
    assert rules.game_rules("fifa08demo")[0] == rules.FatException("m222__*.o", 61072)
    table = rules.game_rules("fifa10")
    for name, found, want in [("m228__morph_target.o", (3000, 1), (3000, 1)),
                              ("M228__12.O", (100, 0), (564752, 0)),
                              ("setplays.big", (9000, 1), (123, 0)),
                              ("other.o", (5, 1), (5, 1))]:
        entry = fat.FatEntry(0, 0, found[0], 0, found[1])
        rules.apply_exceptions(table, name, entry, 123)
        assert (entry.size, entry.compressed) == want, name
    on = [rules.FatException("*.fsh", 0, 1)]
    entry = fat.FatEntry(0, 0, 77, 0, 0)
    rules.apply_exceptions(on, "A.FSH", entry, 5)
    assert (entry.size, entry.compressed) == (77, 1)
    for pattern, name, hit in [("[a-c]?x", "B1X", True), ("[!a-c]*", "b", False), ("a*b?", "aXXbY", True),
                               ("*", "", True), ("?", "", False), ("event*_script.bin", "event2_script.bin", True)]:
        assert rules.matches(pattern, name) == hit, pattern
    for bad in ("a[bc", "a[]", "[-a]"):
        with pytest.raises(ValueError):
            rules.matches(bad, "ab")


@pytest.mark.parametrize("code", ["fifa10", "fifa08demo"])
def test_sample_game_fs_is_consistent(tmp_path, code):
    game = gamefs.make_game_fs(tmp_path, code)
    table = fat.read_fat(game.read("fifa.fat"))
    width = fat.entry_size(code)
    assert table.entry_size == width and table.names == fat.default_names()
    got = {}
    for e in table.entries:
        got[e.big_number, e.file_index] = e
    assert len(got) == len(table.entries) == 8
    on_disk = game.read_archives()
    assert sorted(on_disk) == [0, 1]
    for number, raw in on_disk.items():
        arc = big.read_big(raw)
        assert big.check_layout(arc, compact=True) == []
        assert bh.read_bh(game.read("zdata_%02d.bh" % number)) == [(e.offset, e.size) for e in arc.entries]
        for i, e in enumerate(arc.entries):
            assert got[number, i].key == fat.file_key(e.name, width)
    text = got[0, 1]
    assert text.compressed == 1 and text.size == len(refpack.decompress(big.read_big(on_disk[0]).data(1)))
    assert got[0, 3].key == fat.file_key("data/bescene.cs", width)
    setplays = big.read_big(on_disk[1]).entries[2]
    assert (got[1, 2].size, got[1, 2].compressed) == (setplays.size, 0)
    morph, model, empty = got[1, 0], got[1, 1], got[1, 3]
    assert (morph.size, morph.compressed) == (3000, 1)
    assert model.size == (564752 if code == "fifa10" else 75920) and (empty.size, empty.compressed) == (0, 0)
    assert fsh.read_hashes(big.read_big(on_disk[0]).files()["data/sceneassets/a.fsh"]) == ["0x1234abcd"]
