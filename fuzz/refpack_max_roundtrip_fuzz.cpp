// The optimal-parse encoder on arbitrary bytes: the output is never longer
// than the all-literal stream, carries the magic and the size, and decodes to
// the input.
#include <algorithm>
#include <cstdlib>

#include "codec/refpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> plain(data, size);
  std::vector<uint8_t> packed(kelofs::CompressBound(size));
  packed.resize(kelofs::CompressBufferMax(plain, packed));
  const size_t allLiterals = 5 + size + (size / 4 + 27) / 28 + 1;
  if (packed.size() > allLiterals || packed.size() < 6) std::abort();
  if (packed[0] != 0x10 || packed[1] != 0xFB) std::abort();
  if ((size_t{packed[2]} << 16 | size_t{packed[3]} << 8 | packed[4]) != size) std::abort();
  const std::vector<uint8_t> again = kelofs::DecompressBuffer(packed);
  if (again.size() != size || !std::equal(again.begin(), again.end(), plain.begin())) std::abort();
  return 0;
}
