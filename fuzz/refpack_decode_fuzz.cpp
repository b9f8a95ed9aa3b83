// RefPack decoder on arbitrary bytes: whatever decodes must re-encode and
// decode to the same bytes. A buffer kept across inputs must give the same
// result or refusal as a fresh one, whatever earlier inputs left in it.
#include <algorithm>
#include <cstdlib>

#include "codec/refpack.h"
#include "platform/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Headers that declare more than 1 MiB only make each run allocate and
  // clear more memory; the decoder's paths are the same for small sizes.
  if (size >= 5 && (size_t{data[2]} << 16 | size_t{data[3]} << 8 | data[4]) > (1u << 20)) return 0;
  static kelofs::TDecodeBuffer kept;
  bool refusedInKept = false;
  try {
    kelofs::DecompressBuffer({data, size}, kept);
  } catch (const kelofs::TError&) {
    refusedInKept = true;
  }
  std::vector<uint8_t> plain;
  try {
    plain = kelofs::DecompressBuffer({data, size});
  } catch (const kelofs::TError&) {
    if (!refusedInKept) std::abort();
    return 0;
  }
  if (refusedInKept ||
      !std::equal(plain.begin(), plain.end(), kept.Bytes().begin(), kept.Bytes().end()))
    std::abort();
  std::vector<uint8_t> again = kelofs::DecompressBuffer(kelofs::CompressBuffer(plain));
  if (again != plain) std::abort();
  return 0;
}
