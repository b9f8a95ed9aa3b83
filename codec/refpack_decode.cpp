#include <algorithm>
#include <array>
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

// A 2-, 3- or 4-byte code read as one big-endian word w = b0 b1 b2 b3. Per
// first byte b0 this table holds where each field lies in w, as a base and
// masks over w shifted by a fixed amount; code kinds follow each other
// unpredictably, so the fields are put together without branches:
//   length   = LengthBase + (w & LengthMask0)
//   offset   = OffsetBase + ((w >> 8) & OffsetMask8) + ((w >> 16) & OffsetMask16)
struct TCodeStart {
  uint32_t OffsetBase;
  uint16_t LengthBase, LengthMask0, OffsetMask8;
  uint8_t OffsetMask16;
};

// Code size and literal count, indexed by w >> 22 (b0 and the top two bits
// of b1): one lookup decides where the next code starts.
struct TCodeStep {
  uint8_t CodeBytes, Literals;
};
constexpr std::array<TCodeStep, 1024> MakeCodeSteps() {
  std::array<TCodeStep, 1024> t{};
  for (uint32_t i = 0; i < 1024; ++i) {
    const uint32_t b0 = i >> 2, b1Top = i & 3;
    if (b0 < 0x80)
      t[i] = {2, static_cast<uint8_t>(b0 & 3)};
    else if (b0 < 0xC0)
      t[i] = {3, static_cast<uint8_t>(b1Top)};
    else if (b0 < 0xE0)
      t[i] = {4, static_cast<uint8_t>(b0 & 3)};
  }
  return t;
}
constexpr std::array<TCodeStep, 1024> kCodeSteps = MakeCodeSteps();

constexpr std::array<TCodeStart, 0xE0> MakeCodeStarts() {
  std::array<TCodeStart, 0xE0> t{};
  for (uint32_t b0 = 0; b0 < 0xE0; ++b0) {
    TCodeStart& e = t[b0];
    if (b0 < 0x80) {  // 2-byte code: offset (b0 bits 5-6, b1), length b0 bits 2-4
      e = {((b0 >> 5) & 3) * 256 + 1, static_cast<uint16_t>(((b0 >> 2) & 7) + 3), 0, 0, 0xFF};
    } else if (b0 < 0xC0) {  // 3-byte code: literals b1 bits 6-7, offset b1 bits 0-5 and b2
      e = {1, static_cast<uint16_t>((b0 & 0x3F) + 4), 0, 0x3FFF, 0};
    } else {  // 4-byte code: offset (b0 bit 4, b1, b2), length (b0 bits 2-3, b3)
      e = {((b0 >> 4) & 1) * 65536 + 1, static_cast<uint16_t>(((b0 >> 2) & 3) * 256 + 5), 0xFF,
           0xFFFF, 0};
    }
  }
  return t;
}
constexpr std::array<TCodeStart, 0xE0> kCodeStarts = MakeCodeStarts();

// Fields of a 2-, 3- or 4-byte code (first byte below 0xE0).
[[gnu::always_inline]] inline TMatchCode ReadMatchCode(const uint8_t* p) {
  const uint32_t w = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  const TCodeStart& e = kCodeStarts[p[0]];
  const TCodeStep& step = kCodeSteps[w >> 22];
  TMatchCode c;
  c.CodeBytes = step.CodeBytes;
  c.Literals = step.Literals;
  c.Length = e.LengthBase + (w & e.LengthMask0);
  c.Offset = e.OffsetBase + ((w >> 8) & e.OffsetMask8) + ((w >> 16) & e.OffsetMask16);
  return c;
}

// The size the header declares; throws when the header is cut short.
size_t DeclaredSize(std::span<const uint8_t> source) {
  const std::optional<TRefPackHeader> header = ParseRefPackHeader(source);
  if (!header) Corrupt("header cut short", source.size());
  return header->DeclaredSize;
}

// Room the decoder needs for a declared size: the codes may produce up to
// the slack beyond it before they are refused, and wide copies may write a
// chunk beyond that.
size_t Room(size_t declared) {
  return declared + kRefPackSlack + kCopyMargin;
}

// The decoder proper. dst has room for Room(declared) bytes; returns the
// number of bytes decoded, which equals the declared size.
size_t Decode(std::span<const uint8_t> source, size_t declared, uint8_t* const dst) {
  const size_t inSize = source.size();
  size_t in = ParseRefPackHeader(source)->Bytes;  // checked by DeclaredSize
  if (in > inSize) Corrupt("header cut short", inSize);

  const size_t capacity = declared + kRefPackSlack;
  size_t produced = 0;
  const uint8_t* const src = source.data();

  // Literal run of 4 to 112 bytes; the code byte b0 is at in.
  auto literalRun = [&](uint8_t b0) {
    const size_t code = in, literals = ((b0 & 0x1F) + 1) * 4;
    ++in;
    if (inSize - in < literals) Corrupt("literals past the end of the input", code);
    if (capacity - produced < literals) Corrupt("output past the declared size", code);
    if (inSize - in >= literals + kChunk)
      ChunkCopy(dst + produced, src + in, literals);
    else
      std::memcpy(dst + produced, src + in, literals);
    in += literals;
    produced += literals;
  };
  // Literals and copy of a match code whose literals are in the input.
  auto literalsAndCopy = [&](const TMatchCode& c, size_t code) {
    in += c.Literals;
    produced += c.Literals;
    if (c.Offset > produced) Corrupt("copy before the start of the output", code);
    if (c.Offset >= kChunk && c.Length <= kChunk)
      Copy16(dst + produced, dst + produced - c.Offset);  // the common short match
    else
      CopyMatch(dst + produced, c.Offset, c.Length);
    produced += c.Length;
  };

  // The bulk of the stream: while 8 input bytes remain, a code (at most 4
  // bytes) and the 4 bytes after it lie inside the input, so these reads need
  // no check, and the 0-3 literals move as 4 bytes.
  while (inSize - in >= 8) {
    const size_t code = in;
    const uint8_t b0 = src[in];
    if (b0 >= 0xE0) {
      if (b0 >= 0xFC) break;  // end code
      literalRun(b0);
      continue;
    }
    const TMatchCode c = ReadMatchCode(src + in);
    in += c.CodeBytes;
    if (capacity - produced < c.Literals + c.Length) Corrupt("output past the declared size", code);
    std::memcpy(dst + produced, src + in, 4);
    literalsAndCopy(c, code);
  }
  // The last bytes, every read checked. A code cut short is read as if zeros
  // followed, then refused by its own length.
  while (in < inSize && src[in] < 0xFC) {
    const size_t code = in;
    const uint8_t b0 = src[in];
    if (b0 >= 0xE0) {
      literalRun(b0);
      continue;
    }
    uint8_t padded[4] = {};
    std::memcpy(padded, src + in, std::min<size_t>(4, inSize - in));
    const TMatchCode c = ReadMatchCode(padded);
    if (inSize - in < c.CodeBytes) Corrupt("code cut short", code);
    in += c.CodeBytes;
    if (inSize - in < c.Literals) Corrupt("literals past the end of the input", code);
    if (capacity - produced < c.Literals + c.Length) Corrupt("output past the declared size", code);
    std::memcpy(dst + produced, src + in, c.Literals);
    literalsAndCopy(c, code);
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
  return produced;
}

}  // namespace

std::vector<uint8_t> DecompressBuffer(std::span<const uint8_t> source) {
  const size_t declared = DeclaredSize(source);
  std::vector<uint8_t> out(Room(declared));
  out.resize(Decode(source, declared, out.data()));
  return out;
}

std::span<const uint8_t> DecompressBuffer(std::span<const uint8_t> source, TDecodeBuffer& buffer) {
  buffer.size_ = 0;
  const size_t declared = DeclaredSize(source);
  const size_t room = Room(declared);
  if (buffer.capacity_ < room) {
    buffer.data_.reset();  // the old room goes before the new one is taken
    buffer.capacity_ = 0;
    // Default-initialised: pages are touched by the decoder, not by a fill.
    buffer.data_.reset(new uint8_t[room]);
    buffer.capacity_ = room;
  }
  buffer.size_ = Decode(source, declared, buffer.data_.get());
  return buffer.Bytes();
}

}  // namespace kelofs
