// FSH containers with pictures, laid out byte by byte for tests: header,
// directory, then each entry's blocks, every block padded to 16 bytes, the
// last block of an entry with distance 0.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/unit/test_support.h"

namespace kelofs::test {

struct TFshBlockSpec {
  uint8_t Code = 0;
  Bytes Payload;  // after the 4-byte block header
};

using TFshEntrySpec = std::pair<std::string, std::vector<TFshBlockSpec>>;

// An image or palette block: width, height, centre x and y, x position, y
// position with the mipmap count in its top 4 bits, then the data.
inline TFshBlockSpec PictureBlock(uint8_t code, uint16_t width, uint16_t height, const Bytes& data,
                                  unsigned mipmaps = 0) {
  TByteBuilder b;
  b.U16le(width).U16le(height).U16le(0).U16le(0).U16le(0).U16le(
      static_cast<uint16_t>(mipmaps << 12));
  b.Raw(data);
  return {code, b.Get()};
}

inline TFshBlockSpec HashBlock(const std::string& text) {
  return {0x6F,
          TByteBuilder().U32le(static_cast<uint32_t>(text.size() + 1)).Text(text).U8(0).Get()};
}

inline Bytes FshFile(const std::vector<TFshEntrySpec>& entries) {
  auto padded = [](size_t n) { return (n + 15) / 16 * 16; };
  TByteBuilder b;
  size_t offset = padded(16 + 8 * entries.size());
  std::vector<size_t> offsets;
  for (const auto& [tag, blocks] : entries) {
    offsets.push_back(offset);
    for (const TFshBlockSpec& block : blocks)
      offset += padded(4 + block.Payload.size());
  }
  b.Text("SHPI").U32le(static_cast<uint32_t>(offset)).U32le(static_cast<uint32_t>(entries.size()));
  b.Text("G264");
  for (size_t i = 0; i < entries.size(); ++i)
    b.Text(entries[i].first).U32le(static_cast<uint32_t>(offsets[i]));
  b.Zeros(padded(b.Size()) - b.Size());
  for (const auto& [tag, blocks] : entries) {
    for (size_t k = 0; k < blocks.size(); ++k) {
      const size_t size = padded(4 + blocks[k].Payload.size());
      const uint32_t distance = k + 1 < blocks.size() ? static_cast<uint32_t>(size) : 0;
      b.U32le(distance << 8 | blocks[k].Code).Raw(blocks[k].Payload);
      b.Zeros(size - 4 - blocks[k].Payload.size());
    }
  }
  return b.Get();
}

}  // namespace kelofs::test
