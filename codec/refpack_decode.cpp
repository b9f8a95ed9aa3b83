#include <algorithm>
#include <cstdint>
#include <cstring>

#include "codec/refpack.h"
#include "platform/error.h"

namespace kelofs {

namespace {

// Copies below run in 16-byte chunks and may write up to 15 bytes past the
// end of a code's output; the buffer has this margin beyond the room that
// the bounds checks allow the codes, so the checks stay exact.
constexpr size_t kChunk = 16;
constexpr size_t kCopyMargin = kChunk;

[[noreturn]] void Corrupt(const std::string& what, size_t offset) {
  throw TError("Corrupt compressed data: " + what + " at offset " + std::to_string(offset));
}

void Copy16(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, kChunk);
}

// Copies n bytes in whole chunks; from must not overlap the chunks written.
void ChunkCopy(uint8_t* to, const uint8_t* from, size_t n) {
  for (size_t k = 0; k < n; k += kChunk)
    Copy16(to + k, from + k);
}

// The copy of a match: byte by byte in increasing order by definition, so an
// offset below the length repeats the last offset bytes. Equivalent wider
// copies are used where the offset allows them; each wide step reads only
// bytes written before it.
void CopyMatch(uint8_t* to, size_t offset, size_t length) {
  const uint8_t* from = to - offset;
  if (offset >= kChunk) {
    ChunkCopy(to, from, length);
  } else if (offset >= 8) {
    for (size_t k = 0; k < length; k += 8)
      std::memcpy(to + k, from + k, 8);
  } else if (offset == 1) {
    const uint64_t fill = from[0] * 0x0101010101010101ull;
    for (size_t k = 0; k < length; k += 8)
      std::memcpy(to + k, &fill, 8);
  } else {
    for (size_t k = 0; k < length; ++k)
      to[k] = from[k];
  }
}

struct TMatchCode {
  size_t CodeBytes, Literals, Length, Offset;
};

// Fields of a 2-, 3- or 4-byte code (first byte below 0xE0), selected with
// masks: the code kinds follow each other unpredictably, and branches on them
// cost more than computing all three. Inlined: these fields lie on the path
// from one code to the next.
[[gnu::always_inline]] inline TMatchCode ReadMatchCode(const uint8_t* p) {
  const size_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
  const size_t atLeast3 = b0 >= 0x80, is4 = b0 >= 0xC0;
  const size_t m2 = atLeast3 - 1, m4 = 0 - is4, m3 = ~(m2 | m4);  // all ones or zero
  TMatchCode c;
  c.CodeBytes = 2 + atLeast3 + is4;
  c.Literals = (m3 & (b1 >> 6)) | (~m3 & (b0 & 3));
  c.Length = (m2 & (((b0 >> 2) & 7) + 3)) | (m3 & ((b0 & 0x3F) + 4)) |
             (m4 & (((b0 >> 2) & 3) * 256 + b3 + 5));
  c.Offset = ((m2 & (((b0 >> 5) & 3) * 256 + b1)) | (m3 & ((b1 & 0x3F) * 256 + b2)) |
              (m4 & (((b0 >> 4) & 1) * 65536 + b1 * 256 + b2))) +
             1;
  return c;
}

}  // namespace

std::vector<uint8_t> DecompressBuffer(std::span<const uint8_t> source) {
  const size_t inSize = source.size();
  if (inSize < 5) Corrupt("header cut short", inSize);
  const size_t declared = size_t{source[2]} << 16 | size_t{source[3]} << 8 | source[4];
  size_t in = (source[0] & 1) ? 8 : 5;
  if (in > inSize) Corrupt("header cut short", inSize);

  const size_t capacity = declared + kRefPackSlack;
  std::vector<uint8_t> out(capacity + kCopyMargin);
  uint8_t* const dst = out.data();
  size_t produced = 0;
  const uint8_t* const src = source.data();

  while (in < inSize && src[in] < 0xFC) {
    const size_t code = in;
    const uint8_t b0 = src[in];
    if (b0 >= 0xE0) {  // literal run, 4 to 112 bytes
      const size_t literals = ((b0 & 0x1F) + 1) * 4;
      ++in;
      if (inSize - in < literals) Corrupt("literals past the end of the input", code);
      if (capacity - produced < literals) Corrupt("output past the declared size", code);
      if (inSize - in >= literals + kChunk)
        ChunkCopy(dst + produced, src + in, literals);
      else
        std::memcpy(dst + produced, src + in, literals);
      in += literals;
      produced += literals;
      continue;
    }
    TMatchCode c;
    if (inSize - in >= 8) {
      // The code and the 4 bytes after it lie inside the input, so reading
      // them needs no check; the literals (0-3) move as 4 bytes.
      c = ReadMatchCode(src + in);
      in += c.CodeBytes;
      if (capacity - produced < c.Literals + c.Length)
        Corrupt("output past the declared size", code);
      std::memcpy(dst + produced, src + in, 4);
    } else {
      // Near the end: a code cut short is read as if zeros followed, then
      // refused by its own length.
      uint8_t padded[4] = {};
      std::memcpy(padded, src + in, std::min<size_t>(4, inSize - in));
      c = ReadMatchCode(padded);
      if (inSize - in < c.CodeBytes) Corrupt("code cut short", code);
      in += c.CodeBytes;
      if (inSize - in < c.Literals) Corrupt("literals past the end of the input", code);
      if (capacity - produced < c.Literals + c.Length)
        Corrupt("output past the declared size", code);
      std::memcpy(dst + produced, src + in, c.Literals);
    }
    in += c.Literals;
    produced += c.Literals;
    if (c.Offset > produced) Corrupt("copy before the start of the output", code);
    if (c.Offset >= kChunk && c.Length <= kChunk)
      Copy16(dst + produced, dst + produced - c.Offset);  // the common short match
    else
      CopyMatch(dst + produced, c.Offset, c.Length);
    produced += c.Length;
  }

  if (in < inSize && produced < declared) {
    const size_t literals = src[in] & 3;
    if (inSize - in - 1 < literals) Corrupt("literals past the end of the input", in);
    std::memcpy(dst + produced, src + in + 1, literals);
    produced += literals;
  }
  if (produced != declared)
    Corrupt("the codes produce " + std::to_string(produced) + " bytes, the header declares " +
                std::to_string(declared) + ",",
            in);
  out.resize(declared);
  return out;
}

}  // namespace kelofs
