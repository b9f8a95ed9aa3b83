#include <algorithm>
#include <cstring>

#include "codec/refpack.h"
#include "platform/error.h"

namespace kelofs {

namespace {

constexpr int32_t kWindow = 0x20000;  // farthest copy offset + 1, and chain ring size
constexpr int32_t kRingMask = kWindow - 1;
constexpr size_t kMaxMatch = 1028;
constexpr int kMaxCandidates = 50;

class TWriter {
 public:
  explicit TWriter(std::span<uint8_t> dest) : dest_(dest) {}
  void Byte(uint8_t b) { dest_[at_++] = b; }
  void Bytes(const uint8_t* p, size_t n) {
    if (n == 0) return;
    std::memcpy(dest_.data() + at_, p, n);
    at_ += n;
  }
  size_t Written() const { return at_; }

 private:
  std::span<uint8_t> dest_;
  size_t at_ = 0;
};

// Writes literal runs while at least 4 bytes are pending before end.
void WriteLiteralRuns(TWriter& out, const uint8_t* in, size_t& pending, size_t end) {
  while (end - pending >= 4) {
    const size_t run = std::min<size_t>(27, (end - pending) / 4 - 1) * 4 + 4;
    out.Byte(static_cast<uint8_t>(0xE0 + (run / 4 - 1)));
    out.Bytes(in + pending, run);
    pending += run;
  }
}

void WriteMatch(TWriter& out, size_t length, size_t offset, size_t literals) {
  const size_t off = offset - 1;
  if (length <= 10 && offset <= 1024) {
    out.Byte(static_cast<uint8_t>((off >> 8) << 5 | (length - 3) << 2 | literals));
    out.Byte(static_cast<uint8_t>(off & 0xFF));
  } else if (length <= 67 && offset <= 16384) {
    out.Byte(static_cast<uint8_t>(0x80 | (length - 4)));
    out.Byte(static_cast<uint8_t>(literals << 6 | off >> 8));
    out.Byte(static_cast<uint8_t>(off & 0xFF));
  } else {
    out.Byte(static_cast<uint8_t>(0xC0 | (off >> 16) << 4 | ((length - 5) >> 8) << 2 | literals));
    out.Byte(static_cast<uint8_t>((off >> 8) & 0xFF));
    out.Byte(static_cast<uint8_t>(off & 0xFF));
    out.Byte(static_cast<uint8_t>((length - 5) & 0xFF));
  }
}

}  // namespace

size_t CompressBound(size_t n) { return std::max(n + kRefPackSlack, n + n / 112 + 7); }

size_t CompressBuffer(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  const size_t n = source.size();
  if (n > kRefPackMaxInput)
    throw TError("Cannot compress " + std::to_string(n) +
                 " bytes: compressed data holds at most " + std::to_string(kRefPackMaxInput) +
                 " bytes");
  if (dest.size() < CompressBound(n))
    throw TError("Compression buffer too small: " + std::to_string(dest.size()) + " bytes for " +
                 std::to_string(n));
  const uint8_t* in = source.data();
  TWriter out(dest);
  out.Byte(0x10);
  out.Byte(0xFB);
  out.Byte(static_cast<uint8_t>(n >> 16));
  out.Byte(static_cast<uint8_t>(n >> 8));
  out.Byte(static_cast<uint8_t>(n));

  std::vector<int32_t> head(65536, -1);
  std::vector<int32_t> chain(kWindow, -1);
  size_t pending = 0;

  for (size_t i = 0; i + 1 < n; ++i) {
    const int32_t pos = static_cast<int32_t>(i);
    const uint32_t key = uint32_t{in[i]} << 8 | in[i + 1];
    const int32_t oldHead = head[key];
    chain[pos & kRingMask] = oldHead;
    head[key] = pos;
    if (i < pending) continue;  // inside a match already written

    const size_t limit = std::min(kMaxMatch, n - i);
    size_t bestLength = 0, bestOffset = 0;
    int32_t candidate = oldHead;
    for (int tries = 0; tries < kMaxCandidates && candidate >= 0 && pos - candidate < kWindow;
         ++tries) {
      size_t length = 2;
      while (length < limit && in[candidate + length] == in[i + length]) ++length;
      if (length > bestLength) {
        bestLength = length;
        bestOffset = i - candidate;
      }
      candidate = chain[candidate & kRingMask];
    }
    if (bestLength <= 2 || (bestLength == 3 && bestOffset > 1024) ||
        (bestLength == 4 && bestOffset > 16384))
      continue;

    WriteLiteralRuns(out, in, pending, i);
    const size_t literals = i - pending;
    WriteMatch(out, bestLength, bestOffset, literals);
    out.Bytes(in + pending, literals);
    pending = i + bestLength;
  }

  WriteLiteralRuns(out, in, pending, n);
  const size_t rest = n - pending;
  out.Byte(static_cast<uint8_t>(0xFC + rest));
  out.Bytes(in + pending, rest);
  return out.Written();
}

std::vector<uint8_t> CompressBuffer(std::span<const uint8_t> source) {
  if (source.size() > kRefPackMaxInput) CompressBuffer(source, std::span<uint8_t>());
  std::vector<uint8_t> dest(CompressBound(source.size()));
  dest.resize(CompressBuffer(source, dest));
  return dest;
}

}  // namespace kelofs
