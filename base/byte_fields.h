// Fixed-width integer fields in little- or big-endian byte order, read from
// and written to byte buffers. Every read is checked against the end of its
// span before a byte is touched (lengths compared by subtraction, so no
// offset can overflow): the plain forms throw TError, the Try forms return
// false and change nothing. Nothing reads outside its span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelofs {

enum class TByteOrder { Little, Big };

// The width-byte field (1 to 8) at offset at of bytes. Throws TError
// "<what>: a <width>-byte field at offset <at> lies beyond the <size> bytes
// read" when it does not lie within bytes.
uint64_t ReadUint(std::span<const uint8_t> bytes, size_t at, size_t width, TByteOrder order,
                  std::string_view what = "data");
uint32_t ReadU32le(std::span<const uint8_t> bytes, size_t at = 0);
uint32_t ReadU32be(std::span<const uint8_t> bytes, size_t at = 0);

// Reads fields one after another from the start of a span.
class TByteReader {
 public:
  // what names the data in the error text.
  explicit TByteReader(std::span<const uint8_t> bytes, std::string_view what = "data")
      : bytes_(bytes), what_(what) {}

  size_t Position() const { return pos_; }
  size_t Remaining() const { return bytes_.size() - pos_; }

  // False, with value and position unchanged, when fewer than width bytes
  // remain.
  bool TryUint(size_t width, TByteOrder order, uint64_t& value);
  bool TryU32be(uint32_t& value);
  bool TryU32le(uint32_t& value);
  // Bytes up to a zero byte, which is consumed; false (nothing consumed)
  // when no zero byte follows.
  bool TryCString(std::string& value);

  // The same reads, throwing TError (see ReadUint) when too few bytes remain.
  uint64_t Uint(size_t width, TByteOrder order);
  uint8_t U8() { return static_cast<uint8_t>(Uint(1, TByteOrder::Little)); }
  uint16_t U16le() { return static_cast<uint16_t>(Uint(2, TByteOrder::Little)); }
  uint32_t U32le() { return static_cast<uint32_t>(Uint(4, TByteOrder::Little)); }
  uint32_t U32be() { return static_cast<uint32_t>(Uint(4, TByteOrder::Big)); }
  uint64_t U64le() { return Uint(8, TByteOrder::Little); }
  // The next n bytes as they are.
  std::span<const uint8_t> Take(size_t n);

 private:
  std::span<const uint8_t> bytes_;
  std::string_view what_;
  size_t pos_ = 0;
};

// Appends value as a width-byte field (1 to 8; higher bytes are dropped).
void AppendUint(std::vector<uint8_t>& bytes, uint64_t value, size_t width, TByteOrder order);
inline void AppendU32le(std::vector<uint8_t>& bytes, uint32_t value) {
  AppendUint(bytes, value, 4, TByteOrder::Little);
}
inline void AppendU32be(std::vector<uint8_t>& bytes, uint32_t value) {
  AppendUint(bytes, value, 4, TByteOrder::Big);
}

// Appends fields one after another to a buffer it owns.
class TByteWriter {
 public:
  void Uint(uint64_t value, size_t width, TByteOrder order) {
    AppendUint(bytes_, value, width, order);
  }
  void U8(uint8_t value) { Uint(value, 1, TByteOrder::Little); }
  void U16le(uint16_t value) { Uint(value, 2, TByteOrder::Little); }
  void U32le(uint32_t value) { Uint(value, 4, TByteOrder::Little); }
  void U32be(uint32_t value) { Uint(value, 4, TByteOrder::Big); }
  void U64le(uint64_t value) { Uint(value, 8, TByteOrder::Little); }
  void Raw(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace kelofs
