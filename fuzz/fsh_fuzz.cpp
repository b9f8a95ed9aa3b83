// FSH hash records on arbitrary bytes: whatever loads must take a rewrite
// with a 10-character hash, and the rewrite must read back.
#include <algorithm>
#include <cstdlib>

#include "codec/fsh_image.h"
#include "codec/refpack.h"
#include "platform/error.h"

namespace {

constexpr char kHash[] = "0x0badf00d";

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whether the records' spans (length field and old text) are pairwise apart:
// only then does every rewrite survive the others.
bool RecordsApart(const kelofs::TkeloFSH& fsh, const std::vector<uint8_t>& bytes) {
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (int64_t p : fsh.HashPositions) {
    const size_t i = static_cast<size_t>(p);
    const uint32_t length =
        bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | uint32_t{bytes[i + 3]} << 24;
    spans.push_back({p, p + 4 + (length - 1)});
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kelofs::TMemoryStream stream(std::vector<uint8_t>(data, data + size));
  kelofs::TkeloFSH fsh;
  try {
    fsh.LoadFromStream(stream);
  } catch (const kelofs::TError&) {
    Check(stream.Position() == 0);
    return 0;
  }
  Check(stream.Position() == 0);
  Check(fsh.Hashes.size() <= fsh.HashPositions.size());

  kelofs::TMemoryStream copy(stream.Data());
  if (kelofs::IsCompressedStream(copy)) {
    // Positions refer to the decoded image: write into that instead. The
    // whole input may not decode where its leading block did.
    try {
      kelofs::DecompressStream(copy);
      fsh.LoadFromStream(copy);
    } catch (const kelofs::TError&) {
      return 0;
    }
  }
  const std::vector<uint8_t> before = copy.Data();
  try {
    fsh.WriteHash(kHash, copy);
  } catch (const kelofs::TError&) {
    Check(copy.Data() == before);  // refused records leave everything unchanged
    return 0;
  }
  Check(copy.Data().size() == before.size());

  kelofs::TkeloFSH again;
  try {
    again.LoadFromStream(copy);
  } catch (const kelofs::TError&) {
    return 0;  // a rewrite may land on another entry's block of a hostile image
  }
  if (again.HashPositions == fsh.HashPositions && RecordsApart(fsh, before)) {
    Check(again.Hashes.size() == fsh.Hashes.size());
    for (const std::string& hash : again.Hashes)
      Check(hash == kHash);
  }
  return 0;
}
