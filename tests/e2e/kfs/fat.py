"""FAT files: name keys, writer and strict reader for both entry widths.

All numbers little-endian: "BFAT", header reserved, name count N, N names in
16-byte fields, table reserved, entry width (12 or 20), entry count, the
entries, then the table-reserved value once more.
Compact entry (12): key (32 bits), file index (16), reserved byte, byte of
archive number (bits 0-6) and compressed flag (bit 7), size (32).
Full entry (20): key (64), file index (32), size (32), archive number (8),
compressed (8), reserved (16).
"""

from dataclasses import dataclass, field

MAGIC = b"BFAT"
COMPACT_CODE = "fifa08demo"

# Names stored in the archives under the path of the build machine; the key
# is computed from the game path. First equal row wins.
BUILD_PATHS = [
    ("D:/cod/ReleasePC/PS2/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("D:/cod/ReleasePC/PS2/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("C:/Media/PS2/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("C:/Media/PS2/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("D:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("D:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("X:/cl_build/pc/build/data/bescene.cs", "data/bescene.cs"),
    ("X:/cl_build/pc/build/data/fescene.cs", "data/fescene.cs"),
    ("X:/cl_build/pc/build_demo/data/bescene.cs", "data/bescene.cs"),
    ("X:/cl_build/pc/build_demo/data/fescene.cs", "data/fescene.cs"),
    ("E:/Demo/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("E:/Demo/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("c:/FIFACG/Euro/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("c:/FIFACG/Euro/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("e:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("e:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("C:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("C:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("C:/FIFA/pc/obj/compressed/script.bin", "data/cmn/be/script.bin"),
    ("E:/PCDemo/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("E:/PCDemo/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("E:/DEMO/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("E:/DEMO/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("C:/WC-Demo/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("C:/WC-Demo/pc/obj/compressed/gfescene.cs", "data/gfescene.cs"),
    ("C:/WC-Mainline/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("C:/WC-Mainline/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
    ("C:/WC-Mainline/pc/obj/compressed/gfescene.cs", "data/gfescene.cs"),
    ("d:/cl2/pc/obj/compressed/bescene.cs", "data/bescene.cs"),
    ("d:/cl2/pc/obj/compressed/fescene.cs", "data/fescene.cs"),
]


def entry_size(game_code):
    return 12 if game_code == COMPACT_CODE else 20


def _raw(name):
    return name.encode("latin-1") if isinstance(name, str) else bytes(name)


def name_hash(name):
    h = 0x47B8A2
    for c in _raw(name):
        h = ((h + c) * 33) & 0xFFFFFFFF
    return h


def name_hash2(name):
    raw = _raw(name)
    h = 226 + (len(raw) % 8) * 64
    m = 97
    for k, c in enumerate(reversed(raw), start=1):
        h = (h + c * m) % 256
        if k >= 2:
            m = (m + 32) % 256
    return h % 256


def game_path(name):
    for build, game in BUILD_PATHS:
        if name == build:
            return game
    return name


def file_key(name, width):
    name = game_path(name)
    if width == 12:
        return name_hash(name)
    return name_hash2(name) << 32 | name_hash(name)


@dataclass
class FatEntry:
    key: int
    file_index: int
    size: int
    big_number: int = 0
    compressed: int = 0
    reserved: int = 0


def default_names():
    return ["zdata_%02d.big" % i for i in range(100)]


@dataclass
class Fat:
    entry_size: int = 20
    entries: list = field(default_factory=list)
    names: list = field(default_factory=default_names)
    header_reserved: int = 0
    table_reserved: int = 0xFFFFFFFF


def _u32(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "little")


def build_fat(fat):
    """The table's bytes. Values that do not fit their field raise."""
    out = bytearray(MAGIC + _u32(fat.header_reserved) + _u32(len(fat.names)))
    for name in fat.names:
        raw = _raw(name)
        if len(raw) > 16:
            raise ValueError("archive name longer than 16 bytes: %r" % name)
        out += raw + bytes(16 - len(raw))
    out += _u32(fat.table_reserved) + _u32(fat.entry_size) + _u32(len(fat.entries))
    for e in fat.entries:
        if fat.entry_size == 12:
            if e.big_number > 127 or e.file_index > 0xFFFF or e.compressed not in (0, 1):
                raise ValueError("entry does not fit the compact form: %r" % e)
            out += _u32(e.key) + e.file_index.to_bytes(2, "little")
            out += bytes([e.reserved & 0xFF, e.big_number | e.compressed << 7]) + _u32(e.size)
        elif fat.entry_size == 20:
            out += (e.key & (2**64 - 1)).to_bytes(8, "little") + _u32(e.file_index) + _u32(e.size)
            out += bytes([e.big_number, e.compressed]) + (e.reserved & 0xFFFF).to_bytes(2, "little")
        else:
            raise ValueError("entry width %d" % fat.entry_size)
    out += _u32(fat.table_reserved)
    return bytes(out)


def empty_fat(game_code):
    """What a freshly created table for the game holds (1,628 bytes)."""
    return build_fat(Fat(entry_size=entry_size(game_code)))


def read_fat(raw):
    """Parses a table strictly: the entry count must match the bytes and
    the trailer must repeat the table-reserved value; else ValueError."""
    raw = bytes(raw)

    def u32(pos):
        if len(raw) - pos < 4:
            raise ValueError("table cut off at %d" % pos)
        return int.from_bytes(raw[pos:pos + 4], "little")

    if raw[:4] != MAGIC:
        raise ValueError("not a FAT file")
    fat = Fat(header_reserved=u32(4), names=[])
    count = u32(8)
    if count > (len(raw) - 12) // 16:
        raise ValueError("name list beyond the file")
    for i in range(count):
        f = raw[12 + 16 * i:28 + 16 * i]
        fat.names.append(f.split(b"\0", 1)[0].decode("latin-1"))
    pos = 12 + 16 * count
    fat.table_reserved, fat.entry_size, n = u32(pos), u32(pos + 4), u32(pos + 8)
    pos += 12
    w = fat.entry_size
    if w not in (12, 20):
        raise ValueError("entry width %d" % w)
    if len(raw) - pos != n * w + 4:
        raise ValueError("%d entries of %d bytes and a trailer do not fill %d bytes" % (n, w, len(raw) - pos))
    for _ in range(n):
        b = raw[pos:pos + w]
        if w == 12:
            fat.entries.append(FatEntry(
                key=int.from_bytes(b[0:4], "little"), file_index=int.from_bytes(b[4:6], "little"),
                size=int.from_bytes(b[8:12], "little"), big_number=b[7] & 0x7F,
                compressed=b[7] >> 7, reserved=b[6]))
        else:
            fat.entries.append(FatEntry(
                key=int.from_bytes(b[0:8], "little"), file_index=int.from_bytes(b[8:12], "little"),
                size=int.from_bytes(b[12:16], "little"), big_number=b[16], compressed=b[17],
                reserved=int.from_bytes(b[18:20], "little")))
        pos += w
    if u32(pos) != fat.table_reserved:
        raise ValueError("trailer %#x differs from the table-reserved value" % u32(pos))
    return fat
