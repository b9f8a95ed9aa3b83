#include <cstring>

#include "codec/refpack.h"
#include "platform/error.h"

namespace kelofs {

namespace {

[[noreturn]] void Corrupt(const std::string& what, size_t offset) {
  throw TError("Corrupt compressed data: " + what + " at offset " + std::to_string(offset));
}

}  // namespace

std::vector<uint8_t> DecompressBuffer(std::span<const uint8_t> source) {
  const size_t inSize = source.size();
  if (inSize < 5) Corrupt("header cut short", inSize);
  const size_t declared = size_t{source[2]} << 16 | size_t{source[3]} << 8 | source[4];
  size_t in = (source[0] & 1) ? 8 : 5;
  if (in > inSize) Corrupt("header cut short", inSize);

  const size_t capacity = declared + kRefPackSlack;
  std::vector<uint8_t> out(capacity);
  uint8_t* dst = out.data();
  size_t produced = 0;
  const uint8_t* src = source.data();

  while (in < inSize && src[in] < 0xFC) {
    const size_t code = in;
    const uint8_t b0 = src[in];
    size_t codeBytes, literals, length = 0, offset = 0;
    if (b0 < 0x80) {
      codeBytes = 2;
    } else if (b0 < 0xC0) {
      codeBytes = 3;
    } else if (b0 < 0xE0) {
      codeBytes = 4;
    } else {
      codeBytes = 1;
    }
    if (inSize - in < codeBytes) Corrupt("code cut short", code);
    if (b0 < 0x80) {
      const uint8_t b1 = src[in + 1];
      literals = b0 & 3;
      length = ((b0 >> 2) & 7) + 3;
      offset = ((b0 >> 5) & 3) * 256 + b1 + 1;
    } else if (b0 < 0xC0) {
      const uint8_t b1 = src[in + 1], b2 = src[in + 2];
      literals = b1 >> 6;
      length = (b0 & 0x3F) + 4;
      offset = (b1 & 0x3F) * 256 + b2 + 1;
    } else if (b0 < 0xE0) {
      const uint8_t b1 = src[in + 1], b2 = src[in + 2], b3 = src[in + 3];
      literals = b0 & 3;
      length = ((b0 >> 2) & 3) * 256 + b3 + 5;
      offset = ((b0 >> 4) & 1) * 65536 + b1 * 256 + b2 + 1;
    } else {
      literals = ((b0 & 0x1F) + 1) * 4;
    }
    in += codeBytes;
    if (inSize - in < literals) Corrupt("literals past the end of the input", code);
    if (capacity - produced < literals + length) Corrupt("output past the declared size", code);
    std::memcpy(dst + produced, src + in, literals);
    in += literals;
    produced += literals;
    if (length) {
      if (offset > produced) Corrupt("copy before the start of the output", code);
      // Byte by byte in increasing order: an offset below the length repeats.
      uint8_t* to = dst + produced;
      const uint8_t* from = to - offset;
      for (size_t k = 0; k < length; ++k) to[k] = from[k];
      produced += length;
    }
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
