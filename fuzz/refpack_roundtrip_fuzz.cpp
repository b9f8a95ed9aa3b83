// RefPack encoder on arbitrary bytes: the output fits the documented bound,
// carries the magic and the size, and decodes to the input.
#include <algorithm>
#include <cstdlib>

#include "codec/refpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> plain(data, size);
  const std::vector<uint8_t> packed = kelofs::CompressBuffer(plain);
  if (packed.size() > kelofs::CompressBound(size) || packed.size() < 6) std::abort();
  if (packed[0] != 0x10 || packed[1] != 0xFB) std::abort();
  if ((size_t{packed[2]} << 16 | size_t{packed[3]} << 8 | packed[4]) != size) std::abort();
  const std::vector<uint8_t> again = kelofs::DecompressBuffer(packed);
  if (again.size() != size || !std::equal(again.begin(), again.end(), plain.begin())) std::abort();
  return 0;
}
