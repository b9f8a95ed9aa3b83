"""RefPack: an independent decoder and the greedy encoder, in plain Python.

Stream layout: flags byte (the encoder writes 0x10; bit 0 set means an
8-byte header), 0xFB, the decompressed size as 24 bits big-endian, three
skipped bytes when bit 0 is set, then control codes each followed by its
literal bytes. The encoder below makes the same choices as the tool's
encoder, so tests can compare compressed output byte for byte.
"""

MAGIC = b"\x10\xfb"
MAX_SIZE = 0xFFFFFF
DECODE_SLACK = 16384  # the decoder's room beyond the declared size

_WINDOW = 0x20000  # chain ring size; also the farthest copy distance
_MAX_CANDIDATES = 50
_MAX_MATCH = 1028


class CorruptStream(ValueError):
    pass


def is_compressed(data):
    """The magic test: exactly the bytes 0x10 0xFB at the start."""
    return bytes(data[:2]) == MAGIC


def declared_size(data):
    if len(data) < 5 or data[1] != 0xFB:
        raise CorruptStream("no compression header")
    return int.from_bytes(data[2:5], "big")


def iter_codes(data):
    """Yields (kind, literals, copy_length, copy_offset, code_position) for
    every control code; kind is 2, 3, 4 (copy codes by their byte count),
    "run" or "end". Raises CorruptStream on a code cut off by the end."""
    pos = 8 if data[0] & 1 else 5
    n = len(data)
    while pos < n:
        b0 = data[pos]
        if b0 < 0x80:
            need = 2
        elif b0 < 0xC0:
            need = 3
        elif b0 < 0xE0:
            need = 4
        else:
            need = 1
        if n - pos < need:
            raise CorruptStream("control code cut off at %d" % pos)
        b = data[pos:pos + need]
        if b0 < 0x80:
            code = (2, b0 & 3, ((b0 >> 2) & 7) + 3, ((b0 >> 5) & 3) * 256 + b[1] + 1)
        elif b0 < 0xC0:
            code = (3, b[1] >> 6, (b0 & 0x3F) + 4, (b[1] & 0x3F) * 256 + b[2] + 1)
        elif b0 < 0xE0:
            code = (4, b0 & 3, ((b0 >> 2) & 3) * 256 + b[3] + 5,
                    ((b0 >> 4) & 1) * 65536 + b[1] * 256 + b[2] + 1)
        elif b0 < 0xFC:
            code = ("run", ((b0 & 0x1F) + 1) * 4, 0, 0)
        else:
            code = ("end", b0 & 3, 0, 0)
        yield code + (pos,)
        pos += need + code[1]
        if code[0] == "end":
            return


def decompress(data, strict=True):
    """Decodes one stream.

    strict (for checking the tool's output): the codes must end with an end
    code on the last input byte and produce exactly the declared size, and
    every literal and copy must stay inside its buffer.
    Not strict: stop at the end of the input or at an end code, append the
    end code's literals only while short of the declared size, and return
    exactly the declared size; bytes the codes did not produce are zero here,
    which pins nothing about the tool's own filling."""
    size = declared_size(data)
    limit = size + DECODE_SLACK
    out = bytearray()
    ended_at = None
    for kind, lits, length, offset, pos in iter_codes(data):
        start = pos + (1 if kind in ("run", "end") else kind)
        if start + lits > len(data):
            raise CorruptStream("literals beyond the input at %d" % pos)
        if kind == "end":
            ended_at = start + lits
            if len(out) < size or strict:
                out += data[start:start + lits]
            break
        out += data[start:start + lits]
        if kind != "run":
            if offset > len(out):
                raise CorruptStream("copy before the output start at %d" % pos)
            src = len(out) - offset
            for k in range(length):  # overlapping copies repeat bytes
                out.append(out[src + k])
        if len(out) > limit:
            raise CorruptStream("output beyond the declared size")
    if strict:
        if ended_at is None:
            raise CorruptStream("no end code")
        if ended_at != len(data):
            raise CorruptStream("%d bytes after the end code" % (len(data) - ended_at))
        if len(out) != size:
            raise CorruptStream("produced %d bytes, declared %d" % (len(out), size))
        return bytes(out)
    out = out[:size]
    return bytes(out) + bytes(size - len(out))


def _literal_runs(out, src, pending, upto):
    while upto - pending >= 4:
        count = min(27, (upto - pending) // 4 - 1) * 4 + 4
        out.append(0xE0 + count // 4 - 1)
        out += src[pending:pending + count]
        pending += count
    return pending


def _match_length(src, a, b, limit):
    """Common length of src[a:] and src[b:], known to be at least 2."""
    length = 2
    while length + 32 <= limit and src[a + length:a + length + 32] == src[b + length:b + length + 32]:
        length += 32
    while length < limit and src[a + length] == src[b + length]:
        length += 1
    return length


def compress(src):
    """The greedy hash-chain encoder; output starts 10 FB and the size."""
    src = bytes(src)
    n = len(src)
    if n > MAX_SIZE:
        raise ValueError("input too large for a 24-bit size")
    out = bytearray(MAGIC + n.to_bytes(3, "big"))
    head = [-1] * 65536
    chain = [-1] * _WINDOW
    pending = 0
    for i in range(n):
        if i + 1 >= n:
            break  # the last position has no pair and starts no match
        pair = src[i] << 8 | src[i + 1]
        candidate = head[pair]
        chain[i & (_WINDOW - 1)] = candidate
        head[pair] = i
        if i < pending:
            continue
        best_len = best_off = 0
        limit = min(_MAX_MATCH, n - i)
        tries = 0
        while candidate != -1 and i - candidate < _WINDOW and tries < _MAX_CANDIDATES:
            tries += 1
            length = _match_length(src, candidate, i, limit)
            if length > best_len:
                best_len, best_off = length, i - candidate
            candidate = chain[candidate & (_WINDOW - 1)]
        if (best_len <= 2 or (best_len == 3 and best_off > 1024)
                or (best_len == 4 and best_off > 16384)):
            continue
        pending = _literal_runs(out, src, pending, i)
        lit = i - pending
        off = best_off - 1
        if best_len <= 10 and best_off <= 1024:
            out += bytes([(off >> 8) << 5 | (best_len - 3) << 2 | lit, off & 0xFF])
        elif best_len <= 67 and best_off <= 16384:
            out += bytes([0x80 | (best_len - 4), lit << 6 | off >> 8, off & 0xFF])
        else:
            out += bytes([0xC0 | (off >> 16) << 4 | ((best_len - 5) >> 8) << 2 | lit,
                          (off >> 8) & 0xFF, off & 0xFF, (best_len - 5) & 0xFF])
        out += src[pending:i]
        pending = i + best_len
    pending = _literal_runs(out, src, pending, n)
    out.append(0xFC + (n - pending))
    out += src[pending:n]
    return bytes(out)
