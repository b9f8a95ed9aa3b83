// What both RefPack encoders share. Internal to codec/; the byte comparisons
// are inline, so the hot loops of either encoder keep them inlined.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelofs::refpack {

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// What either encoder refuses before it writes: an input the 24-bit size
// cannot describe (TError "Cannot compress ..."), an output buffer below
// CompressBound (TError "Compression buffer too small ...").
void CheckCompressArguments(size_t sourceSize, size_t destSize);

// Number of equal bytes of a and b from `from` on, at most limit in all;
// both must hold limit bytes.
inline size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t from, size_t limit) {
  size_t length = from;
  if constexpr (std::endian::native == std::endian::little) {
    while (limit - length >= 8) {
      const uint64_t diff = Load64(a + length) ^ Load64(b + length);
      if (diff) return length + static_cast<size_t>(std::countr_zero(diff)) / 8;
      length += 8;
    }
  }
  while (length < limit && a[length] == b[length])
    ++length;
  return length;
}

}  // namespace kelofs::refpack
