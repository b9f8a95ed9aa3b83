// The greedy parse over pair chains, made fast without changing one output
// byte.
//
// The parse is defined on chains of positions that share their first two
// bytes: at each searched position the nearest 50 such positions within the
// window are candidates, the longest match wins and the nearest wins a tie.
// Walking 50 pair candidates everywhere is what makes that slow, so the
// search instead walks a chain of positions that share a hash of their first
// four bytes, and only accepts a position whose four bytes really match and
// whose rank in its pair chain (counted with a per-pair ordinal) is within the
// 50. That visits exactly the pair candidates that could give a match of 4 or
// more, nearest first. When none exists, the nearest pair candidate with a
// 3-byte match within 1,024 bytes is the answer, found on the pair chain. A
// hash chain crowded with other 4-byte sequences (or the last bytes of the
// input) falls back to the plain pair walk, so every search stays bounded.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "codec/refpack.h"
#include "platform/error.h"

namespace kelofs {

namespace {

constexpr int32_t kWindow = 0x20000;  // chain ring size; offsets stay below it
constexpr int32_t kRingMask = kWindow - 1;
constexpr size_t kMaxMatch = 1028;
constexpr uint32_t kMaxCandidates = 50;
constexpr int kHashBits = 16;
// Entries of other 4-byte sequences tolerated on a hash chain per search
// before the search falls back to the pair walk.
constexpr int kMaxForeign = 16;

// Discard rules: short matches are only worth a code when near.
constexpr size_t kMaxOffsetLength3 = 1024;
constexpr size_t kMaxOffsetLength4 = 16384;

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t Hash4(const uint8_t* p) {
  return (Load32(p) * 2654435761u) >> (32 - kHashBits);
}

// Number of equal bytes of a and b from `from` on, at most limit in all.
size_t MatchLength(const uint8_t* a, const uint8_t* b, size_t from, size_t limit) {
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

struct TMatch {
  size_t Length = 0;
  size_t Offset = 0;
};

// The chain tables, kept per thread and reused from call to call: most
// files are small, and allocating and clearing 2.3 MiB for each of them cost
// more than compressing them. Ring entries are written for a position before
// any search can read them, so the rings are never cleared; the head tables
// must read "empty" at the start of every call.
struct TChainTables {
  std::unique_ptr<int32_t[]> PairHead{new int32_t[65536]};
  std::unique_ptr<uint32_t[]> PairCount{new uint32_t[65536]};
  std::unique_ptr<int32_t[]> PairChain{new int32_t[kWindow]};
  std::unique_ptr<uint32_t[]> PairOrdinal{new uint32_t[kWindow]};
  std::unique_ptr<int32_t[]> HashHead{new int32_t[size_t{1} << kHashBits]};
  std::unique_ptr<int32_t[]> HashChain{new int32_t[kWindow]};
  // False while a call may have left head entries set (also after a throw).
  bool Clean = false;

  void ClearAll() {
    std::fill_n(PairHead.get(), 65536, -1);
    std::fill_n(PairCount.get(), 65536, 0u);
    std::fill_n(HashHead.get(), size_t{1} << kHashBits, -1);
    Clean = true;
  }
};

TChainTables& ThreadTables() {
  thread_local TChainTables tables;
  return tables;
}

// The chains of one encoder call, over the thread's tables. The heads are
// made empty on entry if the last call did not leave them so, and on exit
// only the entries this input touched are reset, which is far cheaper than a
// full clear for small inputs.
class TMatchFinder {
 public:
  TMatchFinder(const uint8_t* in, size_t n)
      : in_(in),
        n_(n),
        tables_(ThreadTables()),
        pairHead_(tables_.PairHead.get()),
        pairCount_(tables_.PairCount.get()),
        pairChain_(tables_.PairChain.get()),
        pairOrdinal_(tables_.PairOrdinal.get()),
        hashHead_(tables_.HashHead.get()),
        hashChain_(tables_.HashChain.get()) {
    if (!tables_.Clean) tables_.ClearAll();
    tables_.Clean = false;
  }

  TMatchFinder(const TMatchFinder&) = delete;
  TMatchFinder& operator=(const TMatchFinder&) = delete;

  // Runs only on a normal exit: an exception leaves Clean false, and the
  // next call clears everything.
  void Release() {
    // Inputs larger than the tables cost less to clear in full.
    if (n_ > 65536) {
      tables_.ClearAll();
      return;
    }
    for (size_t i = 0; i + 1 < n_; ++i) {
      const uint32_t pair = uint32_t{in_[i]} << 8 | in_[i + 1];
      pairHead_[pair] = -1;
      pairCount_[pair] = 0;
      if (n_ - i >= 4) hashHead_[Hash4(in_ + i)] = -1;
    }
    tables_.Clean = true;
  }

  // Enters position i (which has a following byte) into its chains.
  void Insert(int32_t i) {
    const uint32_t pair = uint32_t{in_[i]} << 8 | in_[i + 1];
    pairChain_[i & kRingMask] = pairHead_[pair];
    pairHead_[pair] = i;
    pairOrdinal_[i & kRingMask] = pairCount_[pair]++;
    if (n_ - static_cast<size_t>(i) >= 4) {
      const uint32_t h = Hash4(in_ + i);
      hashChain_[i & kRingMask] = hashHead_[h];
      hashHead_[h] = i;
    }
  }

  // The match the greedy parse takes at i, which must have been inserted.
  TMatch Find(int32_t i) const {
    if (n_ - static_cast<size_t>(i) < 4) return PairWalk(i);
    const size_t limit = std::min(kMaxMatch, n_ - static_cast<size_t>(i));
    const uint8_t* here = in_ + i;
    const uint32_t head4 = Load32(here);
    const uint32_t ordinal = pairOrdinal_[i & kRingMask];
    TMatch best;
    int foreign = 0;
    for (int32_t candidate = hashChain_[i & kRingMask]; candidate >= 0 && i - candidate < kWindow;
         candidate = hashChain_[candidate & kRingMask]) {
      const uint8_t* there = in_ + candidate;
      if (Load32(there) != head4) {
        if (++foreign > kMaxForeign) return PairWalk(i);
        continue;
      }
      if (ordinal - pairOrdinal_[candidate & kRingMask] > kMaxCandidates) break;
      // A candidate can only win if it also matches at the best length.
      if (best.Length && there[best.Length] != here[best.Length]) continue;
      const size_t length = MatchLength(there, here, 4, limit);
      if (length > best.Length) {
        best = {length, static_cast<size_t>(i - candidate)};
        if (length == limit) break;
      }
    }
    if (best.Length) return best;
    return NearestThree(i);
  }

 private:
  // The greedy parse as defined: the nearest 50 pair candidates in the window.
  TMatch PairWalk(int32_t i) const {
    const size_t limit = std::min(kMaxMatch, n_ - static_cast<size_t>(i));
    TMatch best;
    int32_t candidate = pairChain_[i & kRingMask];
    for (uint32_t tries = 0; tries < kMaxCandidates && candidate >= 0 && i - candidate < kWindow;
         ++tries, candidate = pairChain_[candidate & kRingMask]) {
      if (best.Length >= 2 && best.Length < limit &&
          in_[candidate + best.Length] != in_[i + best.Length])
        continue;
      const size_t length = MatchLength(in_ + candidate, in_ + i, 2, limit);
      if (length > best.Length) {
        best = {length, static_cast<size_t>(i - candidate)};
        if (length == limit) break;
      }
    }
    return best;
  }

  // No candidate matches 4 bytes: a 3-byte match counts only within 1,024
  // bytes, and the nearest one wins.
  TMatch NearestThree(int32_t i) const {
    int32_t candidate = pairChain_[i & kRingMask];
    for (uint32_t tries = 0; tries < kMaxCandidates && candidate >= 0 &&
                             static_cast<size_t>(i - candidate) <= kMaxOffsetLength3;
         ++tries, candidate = pairChain_[candidate & kRingMask]) {
      if (in_[candidate + 2] == in_[i + 2]) return {3, static_cast<size_t>(i - candidate)};
    }
    return {};
  }

  const uint8_t* in_;
  size_t n_;
  TChainTables& tables_;
  int32_t* pairHead_;
  uint32_t* pairCount_;
  int32_t* pairChain_;
  uint32_t* pairOrdinal_;
  int32_t* hashHead_;
  int32_t* hashChain_;
};

}  // namespace

size_t CompressBound(size_t n) {
  return std::max(n + kRefPackSlack, n + n / 112 + 7);
}

size_t CompressBuffer(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  const size_t n = source.size();
  if (n > kRefPackMaxInput)
    throw TError("Cannot compress " + std::to_string(n) + " bytes: compressed data holds at most " +
                 std::to_string(kRefPackMaxInput) + " bytes");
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

  size_t pending = 0;
  if (n >= 2) {
    TMatchFinder finder(in, n);
    for (size_t i = 0; i + 1 < n; ++i) {
      const int32_t pos = static_cast<int32_t>(i);
      finder.Insert(pos);
      if (i < pending) continue;  // inside a match already written

      const TMatch match = finder.Find(pos);
      if (match.Length <= 2 || (match.Length == 3 && match.Offset > kMaxOffsetLength3) ||
          (match.Length == 4 && match.Offset > kMaxOffsetLength4))
        continue;

      WriteLiteralRuns(out, in, pending, i);
      const size_t literals = i - pending;
      WriteMatch(out, match.Length, match.Offset, literals);
      out.Bytes(in + pending, literals);
      pending = i + match.Length;
    }
    finder.Release();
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
