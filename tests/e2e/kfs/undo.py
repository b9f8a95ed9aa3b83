"""Undo records: the folder of a history beside its anchor (anchor +
".kfsundo") and a record's description, "KFSU", version 1 (32-bit
little-endian), then texts (32-bit length and bytes) and numbers: date,
what ran, the anchor's folder as the run named it; the count and names of
the changed files; the count of kept files, each its name in the folder,
the game file it holds (empty for the journal) and its size (64-bit); last
the check of everything before it, the journal's four-lane check with kind
0."""

SUFFIX = ".kfsundo"

_P = 0x9E3779B97F4A7C15
_MASK = (1 << 64) - 1


def _rotl(v, n):
    return ((v << n) | (v >> (64 - n))) & _MASK


def check(data, kind=0, salt=0):
    """Four lanes over 32-byte blocks of 8-byte little-endian words, the
    rest into lane 0 byte by byte, then mixed to 32 bits; a journal's
    records (from its version 5) start the lanes from its salt too."""
    lanes = [((i + 1) * _P ^ (kind << 32 | len(data)) ^ salt) & _MASK for i in range(4)]
    at = 0
    while len(data) - at >= 32:
        for i in range(4):
            word = int.from_bytes(data[at + 8 * i:at + 8 * i + 8], "little")
            lanes[i] = (_rotl(lanes[i] ^ word, 29) * _P) & _MASK
        at += 32
    for b in data[at:]:
        lanes[0] = ((lanes[0] ^ b) * _P) & _MASK
    h = lanes[0] ^ _rotl(lanes[1], 16) ^ _rotl(lanes[2], 32) ^ _rotl(lanes[3], 48)
    h ^= h >> 32
    h = (h * _P) & _MASK
    h ^= h >> 29
    return (h ^ (h >> 32)) & 0xFFFFFFFF


def _text(s):
    raw = s.encode("utf-8") if isinstance(s, str) else bytes(s)
    return len(raw).to_bytes(4, "little") + raw


def build_description(date, what, folder, changed, kept):
    """kept: [(name in the folder, game file it holds or "", size)]."""
    out = bytearray(b"KFSU" + (1).to_bytes(4, "little"))
    out += _text(date) + _text(what) + _text(folder)
    out += len(changed).to_bytes(4, "little") + b"".join(_text(n) for n in changed)
    out += len(kept).to_bytes(4, "little")
    for name, of, size in kept:
        out += _text(name) + _text(of) + size.to_bytes(8, "little")
    return bytes(out) + check(bytes(out)).to_bytes(4, "little")


def build_journal(salt, records):
    """A journal of version 5: "KFSJ", the version and the 64-bit salt, then
    records (kind, payload), each with its size and check."""
    out = bytearray(b"KFSJ" + (5).to_bytes(4, "little") + salt.to_bytes(8, "little"))
    for kind, payload in records:
        out += bytes([kind]) + len(payload).to_bytes(4, "little") + payload
        out += check(payload, kind, salt).to_bytes(4, "little")
    return bytes(out)


def old_bytes_record(name, offset, data):
    """Kind 5: a file's old bytes at offset."""
    return 5, _text(name) + offset.to_bytes(8, "little") + data
