"""Header files (.bh): "BINF", file size (32-bit little-endian), entry
count and file size again (32-bit big-endian), then per archive entry its
offset and size (big-endian), in directory order. Always 16 + 8n bytes."""

MAGIC = b"BINF"


def build_bh(records):
    """records: sequence of (offset, size)."""
    records = list(records)
    size = 16 + 8 * len(records)
    out = bytearray(MAGIC + size.to_bytes(4, "little") + len(records).to_bytes(4, "big"))
    out += size.to_bytes(4, "big")
    for offset, length in records:
        out += offset.to_bytes(4, "big") + length.to_bytes(4, "big")
    return bytes(out)


def bh_for_archive(arc):
    """The header file of a parsed archive (kfs.big.read_big)."""
    return build_bh((e.offset, e.size) for e in arc.entries)


def header_file_name(archive_name):
    """Every ".big" replaced by ".bh", case-sensitive."""
    return archive_name.replace(".big", ".bh")


def read_bh(raw):
    """[(offset, size)]; raises ValueError unless both size fields equal the
    file's length and the count fills it exactly."""
    raw = bytes(raw)
    if len(raw) < 16 or raw[:4] != MAGIC:
        raise ValueError("not a header file")
    n = int.from_bytes(raw[8:12], "big")
    if int.from_bytes(raw[4:8], "little") != len(raw) or int.from_bytes(raw[12:16], "big") != len(raw):
        raise ValueError("size fields do not match the file")
    if len(raw) != 16 + 8 * n:
        raise ValueError("count %d does not fill %d bytes" % (n, len(raw)))
    return [(int.from_bytes(raw[p:p + 4], "big"), int.from_bytes(raw[p + 4:p + 8], "big"))
            for p in range(16, len(raw), 8)]
