// RefPack decoder on arbitrary bytes: whatever decodes must re-encode and
// decode to the same bytes.
#include <cstdlib>

#include "codec/refpack.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Headers that declare more than 1 MiB only make each run allocate and
  // clear more memory; the decoder's paths are the same for small sizes.
  if (size >= 5 && (size_t{data[2]} << 16 | size_t{data[3]} << 8 | data[4]) > (1u << 20)) return 0;
  std::vector<uint8_t> plain;
  try {
    plain = kelofs::DecompressBuffer({data, size});
  } catch (const kelofs::TError&) {
    return 0;
  }
  std::vector<uint8_t> again = kelofs::DecompressBuffer(kelofs::CompressBuffer(plain));
  if (again != plain) std::abort();
  return 0;
}
