"""BIG archives: writer, reader and a check of the layout the tool keeps.

Layout: "BIGF" or "BIG4"; archive size (32-bit little-endian); entry count
and header size (32-bit big-endian); then per entry offset and size
(big-endian) and the zero-terminated 8-bit name. Archives written here put
the first data at align(header size) and every file at a multiple of 256,
each followed by zero bytes up to the next multiple of 256.
"""

from dataclasses import dataclass

MAGICS = (b"BIGF", b"BIG4")


def align(value):
    """Smallest multiple of 256 not below value (0 stays 0)."""
    return (value + 255) // 256 * 256


def encode_name(name):
    return name.replace("/", "[slash]").replace("\\", "[backslash]").replace(":", "[colon]")


def decode_name(name):
    return name.replace("[slash]", "/").replace("[backslash]", "\\").replace("[colon]", ":")


def _name_bytes(name):
    raw = name.encode("latin-1") if isinstance(name, str) else bytes(name)
    if b"\0" in raw:
        raise ValueError("entry name holds a zero byte")
    return raw


def header_size(names):
    return 16 + sum(len(_name_bytes(n)) + 9 for n in names)


def build_big(entries, magic=b"BIGF", zero_offsets=()):
    """entries: sequence of (name, data) in directory order. Returns the
    archive bytes laid out as the tool lays out archives it writes; the
    entries whose indexes are in zero_offsets get offset 0 in the directory
    (a damaged directory that readers repair)."""
    entries = list(entries)
    hsize = header_size(n for n, _ in entries)
    pos = align(hsize)
    directory = bytearray()
    body = bytearray()
    for index, (name, data) in enumerate(entries):
        offset = 0 if index in zero_offsets else pos
        directory += offset.to_bytes(4, "big") + len(data).to_bytes(4, "big")
        directory += _name_bytes(name) + b"\0"
        body += data + bytes(align(len(data)) - len(data))
        pos += align(len(data))
    total = align(hsize) + len(body)
    head = magic + total.to_bytes(4, "little") + len(entries).to_bytes(4, "big")
    head += hsize.to_bytes(4, "big")
    out = head + directory
    return bytes(out + bytes(align(hsize) - len(out)) + body)


@dataclass
class BigEntry:
    name: str
    offset: int
    size: int


@dataclass
class BigArchive:
    magic: bytes
    archive_size: int
    count: int
    header_size: int
    entries: list
    raw: bytes

    def data(self, index):
        e = self.entries[index]
        return self.raw[e.offset:e.offset + e.size]

    def files(self):
        """{name: data}; for duplicate names the first entry wins."""
        out = {}
        for i, e in enumerate(self.entries):
            out.setdefault(e.name, self.data(i))
        return out

    def names(self):
        return [e.name for e in self.entries]


def read_big(raw, fix_zero_offsets=False):
    """Parses an archive strictly: bad magic, a directory outside the file,
    entries cut off or data outside the file raise ValueError.
    fix_zero_offsets: give every entry with offset 0 the offset of the next
    entry that has one, or the file size, as the tool does when it opens an
    archive (its FAT and header files then use the repaired offsets)."""
    raw = bytes(raw)
    if len(raw) < 16 or raw[:4] not in MAGICS:
        raise ValueError("not a BIG archive")
    archive_size = int.from_bytes(raw[4:8], "little")
    count = int.from_bytes(raw[8:12], "big")
    hsize = int.from_bytes(raw[12:16], "big")
    if hsize < 16 or hsize > len(raw):
        raise ValueError("header size %d outside the file" % hsize)
    pos = 16
    entries = []
    for _ in range(count):
        end = raw.find(b"\0", pos + 8, hsize)
        if hsize - pos < 9 or end < 0:
            raise ValueError("directory cut off after %d entries" % len(entries))
        offset = int.from_bytes(raw[pos:pos + 4], "big")
        size = int.from_bytes(raw[pos + 4:pos + 8], "big")
        if offset > len(raw) or size > len(raw) - offset:
            raise ValueError("entry %d outside the file" % len(entries))
        entries.append(BigEntry(raw[pos + 8:end].decode("latin-1"), offset, size))
        pos = end + 1
    if fix_zero_offsets:
        running = len(raw)
        for e in reversed(entries):
            if e.offset:
                running = e.offset
            else:
                e.offset = running
                if e.size > len(raw) - e.offset:
                    raise ValueError("repaired entry %s outside the file" % e.name)
    return BigArchive(raw[:4], archive_size, count, hsize, entries, raw)


def check_layout(arc, compact=False):
    """Returns a list of the layout rules the archive breaks (empty when
    sound): header fields, offsets growing and 256-aligned, data starting at
    align(header size), zero bytes after the header and after every file up
    to the next multiple of 256, file size a multiple of 256. With compact,
    every file must also follow the previous one directly (a rebuilt or
    freshly written archive, no slack left by in-place replacements)."""
    faults = []
    raw = arc.raw
    if arc.archive_size != len(raw):
        faults.append("archive size %d, file %d" % (arc.archive_size, len(raw)))
    if arc.header_size != header_size(e.name for e in arc.entries):
        faults.append("header size %d does not match the directory" % arc.header_size)
    if len(raw) % 256:
        faults.append("file size %d not a multiple of 256" % len(raw))
    first = align(arc.header_size)
    if any(raw[arc.header_size:min(first, len(raw))]):
        faults.append("non-zero bytes after the directory")
    expected = first
    for i, e in enumerate(arc.entries):
        if e.offset % 256:
            faults.append("%s at unaligned offset %d" % (e.name, e.offset))
        # The first file sits right after the header area; later ones may
        # leave slack behind a file replaced in place by a smaller one.
        misplaced = e.offset != expected if compact or i == 0 else e.offset < expected
        if misplaced:
            faults.append("%s at %d, expected %s%d" % (e.name, e.offset, "" if compact or i == 0 else ">= ", expected))
        pad = raw[e.offset + e.size:e.offset + align(e.size)]
        if any(pad):
            faults.append("%s: non-zero padding" % e.name)
        expected = max(expected, e.offset + align(e.size))
    if arc.entries and expected > len(raw):
        faults.append("last file's padding beyond the end")
    return faults
