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
#include "codec/refpack_match.h"
#include "platform/error.h"

namespace kelofs {

namespace {

using refpack::Load32;
using refpack::Load64;
using refpack::MatchLength;

constexpr uint32_t kWindow = 0x20000;  // chain ring size; offsets stay below it
constexpr uint32_t kRingMask = kWindow - 1;
constexpr size_t kMaxMatch = 1028;
constexpr uint32_t kMaxCandidates = 50;
// Four buckets per window position: on input without matches most heads are
// then out of the window, and the search ends without touching the ring.
constexpr int kHashBits = 19;
// Positions between a head entry's prefetch and its use. Halfway there the
// head, loaded by then, is read, and the ring slot and bytes of the position
// it names are fetched too: on input without matches that first candidate is
// nearly always another 4-byte sequence, and its slot is what the search
// waits for.
constexpr size_t kPrefetchAhead = 24;
constexpr size_t kCandidateAhead = 12;
// Entries of other 4-byte sequences tolerated on a hash chain per search
// before the search falls back to the pair walk.
constexpr int kMaxForeign = 16;

// Discard rules: short matches are only worth a code when near.
constexpr size_t kMaxOffsetLength3 = 1024;
constexpr size_t kMaxOffsetLength4 = 16384;


uint32_t Hash4(const uint8_t* p) {
  return (Load32(p) * 2654435761u) >> (32 - kHashBits);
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

// Positions in the tables are stamps: the call's base plus the position.
// Every call gets a base at least a window beyond the last stamp of the call
// before, so whatever an earlier call left in the tables reads as out of the
// window and the tables never need clearing between calls; most files are
// small, and clearing megabytes for each of them would cost more than
// compressing them. Bases are multiples of the window, so a stamp and its
// position share their ring slot.
struct TPairHead {
  uint32_t Last;   // stamp of the latest position of the pair
  uint32_t Count;  // positions of the pair so far; only differences matter
};
struct TRingSlot {
  uint32_t HashPrev;     // previous stamp on the position's hash chain
  uint32_t PairOrdinal;  // the position's Count in its pair chain
};

struct TChainTables {
  std::unique_ptr<TPairHead[]> PairHeads{new TPairHead[65536]()};
  std::unique_ptr<uint32_t[]> HashHeads{new uint32_t[size_t{1} << kHashBits]()};
  std::unique_ptr<uint32_t[]> PairPrev{new uint32_t[kWindow]};
  std::unique_ptr<TRingSlot[]> Ring{new TRingSlot[kWindow]};
  uint64_t NextBase = kFirstBase;

  // The base for a call over n positions. When the stamps would run out, the
  // heads are cleared and counting starts again.
  uint32_t Claim(size_t n) {
    const uint64_t span = (n + kWindow - 1) / kWindow * kWindow + kWindow;
    if (NextBase + span > UINT32_MAX) {
      std::fill_n(PairHeads.get(), 65536, TPairHead{});
      std::fill_n(HashHeads.get(), size_t{1} << kHashBits, 0u);
      NextBase = kFirstBase;
    }
    const uint64_t base = NextBase;
    NextBase += span;
    return static_cast<uint32_t>(base);
  }

  // Zero reads as "none": the first base lies a window beyond it.
  static constexpr uint64_t kFirstBase = 2 * kWindow;
};

TChainTables& ThreadTables() {
  thread_local TChainTables tables;
  return tables;
}

// The chains of one encoder call, over the thread's tables.
class TMatchFinder {
 public:
  TMatchFinder(const uint8_t* in, size_t n)
      : in_(in),
        n_(n),
        pairHeads_(ThreadTables().PairHeads.get()),
        hashHeads_(ThreadTables().HashHeads.get()),
        pairPrev_(ThreadTables().PairPrev.get()),
        ring_(ThreadTables().Ring.get()),
        base_(ThreadTables().Claim(n)) {}

  TMatchFinder(const TMatchFinder&) = delete;
  TMatchFinder& operator=(const TMatchFinder&) = delete;

  // Asks for the head entries of a position a little ahead, so that their
  // cache misses overlap with the work on the positions before it. Inlined by
  // force: the compiler counts a prefetch as no effect, so a call of its own
  // would be deleted as a call that does nothing.
  [[gnu::always_inline]] void Prefetch(size_t i) const {
    if (n_ - i < 4) return;
    __builtin_prefetch(&pairHeads_[uint32_t{in_[i]} << 8 | in_[i + 1]], 1);
    __builtin_prefetch(&hashHeads_[Hash4(in_ + i)], 1);
  }

  // Fetches the slot and bytes of the position the head of i names now; a
  // later position of the same hash may take the head first, which only
  // wastes the fetch.
  [[gnu::always_inline]] void PrefetchCandidate(size_t i) const {
    if (n_ - i < 4) return;
    const uint32_t stamp = base_ + static_cast<uint32_t>(i);
    uint32_t candidate = hashHeads_[Hash4(in_ + i)];
    // Without a candidate the fetch names i itself, whose slot and bytes are
    // wanted soon anyway: a select, where a branch would be mispredicted
    // whenever the input has no pattern.
    const uint32_t inWindow = 0u - static_cast<uint32_t>(stamp - candidate < kWindow);
    candidate = stamp ^ ((candidate ^ stamp) & inWindow);
    __builtin_prefetch(&ring_[candidate & kRingMask]);
    __builtin_prefetch(in_ + (candidate - base_));
  }

  // Enters position i (which has a following byte) into its chains.
  void Insert(size_t i) {
    const uint32_t stamp = base_ + static_cast<uint32_t>(i);
    const size_t slot = stamp & kRingMask;
    TPairHead& pair = pairHeads_[uint32_t{in_[i]} << 8 | in_[i + 1]];
    pairPrev_[slot] = pair.Last;
    pair.Last = stamp;
    ring_[slot].PairOrdinal = pair.Count++;
    if (n_ - i >= 4) {
      uint32_t& head = hashHeads_[Hash4(in_ + i)];
      ring_[slot].HashPrev = head;
      head = stamp;
    }
  }

  // The match the greedy parse takes at i, which must have been inserted.
  TMatch Find(size_t i) const {
    if (n_ - i < 4) return PairWalk(i);
    const uint32_t stamp = base_ + static_cast<uint32_t>(i);
    const size_t limit = std::min(kMaxMatch, n_ - i);
    const uint8_t* here = in_ + i;
    const uint32_t head4 = Load32(here);
    const uint32_t ordinal = ring_[stamp & kRingMask].PairOrdinal;
    TMatch best;
    int foreign = 0;
    for (uint32_t candidate = ring_[stamp & kRingMask].HashPrev; stamp - candidate < kWindow;) {
      const uint8_t* there = in_ + (candidate - base_);
      const TRingSlot& slot = ring_[candidate & kRingMask];
      candidate = slot.HashPrev;
      // The next candidate's bytes and slot load while this one is compared.
      if (stamp - candidate < kWindow) {
        __builtin_prefetch(in_ + (candidate - base_));
        __builtin_prefetch(&ring_[candidate & kRingMask]);
      }
      if (Load32(there) != head4) {
        if (++foreign > kMaxForeign) return PairWalk(i);
        continue;
      }
      if (ordinal - slot.PairOrdinal > kMaxCandidates) break;
      // A candidate can only win if it also matches at the best length.
      if (best.Length && there[best.Length] != here[best.Length]) continue;
      const size_t length = MatchLength(there, here, 4, limit);
      if (length > best.Length) {
        best = {length, static_cast<size_t>(here - there)};
        if (length == limit) break;
      }
    }
    if (best.Length) return best;
    return NearestThree(stamp);
  }

 private:
  // The greedy parse as defined: the nearest 50 pair candidates in the window.
  TMatch PairWalk(size_t i) const {
    const uint32_t stamp = base_ + static_cast<uint32_t>(i);
    const size_t limit = std::min(kMaxMatch, n_ - i);
    TMatch best;
    uint32_t candidate = pairPrev_[stamp & kRingMask];
    for (uint32_t tries = 0; tries < kMaxCandidates && stamp - candidate < kWindow;
         ++tries, candidate = pairPrev_[candidate & kRingMask]) {
      const size_t at = candidate - base_;
      if (best.Length >= 2 && best.Length < limit && in_[at + best.Length] != in_[i + best.Length])
        continue;
      const size_t length = MatchLength(in_ + at, in_ + i, 2, limit);
      if (length > best.Length) {
        best = {length, i - at};
        if (length == limit) break;
      }
    }
    return best;
  }

  // No candidate matches 4 bytes: a 3-byte match counts only within 1,024
  // bytes, and the nearest one wins.
  TMatch NearestThree(uint32_t stamp) const {
    const uint8_t third = in_[stamp - base_ + 2];
    uint32_t candidate = pairPrev_[stamp & kRingMask];
    for (uint32_t tries = 0; tries < kMaxCandidates && stamp - candidate <= kMaxOffsetLength3;
         ++tries, candidate = pairPrev_[candidate & kRingMask]) {
      if (in_[candidate - base_ + 2] == third) return {3, stamp - candidate};
    }
    return {};
  }

  const uint8_t* in_;
  size_t n_;
  TPairHead* pairHeads_;
  uint32_t* hashHeads_;
  uint32_t* pairPrev_;
  TRingSlot* ring_;
  uint32_t base_;
};

}  // namespace

size_t CompressBound(size_t n) {
  return std::max(n + kRefPackSlack, n + n / 112 + 7);
}

void refpack::CheckCompressArguments(size_t n, size_t destSize) {
  if (n > kRefPackMaxInput)
    throw TError("Cannot compress " + std::to_string(n) + " bytes: compressed data holds at most " +
                 std::to_string(kRefPackMaxInput) + " bytes");
  if (destSize < CompressBound(n))
    throw TError("Compression buffer too small: " + std::to_string(destSize) + " bytes for " +
                 std::to_string(n));
}

size_t CompressBuffer(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  const size_t n = source.size();
  refpack::CheckCompressArguments(n, dest.size());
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
      if (n - i > kPrefetchAhead) finder.Prefetch(i + kPrefetchAhead);
      if (n - i > kCandidateAhead) finder.PrefetchCandidate(i + kCandidateAhead);
      finder.Insert(i);
      if (i < pending) continue;  // inside a match already written

      const TMatch match = finder.Find(i);
      if (match.Length <= 2 || (match.Length == 3 && match.Offset > kMaxOffsetLength3) ||
          (match.Length == 4 && match.Offset > kMaxOffsetLength4))
        continue;

      WriteLiteralRuns(out, in, pending, i);
      const size_t literals = i - pending;
      WriteMatch(out, match.Length, match.Offset, literals);
      out.Bytes(in + pending, literals);
      pending = i + match.Length;
    }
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
