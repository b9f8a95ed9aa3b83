"""FSH images ("SHPI"): a builder of images with named entries and hash
records, a reader of their hashes and the rewrite the tool applies.

Container (little-endian): "SHPI", container size, entry count, directory
id, then per entry a 4-character tag and the offset of its first block.
Every block starts with a 32-bit header: type in bits 0-7, distance to the
entry's next block in bits 8-31 (0 ends the chain). A hash record is a
block of type 0x6F: header, 32-bit length L, L - 1 text bytes and a
terminator; the text is comma-separated fields whose last one is the hash.
"""

import re
from dataclasses import dataclass

from . import refpack

MAGIC = b"SHPI"
HASH_BLOCK = 0x6F


def hash_record(text, terminator=b"\0"):
    """Payload of a hash-record block (after its 4-byte header)."""
    raw = text.encode("latin-1") if isinstance(text, str) else bytes(text)
    return (len(raw) + 1).to_bytes(4, "little") + raw + terminator


def build_fsh(entries, directory_id=b"G354", align_blocks=16):
    """entries: sequence of (tag, blocks), blocks a sequence of
    (type, payload). Blocks are laid out entry by entry, each padded with
    zero bytes to align_blocks; the last block of an entry has distance 0."""
    entries = list(entries)
    pos = 16 + 8 * len(entries)
    pos += -pos % align_blocks
    directory = bytearray()
    body = bytearray()
    for tag, blocks in entries:
        tag = tag.encode("latin-1") if isinstance(tag, str) else bytes(tag)
        if len(tag) != 4:
            raise ValueError("tag must have 4 characters")
        directory += tag + pos.to_bytes(4, "little")
        for k, (btype, payload) in enumerate(blocks):
            length = 4 + len(payload)
            length += -length % align_blocks
            distance = length if k + 1 < len(blocks) else 0
            body += (btype | distance << 8).to_bytes(4, "little") + payload
            body += bytes(length - 4 - len(payload))
            pos += length
    head = MAGIC + (16 + len(directory) + len(body)).to_bytes(4, "little")
    head += len(entries).to_bytes(4, "little") + directory_id
    gap = -(16 + len(directory)) % align_blocks
    return bytes(head + directory + bytes(gap) + body)


def split_fields(text):
    """Fields split at commas and line breaks, empty ones dropped; a field
    in single or double quotes is not split (the quotes stay)."""
    return [f for f in re.findall(r"""(?:"[^"]*"|'[^']*'|[^,\r\n])+""", text) if f]


@dataclass
class HashRecord:
    position: int  # of the length field
    length: int
    text: str


def read_hash_records(raw, start=0):
    """Hash records of the image at start, in the tool's walk order (entry by
    entry, block chain by block chain). A compressed image is decoded first
    and the positions refer to the decoded bytes. Raises ValueError for a
    non-image or a chain or record beyond the end."""
    raw = bytes(raw)
    if refpack.is_compressed(raw[start:]):
        raw, start = refpack.decompress(raw[start:]), 0
    if raw[start:start + 4] != MAGIC or len(raw) - start < 16:
        raise ValueError("Not a FSH file")
    count = int.from_bytes(raw[start + 8:start + 12], "little")
    if count > (len(raw) - start - 16) // 8:
        raise ValueError("directory beyond the end")
    records = []
    for i in range(count):
        d = start + 16 + 8 * i
        block = start + int.from_bytes(raw[d + 4:d + 8], "little")
        for _ in range(len(raw)):  # a chain cannot have more blocks than bytes
            if len(raw) - block < 4:
                raise ValueError("block beyond the end")
            header = int.from_bytes(raw[block:block + 4], "little")
            if header & 0xFF == HASH_BLOCK:
                p = block + 4
                if len(raw) - p < 4:
                    raise ValueError("hash record beyond the end")
                length = int.from_bytes(raw[p:p + 4], "little")
                if length == 0 or length - 1 > len(raw) - p - 4:
                    raise ValueError("hash record text beyond the end")
                records.append(HashRecord(p, length, raw[p + 4:p + 3 + length].decode("latin-1")))
            distance = header >> 8
            if distance == 0:
                break
            if block + distance > len(raw):
                raise ValueError("Seeking FSH hash failed")
            block += distance
    return records


def read_hashes(raw, start=0):
    """The last field of every hash record that has a field."""
    return [f[-1] for f in (split_fields(r.text) for r in read_hash_records(raw, start)) if f]


def rewrite_hashes(raw, new_hash):
    """The bytes the tool leaves after giving an uncompressed image the hash
    new_hash: each record's last field replaced, fields joined with ",",
    blanks removed, the new length and text written over the old ones
    without terminator; nothing else moves. A text longer than the old one
    is refused here (ValueError): tests must not depend on that case."""
    out = bytearray(raw)
    for r in read_hash_records(raw):
        fields = split_fields(r.text)
        if not fields:
            continue
        text = ",".join(fields[:-1] + [new_hash]).replace(" ", "").encode("latin-1")
        if len(text) > r.length - 1:
            raise ValueError("new record text longer than the old one")
        out[r.position:r.position + 4 + len(text)] = (len(text) + 1).to_bytes(4, "little") + text
    return bytes(out)


def is_random_hash(text):
    return re.fullmatch(r"0x[0-9a-f]{8}", text) is not None


# Pictures. An image block's payload after its 4-byte header: width, height,
# centre x, centre y, x position, y position (16 bits each; the top 4 bits of
# the y position count the mipmaps), then the pixels of the image and of each
# mipmap. Palette blocks have the same header, their width the colour count.
IMAGE_CODES = {"DXT1": 0x60, "DXT3": 0x61, "DXT5": 0x62, "8888": 0x7D, "888": 0x7F,
               "565": 0x78, "1555": 0x7E, "4444": 0x6D, "indexed8": 0x7B}
PALETTE_8888 = 0x2A


def image_block(fmt, width, height, pixels, mipmaps=0):
    """(type, payload) of an image block; pixels are the stored bytes."""
    head = b"".join(v.to_bytes(2, "little") for v in (width, height, 0, 0, 0, mipmaps << 12))
    return IMAGE_CODES[fmt], head + bytes(pixels)


def palette_block(colours_rgba):
    """(type, payload) of a 32-bit palette block (bytes B, G, R, A each)."""
    head = b"".join(v.to_bytes(2, "little") for v in (len(colours_rgba), 1, 0, 0, 0, 0))
    return PALETTE_8888, head + b"".join(bytes((b, g, r, a)) for r, g, b, a in colours_rgba)


def name_block(text):
    return 0x70, text.encode("latin-1") + b"\0"


def pixels_8888(rgba_pixels):
    """Stored bytes of 32-bit pixels given as (r, g, b, a) tuples."""
    return b"".join(bytes((b, g, r, a)) for r, g, b, a in rgba_pixels)
