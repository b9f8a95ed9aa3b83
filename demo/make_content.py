#!/usr/bin/python3
"""Makes the sample content of the demo: the files of a small game file
system, the files of a separate archive and the files of a mod.

    make_content.py OUTDIR      writes OUTDIR/base, OUTDIR/stadium, OUTDIR/mod
    make_content.py --hash FILE prints the hashes of an FSH image, one a line

Every byte is computed from the file's name and number, so two runs give the
same files. Files meant for an archive carry their name inside the archive in
flat form: "/" is written as "[slash]" (data[slash]kits[slash]kit_01.fsh is
data/kits/kit_01.fsh in the archive).

An archive takes up to 501 new files before the next one is started, so the
base content has more than that: the file system gets two archives.
"""

import os
import struct
import sys
import zlib

MODEL_COUNT = 560
CHANT_COUNT = 60
KIT_COUNT = 8

# FSH image ("SHPI" container), little-endian throughout:
#   0  "SHPI"   4  container size   8  entry count   12  directory id
#   16 directory: per entry a 4-character tag and the offset of its first block
# Each block starts with a 32-bit header: block type in bits 0-7, distance to
# the entry's next block in bits 8-31 (0 ends the entry's chain).
FSH_MAGIC = b"SHPI"
FSH_DIRECTORY_ID = b"G354"
FSH_HEADER_SIZE = 16
FSH_DIRECTORY_ENTRY_SIZE = 8
FSH_BLOCK_ALIGN = 16
BLOCK_ARGB8888 = 0x7D  # image: 12 more header bytes, then width x height x 4
BLOCK_HASH = 0x6F  # hash record: length L, L - 1 text bytes, terminator

CHANT_WORDS = ["ole", "allez", "forza", "come on", "we love you", "blue", "red",
               "city", "united", "rovers", "athletic", "sing", "shout", "goal"]


def pseudo_random(seed):
    """A small deterministic generator (32-bit LCG), independent of Python's
    own random module so that the bytes never change between versions."""
    state = zlib.crc32(seed.encode("ascii")) or 1
    while True:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        yield state >> 16


def flat(name):
    return name.replace("/", "[slash]")


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, flat(name)), "wb") as out:
        out.write(data)


def model(name, vertices):
    """A small "model": a header, a vertex list on a grid and an index list.
    Regular enough to compress well, like real mesh data."""
    rand = pseudo_random(name)
    data = bytearray(b"MDL1")
    data += struct.pack("<II", vertices, vertices - 2)
    for v in range(vertices):
        x, y = v % 16, v // 16
        z = next(rand) % 8
        data += struct.pack("<hhh", x * 64, y * 64, z * 16)
    for t in range(vertices - 2):
        data += struct.pack("<HHH", t, t + 1, t + 2)
    name_bytes = name.encode("ascii")
    data += struct.pack("<I", len(name_bytes)) + name_bytes
    return bytes(data)


def chant(name, lines):
    rand = pseudo_random(name)
    text = []
    for _ in range(lines):
        words = [CHANT_WORDS[next(rand) % len(CHANT_WORDS)] for _ in range(4)]
        text.append(" ".join(words).capitalize() + "!")
    return ("\r\n".join(text) + "\r\n").encode("ascii")


def fsh_block(block_type, payload, last):
    """One block padded to FSH_BLOCK_ALIGN; its distance is its padded size,
    or 0 for the last block of an entry."""
    size = 4 + len(payload)
    size += -size % FSH_BLOCK_ALIGN
    distance = 0 if last else size
    header = struct.pack("<I", block_type | distance << 8)
    return header + payload + bytes(size - 4 - len(payload))


def fsh_image(tag, colour, record_text, width=16, height=16):
    """An FSH container with one entry: a 32-bit image block followed by a
    hash record whose last comma-separated field is the image's hash."""
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            shade = (x * 7 + y * 5) & 0x3F
            pixels += bytes((colour[2] ^ shade, colour[1], colour[0] ^ shade, 0xFF))
    # width, height, x and y of the centre, x and y of the position
    image = struct.pack("<HHHHHH", width, height, width // 2, height // 2, 0, 0)
    text = record_text.encode("ascii")
    record = struct.pack("<I", len(text) + 1) + text + b"\0"
    body = fsh_block(BLOCK_ARGB8888, image + pixels, last=False)
    body += fsh_block(BLOCK_HASH, record, last=True)

    first_block = FSH_HEADER_SIZE + FSH_DIRECTORY_ENTRY_SIZE
    gap = -first_block % FSH_BLOCK_ALIGN
    first_block += gap
    directory = tag.encode("ascii") + struct.pack("<I", first_block)
    size = first_block + len(body)
    header = FSH_MAGIC + struct.pack("<II", size, 1) + FSH_DIRECTORY_ID
    return header + directory + bytes(gap) + body


def fsh_hashes(data):
    """The hashes of an FSH image: the last field of every hash record.
    Reads with bounds checks; a damaged image gives what was found so far."""
    if len(data) < FSH_HEADER_SIZE or data[:4] != FSH_MAGIC:
        raise ValueError("not an FSH image")
    count = struct.unpack_from("<I", data, 8)[0]
    hashes = []
    for e in range(count):
        at = FSH_HEADER_SIZE + e * FSH_DIRECTORY_ENTRY_SIZE
        if len(data) - at < FSH_DIRECTORY_ENTRY_SIZE:
            break
        block = struct.unpack_from("<I", data, at + 4)[0]
        for _ in range(len(data)):  # a chain cannot be longer than the data
            if block > len(data) - 4:
                break
            word = struct.unpack_from("<I", data, block)[0]
            if word & 0xFF == BLOCK_HASH and block + 8 <= len(data):
                length = struct.unpack_from("<I", data, block + 4)[0]
                text = data[block + 8:block + 8 + max(length - 1, 0)]
                fields = [f for f in text.decode("latin-1").split(",") if f]
                if fields:
                    hashes.append(fields[-1])
            if word >> 8 == 0:
                break
            block += word >> 8
    return hashes


def make_base(directory):
    for n in range(1, MODEL_COUNT + 1):
        name = "data/models/player_%03d.o" % n
        write(directory, name, model(name, 24 + n % 40))
    for n in range(1, CHANT_COUNT + 1):
        name = "data/text/chant_%02d.txt" % n
        write(directory, name, chant(name, 4 + n % 9))
    for n in range(1, KIT_COUNT + 1):
        name = "data/kits/kit_%02d.fsh" % n
        colour = (40 * n & 0xFF, 200 - 20 * n, 90)
        write(directory, name, fsh_image("kit%d" % (n % 10), colour,
                                         "kit_%02d,0x4b1f%04x" % (n, n)))
    write(directory, "data/text/old_notes.txt", b"Notes that the mod removes.\r\n")


def make_stadium(directory):
    write(directory, "stadium/pitch.o", model("stadium/pitch.o", 64))
    write(directory, "stadium/lights.txt", chant("stadium/lights.txt", 6))
    write(directory, "stadium/crowd.fsh",
          fsh_image("crwd", (120, 120, 120), "crowd,0x5eed0001"))


def make_mod(directory):
    # A new kit whose record carries a placeholder hash: the mod script asks
    # for the hash of the image it replaces.
    write(directory, "kit_01.fsh",
          fsh_image("kit1", (250, 250, 0), "kit_01_new,0x00000000"))
    write(directory, "player_001.o", model("mod/player_001.o", 48))
    write(directory, "chant_new.txt", chant("mod/chant_new.txt", 12))
    for n in (2, 3):
        name = "data/text/chant_%02d.txt" % n
        write(os.path.join(directory, "text"), name, chant("mod/" + name, 8))
    write(os.path.join(directory, "text"), "data/text/chant_99.txt",
          chant("mod/chant_99.txt", 8))
    write(directory, "pitch_wet.o", model("mod/pitch_wet.o", 80))
    extras = os.path.join(directory, "extras")
    write(extras, "readme.txt", b"Sample mod for the demo.\r\n")
    write(extras, "logo.fsh", fsh_image("logo", (0, 0, 255), "logo,0x10600001"))


def main(argv):
    if len(argv) == 3 and argv[1] == "--hash":
        with open(argv[2], "rb") as image:
            for found in fsh_hashes(image.read()):
                print(found)
        return 0
    if len(argv) != 2:
        print("\n".join(__doc__.strip().splitlines()[3:5]), file=sys.stderr)
        return 2
    out = argv[1]
    make_base(os.path.join(out, "base"))
    make_stadium(os.path.join(out, "stadium"))
    make_mod(os.path.join(out, "mod"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
