/*
 * Bounds-checked reading and writing of fixed-width integers. ReadUint and TByteReader both run
 * CheckWidth, then Fits, then Decode, so a bad width throws even on an empty span. TByteReader
 * keeps one cursor, pos_, that moves only after a read succeeds; its throwing forms wrap the Try
 * forms and report through Beyond. AppendUint uses the same shift rule as Decode, so what it
 * writes reads back.
 */
#include "base/byte_fields.h"

#include <algorithm>

#include "base/error.h"

namespace kelofs {

namespace {

bool Fits(std::span<const uint8_t> bytes, size_t at, size_t width) {
  // Subtracting instead of adding keeps huge offsets from wrapping: at = SIZE_MAX - 2 fails at <=
  // size, and at equal to size leaves 0 bytes, so any width above zero fails.
  return at <= bytes.size() && bytes.size() - at >= width;
}

// The caller has checked that the field lies within bytes.
uint64_t Decode(std::span<const uint8_t> bytes, size_t at, size_t width, TByteOrder order) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // Byte i carries weight 8*i in little order and 8*(width-1-i) in big: bytes 01 02 at width 2
    // give 0x0201 little and 0x0102 big.
    const size_t shift = order == TByteOrder::Little ? i : width - 1 - i;
    value |= uint64_t{bytes[at + i]} << (8 * shift);
  }
  return value;
}

[[noreturn]] void Beyond(std::string_view what, size_t at, size_t width, size_t size) {
  throw TError(std::string(what) + ": a " + std::to_string(width) + "-byte field at offset " +
               std::to_string(at) + " lies beyond the " + std::to_string(size) + " bytes read");
}

void CheckWidth(size_t width) {
  // Widths above 8 would shift past 64 bits in Decode and AppendUint.
  if (width == 0 || width > 8) throw TError("a field of " + std::to_string(width) + " bytes");
}

}  // namespace

uint64_t ReadUint(std::span<const uint8_t> bytes, size_t at, size_t width, TByteOrder order,
                  std::string_view what) {
  CheckWidth(width);
  if (!Fits(bytes, at, width)) Beyond(what, at, width, bytes.size());
  return Decode(bytes, at, width, order);
}

uint32_t ReadU32le(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(ReadUint(bytes, at, 4, TByteOrder::Little));
}

uint32_t ReadU32be(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(ReadUint(bytes, at, 4, TByteOrder::Big));
}

bool TByteReader::TryUint(size_t width, TByteOrder order, uint64_t& value) {
  CheckWidth(width);
  if (!Fits(bytes_, pos_, width)) return false;
  value = Decode(bytes_, pos_, width, order);
  pos_ += width;
  return true;
}

bool TByteReader::TryU32be(uint32_t& value) {
  uint64_t wide = 0;
  if (!TryUint(4, TByteOrder::Big, wide)) return false;
  value = static_cast<uint32_t>(wide);
  return true;
}

bool TByteReader::TryU32le(uint32_t& value) {
  uint64_t wide = 0;
  if (!TryUint(4, TByteOrder::Little, wide)) return false;
  value = static_cast<uint32_t>(wide);
  return true;
}

bool TByteReader::TryCString(std::string& value) {
  const auto rest = bytes_.subspan(pos_);
  const auto end = std::find(rest.begin(), rest.end(), uint8_t{0});
  if (end == rest.end()) return false;
  value.assign(rest.begin(), end);
  // The + 1 consumes the zero terminator as well as the name.
  pos_ += value.size() + 1;
  return true;
}

uint64_t TByteReader::Uint(size_t width, TByteOrder order) {
  uint64_t value = 0;
  if (!TryUint(width, order, value)) Beyond(what_, pos_, width, bytes_.size());
  return value;
}

std::span<const uint8_t> TByteReader::Take(size_t n) {
  if (!Fits(bytes_, pos_, n)) Beyond(what_, pos_, n, bytes_.size());
  const auto part = bytes_.subspan(pos_, n);
  pos_ += n;
  return part;
}

void AppendUint(std::vector<uint8_t>& bytes, uint64_t value, size_t width, TByteOrder order) {
  CheckWidth(width);
  for (size_t i = 0; i < width; ++i) {
    const size_t shift = order == TByteOrder::Little ? i : width - 1 - i;
    bytes.push_back(static_cast<uint8_t>(value >> (8 * shift)));
  }
}

}  // namespace kelofs
