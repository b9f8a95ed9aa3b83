// The optimal-parse encoder: the shortest stream, in bytes, that the code
// forms can express for the matches a binary-tree match finder reports.
//
// Costs of the format, in bytes:
//   match, offset <= 1,024:  length 3-10 2 bytes, 11-67 3 bytes, 68-1,028 4
//   match, offset <= 16,384: length 4-67 3 bytes, 68-1,028 4
//   match, offset <= 131,072: length 5-1,028 4 bytes
//   literal: 1 byte each; a stretch of L literals between two codes also
//   needs ceil(floor(L / 4) / 28) literal-run codes (4 to 112 bytes each),
//   while its last L % 4 bytes ride free in the next match or end code.
//
// The parse is a forward dynamic program over positions. Each position holds
// the cheapest cost of five states: just after a match (0 pending literals),
// 1, 2 or 3 pending literals, or 4 and more (a run code already paid for,
// with the count's place within its 112-byte run kept, so the next run code
// is charged exactly when it is needed). A match may start from any state,
// since every code form carries the 0-3 leftover literals.
//
// The tree finder keeps positions of the window in a binary tree per 4-byte
// hash, newest at the root, each node's subtrees older than itself.
// The nodes on the search path are then, for every length, the nearest
// position sharing that many bytes: the reported matches have strictly
// increasing lengths and offsets, and for every length the first match that
// reaches it has the smallest offset, hence the cheapest code. A 3-byte match
// has a code only within 1,024 bytes; the latest position of each 3-byte
// hash answers for it.
//
// Inputs are parsed in blocks (the window reaches back into earlier blocks),
// which bounds the memory of the program to its block.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/refpack.h"
#include "codec/refpack_match.h"
#include "platform/error.h"

namespace kelofs {

namespace {

constexpr uint32_t kWindow = 131072;  // farthest offset of any code
constexpr uint32_t kMinMatch = 3;
constexpr uint32_t kMaxMatch = 1028;
constexpr uint32_t kNone = UINT32_MAX;

// Tree nodes live in a ring of pair slots, one per position of the tree's
// window: the format's window but its very farthest offset, which keeps the
// ring (and the cache it needs) half the size of the next power of two.
constexpr uint32_t kRingBits = 17;
constexpr uint32_t kTreeWindow = (1u << kRingBits) - 1;
static_assert(kTreeWindow < kWindow);

// Matches of this length end the tree's comparison; the longest is then
// extended to its real length.
constexpr uint32_t kNiceLength = 128;
// A match this long is taken as the parse's way through the positions it
// covers: they are neither searched nor entered in the tree (their bytes are
// there already, a little farther back). Searching is most of the time the
// parse costs, and the positions of a long repeat are rarely where a better
// path starts.
constexpr uint32_t kGoodLength = 32;
// Tree nodes visited per position at most: the trade of size for speed.
// Seven keeps 12.5 percent below the greedy parse on machine code and 15.1
// on text (the benchmark's corpora); eight gains another 0.6 percent on
// both for a tenth more time.
constexpr uint32_t kDepth = 7;

// Positions between a prefetch and the search that needs it.
constexpr size_t kHeadAhead = 16;
constexpr size_t kRootAhead = 6;

// Positions per block of the parse: its nodes (32 bytes each, 256 KiB)
// stay in the cache beside the tree and the window, which the walks miss
// less for it (text parses about a tenth faster than with 32 Ki positions).
// A block ends where its cheapest path ends; matches are cut at the block's
// end, which costs next to nothing at this size (0.02 percent on text).
constexpr size_t kBlock = 8 * 1024;

// Costs are bytes in units of 112; each match code adds one unit, so that of
// two parses of equal size the one with fewer codes (faster to decode) wins.
constexpr uint32_t kUnit = 112;
constexpr uint32_t kCodePenalty = 1;
constexpr uint32_t kInfinite = 0x40000000;

constexpr uint32_t kRunBytes = 112;  // literals of the longest run code

// Number of equal bytes of a and b from `from` on, at most limit in all.
uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
  return static_cast<uint32_t>(refpack::MatchLength(a, b, from, limit));
}

// Bytes of the cheapest code for a match; 0 when no code can express it.
uint32_t CodeBytes(uint32_t length, uint32_t offset) {
  if (offset <= 1024 && length <= 10) return 2;
  if (offset <= 16384 && length >= 4 && length <= 67) return 3;
  if (length >= 5) return 4;
  return 0;
}

struct TFound {
  uint32_t Length;
  uint32_t Offset;
};

// Binary trees of earlier positions, one per hash of their first 4 bytes,
// and beside them the latest position of every 3-byte hash: a 3-byte match
// pays only within 1,024 bytes, where the nearest one is all that counts.
// Positions must be entered in increasing order, each at most once, each
// with at least 3 bytes left.
class TTreeFinder {
 public:
  TTreeFinder(const uint8_t* in, size_t n) : in_(in), n_(static_cast<uint32_t>(n)) {
    // Small inputs get small tables: many files are a few KiB.
    const uint32_t ring =
        std::min<uint32_t>(1u << kRingBits, std::bit_ceil(std::max<uint32_t>(n_, 2)));
    ringMask_ = ring - 1;
    son_.reset(new uint32_t[size_t{ring} * 2]);
    hashBits_ = static_cast<int>(std::clamp<uint32_t>(std::bit_width(n_), 8, 16));
    head_.assign(size_t{1} << hashBits_, kNone);
    head3_.assign(size_t{1} << hashBits_, kNone);
  }

  // Enters pos and writes the matches found into out (room for kDepth + 2),
  // lengths and offsets strictly increasing, lengths at least 3 and at most
  // min(kNiceLength, bytes left). Returns their number.
  size_t Find(uint32_t pos, TFound* out) {
    const uint8_t* cur = in_ + pos;
    size_t count = 0;
    uint32_t& head3 = head3_[Hash3(cur)];
    const uint32_t near = head3;
    head3 = pos;
    if (near != kNone && pos - near <= kNearOffset && std::memcmp(in_ + near, cur, 3) == 0)
      out[count++] = {3, pos - near};
    if (n_ - pos < 4) return count;
    return count + Walk(pos, count ? 3 : 2, out + count);
  }

  // A walk waits on memory at every node; the first two it visits are asked
  // for ahead of time: the head entry of a position some way ahead, and the
  // node and bytes that the head of a nearer position names. Both must have
  // at least 4 bytes left. Inlined by force: a prefetch alone counts as no
  // effect, and the call would be dropped.
  [[gnu::always_inline]] void PrefetchHead(uint32_t pos) const {
    __builtin_prefetch(&head_[Hash4(in_ + pos)]);
    __builtin_prefetch(&head3_[Hash3(in_ + pos)]);
  }
  [[gnu::always_inline]] void PrefetchRoot(uint32_t pos) const {
    const uint32_t candidate = head_[Hash4(in_ + pos)];
    if (candidate == kNone) return;
    __builtin_prefetch(&son_[size_t{candidate & ringMask_} * 2]);
    __builtin_prefetch(in_ + candidate);
  }

 private:
  static constexpr uint32_t kNearOffset = 1024;  // farthest 3-byte match with a code

  uint32_t Hash3(const uint8_t* p) const {
    const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    return (v * 2654435761u) >> (32 - hashBits_);
  }
  uint32_t Hash4(const uint8_t* p) const {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v * 2654435761u) >> (32 - hashBits_);
  }

  // Enters pos (4 bytes left at least) into its tree, reporting the matches
  // longer than `shorter`.
  size_t Walk(uint32_t pos, uint32_t shorter, TFound* out) {
    const uint8_t* cur = in_ + pos;
    const uint32_t limit = std::min(kNiceLength, n_ - pos);
    uint32_t& head = head_[Hash4(cur)];
    uint32_t candidate = head;
    head = pos;
    // The open links of the new node: ptr1 takes positions whose bytes sort
    // below cur's, ptr0 those above; len1 and len0 are the bytes each side
    // shares with cur.
    uint32_t* ptr0 = &son_[size_t{pos & ringMask_} * 2 + 1];
    uint32_t* ptr1 = &son_[size_t{pos & ringMask_} * 2];
    uint32_t len0 = 0, len1 = 0, best = shorter;
    size_t count = 0;
    for (uint32_t depth = kDepth;; --depth) {
      if (candidate == kNone || pos - candidate > kTreeWindow || depth == 0) {
        *ptr0 = *ptr1 = kNone;
        break;
      }
      const uint32_t delta = pos - candidate;
      uint32_t* pair = &son_[size_t{candidate & ringMask_} * 2];
      const uint8_t* there = cur - delta;
      // Both bounds of the path share that many bytes with cur, so every
      // node between them does too.
      // No branch on the bytes: which side the node goes to is as likely one
      // way as the other, and a wrong guess costs more than the compare.
      uint32_t length = MatchLength(there, cur, std::min(len0, len1), limit);
      if (length > best) {
        best = length;
        out[count++] = {length, delta};
        if (length == limit) {  // cur replaces the node: it takes its subtrees
          *ptr1 = pair[0];
          *ptr0 = pair[1];
          break;
        }
      }
      const bool below = there[length] < cur[length];
      *(below ? ptr1 : ptr0) = candidate;
      ptr1 = below ? pair + 1 : ptr1;
      ptr0 = below ? ptr0 : pair;
      len1 = below ? length : len1;
      len0 = below ? len0 : length;
      candidate = pair[below ? 1 : 0];
    }
    return count;
  }

  const uint8_t* in_;
  uint32_t n_;
  uint32_t ringMask_ = 0;
  int hashBits_ = 8;
  std::unique_ptr<uint32_t[]> son_;  // per ring slot: the smaller, the larger subtree
  std::vector<uint32_t> head_;       // per 4-byte hash: the root of its tree
  std::vector<uint32_t> head3_;      // per 3-byte hash: the latest position
};

// One position of the parse. States: 0 after a match, 1-3 pending literals,
// 4 for four and more.
struct TNode {
  uint32_t Cost[5];
  uint32_t MatchOffset;  // the match that reached state 0
  uint16_t MatchLength;
  uint8_t StartState;    // the state the matches from here start from
  uint8_t RunPlace;      // state 4: pending literals - 4, modulo 112
  uint8_t LongFromLong;  // state 4 was reached from state 4 (else from 3)
};

// Where a block's parse ends and the next one begins.
struct TCarry {
  uint8_t State = 0;
  uint8_t RunPlace = 0;
};

struct TMatchOp {
  uint32_t Pos, Length, Offset;
};

class TWriter {
 public:
  TWriter(std::span<uint8_t> dest, const uint8_t* in) : dest_(dest), in_(in) {}

  void Byte(uint8_t b) {
    Room(1);
    dest_[at_++] = b;
  }
  // Literal runs while at least 4 bytes are pending before end.
  void LiteralRuns(size_t end) {
    while (end - pending_ >= 4) {
      const size_t run = std::min<size_t>(kRunBytes, (end - pending_) / 4 * 4);
      Byte(static_cast<uint8_t>(0xE0 + (run / 4 - 1)));
      Literals(run);
    }
  }
  // The pending literals (at most 3 left after LiteralRuns) and a match at pos.
  void Match(const TMatchOp& m) {
    LiteralRuns(m.Pos);
    const size_t literals = m.Pos - pending_;
    const uint32_t off = m.Offset - 1, length = m.Length;
    switch (CodeBytes(length, m.Offset)) {
      case 2:
        Byte(static_cast<uint8_t>((off >> 8) << 5 | (length - 3) << 2 | literals));
        Byte(static_cast<uint8_t>(off & 0xFF));
        break;
      case 3:
        Byte(static_cast<uint8_t>(0x80 | (length - 4)));
        Byte(static_cast<uint8_t>(literals << 6 | off >> 8));
        Byte(static_cast<uint8_t>(off & 0xFF));
        break;
      default:
        Byte(static_cast<uint8_t>(0xC0 | (off >> 16) << 4 | ((length - 5) >> 8) << 2 | literals));
        Byte(static_cast<uint8_t>((off >> 8) & 0xFF));
        Byte(static_cast<uint8_t>(off & 0xFF));
        Byte(static_cast<uint8_t>((length - 5) & 0xFF));
        break;
    }
    Literals(literals);
    pending_ += length;
  }
  void End(size_t n) {
    LiteralRuns(n);
    const size_t rest = n - pending_;
    Byte(static_cast<uint8_t>(0xFC + rest));
    Literals(rest);
  }
  size_t Written() const { return at_; }

 private:
  void Room(size_t k) {
    if (dest_.size() - at_ < k) throw TError("Compression buffer too small");
  }
  void Literals(size_t k) {
    Room(k);
    if (k) std::memcpy(dest_.data() + at_, in_ + pending_, k);
    at_ += k;
    pending_ += k;
  }

  std::span<uint8_t> dest_;
  const uint8_t* in_;
  size_t at_ = 0;
  size_t pending_ = 0;
};

class TOptimalParser {
 public:
  TOptimalParser(const uint8_t* in, size_t n)
      : in_(in), n_(n), finder_(in, n), nodes_(std::min(n, kBlock) + 1) {}

  // Parses [begin, end), starting in carry's state, and appends the block's
  // matches to ops in order. Returns the state the block ends in.
  TCarry ParseBlock(size_t begin, size_t end, TCarry carry, std::vector<TMatchOp>& ops) {
    const size_t count = end - begin;
    for (size_t k = 0; k <= count; ++k)
      std::fill_n(nodes_[k].Cost, 5, kInfinite);
    nodes_[0].Cost[carry.State] = 0;
    nodes_[0].RunPlace = carry.RunPlace;

    TFound found[kDepth + 2];
    // Positions inside a long match just taken: not searched and not entered
    // in the tree (their bytes are there already, a little farther back);
    // from each of them the rest of that match is offered.
    size_t skipTo = 0;
    uint32_t skipOffset = 0;
    for (size_t k = 0; k < count; ++k) {
      TNode& node = nodes_[k];
      LiteralStep(node, nodes_[k + 1]);
      uint8_t startState = 0;
      for (uint8_t s = 1; s < 5; ++s)
        if (node.Cost[s] < node.Cost[startState]) startState = s;
      node.StartState = startState;

      const size_t pos = begin + k;
      if (n_ - pos < kMinMatch) continue;
      if (k < skipTo) {
        const TFound rest{static_cast<uint32_t>(skipTo - k), skipOffset};
        if (rest.Length >= kMinMatch) RelaxOne(k, node.Cost[startState], rest);
        continue;
      }
      if (n_ - pos >= kHeadAhead + 4) finder_.PrefetchHead(static_cast<uint32_t>(pos + kHeadAhead));
      if (n_ - pos >= kRootAhead + 4) finder_.PrefetchRoot(static_cast<uint32_t>(pos + kRootAhead));
      size_t matches = finder_.Find(static_cast<uint32_t>(pos), found);
      if (matches == 0) continue;
      TFound& longest = found[matches - 1];
      if (longest.Length == kNiceLength) {
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(kMaxMatch, n_ - pos));
        longest.Length = MatchLength(in_ + pos - longest.Offset, in_ + pos, kNiceLength, limit);
      }
      if (longest.Length >= kGoodLength) {
        skipTo = k + std::min<size_t>(longest.Length, count - k);
        skipOffset = longest.Offset;
        // The positions it covers are offered only its rest: ending it early
        // there leads nowhere cheaper, so its full length alone is offered.
        Relax(k, count, node.Cost[startState], found, matches - 1);
        const TFound whole{static_cast<uint32_t>(skipTo - k), longest.Offset};
        if (whole.Length >= kMinMatch) RelaxOne(k, node.Cost[startState], whole);
        continue;
      }
      Relax(k, count, node.Cost[startState], found, matches);
    }
    return Backtrack(begin, count, ops);
  }

 private:
  // The literal at block index k, from each state of node into next.
  static void LiteralStep(const TNode& node, TNode& next) {
    next.Cost[1] = node.Cost[0] + kUnit;
    next.Cost[2] = node.Cost[1] + kUnit;
    next.Cost[3] = node.Cost[2] + kUnit;
    // Three pending become four: the first run code is due.
    const uint32_t fromThree = node.Cost[3] + 2 * kUnit;
    // Within a run, a new run code is due when the run is full.
    const uint8_t place =
        static_cast<uint8_t>(node.RunPlace + 1 == kRunBytes ? 0 : node.RunPlace + 1);
    const uint32_t fromLong = node.Cost[4] + kUnit + (place == 0 ? kUnit : 0);
    // A run code paid for later literals is worth the room left in it: of
    // two ways here, the one that is cheaper once that is counted is kept
    // (one unit per byte of the run used up; kUnit is the run's length).
    static_assert(kUnit == kRunBytes);
    if (fromLong + place < fromThree) {
      next.Cost[4] = fromLong;
      next.RunPlace = place;
      next.LongFromLong = 1;
    } else {
      next.Cost[4] = fromThree;
      next.RunPlace = 0;
      next.LongFromLong = 0;
    }
  }

  // Every length of every match found at block index k, each with the
  // smallest offset that reaches it, clipped to the block's end.
  void Relax(size_t k, size_t count, uint32_t start, const TFound* found, size_t matches) {
    uint32_t length = kMinMatch;
    const uint32_t room = static_cast<uint32_t>(std::min<size_t>(count - k, kMaxMatch));
    TNode* const from = &nodes_[k];
    for (size_t f = 0; f < matches; ++f) {
      const uint32_t offset = found[f].Offset;
      const uint32_t last = std::min(found[f].Length, room);
      // The lengths each code form covers at this offset, cheapest first.
      const uint32_t firstLength = offset <= 1024 ? 3 : offset <= 16384 ? 4 : 5;
      length = std::max(length, firstLength);
      const uint32_t twoUpTo = offset <= 1024 ? 10 : 0, threeUpTo = offset <= 16384 ? 67 : 0;
      for (; length <= last; ++length) {
        const uint32_t bytes = length <= twoUpTo ? 2 : length <= threeUpTo ? 3 : 4;
        const uint32_t cost = start + bytes * kUnit + kCodePenalty;
        TNode& target = from[length];
        if (cost < target.Cost[0]) {
          target.Cost[0] = cost;
          target.MatchLength = static_cast<uint16_t>(length);
          target.MatchOffset = offset;
        }
      }
    }
  }

  // One match from block index k at its full length (which fits the block).
  void RelaxOne(size_t k, uint32_t start, TFound match) {
    const uint32_t bytes = CodeBytes(match.Length, match.Offset);
    if (bytes == 0) return;
    const uint32_t cost = start + bytes * kUnit + kCodePenalty;
    TNode& target = nodes_[k + match.Length];
    if (cost < target.Cost[0]) {
      target.Cost[0] = cost;
      target.MatchLength = static_cast<uint16_t>(match.Length);
      target.MatchOffset = match.Offset;
    }
  }

  // The cheapest path to the block's end, its matches appended to ops.
  TCarry Backtrack(size_t begin, size_t count, std::vector<TMatchOp>& ops) {
    uint8_t state = 0;
    for (uint8_t s = 1; s < 5; ++s)
      if (nodes_[count].Cost[s] < nodes_[count].Cost[state]) state = s;
    const TCarry carry{state, nodes_[count].RunPlace};
    const size_t first = ops.size();
    size_t k = count;
    while (k > 0) {
      const TNode& node = nodes_[k];
      if (state == 0) {
        k -= node.MatchLength;
        ops.push_back({static_cast<uint32_t>(begin + k), node.MatchLength, node.MatchOffset});
        state = nodes_[k].StartState;
      } else if (state < 4) {
        --k;
        --state;
      } else {
        state = node.LongFromLong ? 4 : 3;
        --k;
      }
    }
    std::reverse(ops.begin() + static_cast<std::ptrdiff_t>(first), ops.end());
    return carry;
  }

  const uint8_t* in_;
  size_t n_;
  TTreeFinder finder_;
  std::vector<TNode> nodes_;
};

}  // namespace

size_t CompressBufferMax(std::span<const uint8_t> source, std::span<uint8_t> dest) {
  const size_t n = source.size();
  refpack::CheckCompressArguments(n, dest.size());
  TWriter out(dest, source.data());
  out.Byte(0x10);
  out.Byte(0xFB);
  out.Byte(static_cast<uint8_t>(n >> 16));
  out.Byte(static_cast<uint8_t>(n >> 8));
  out.Byte(static_cast<uint8_t>(n));
  if (n >= kMinMatch) {
    TOptimalParser parser(source.data(), n);
    std::vector<TMatchOp> ops;
    TCarry carry;
    for (size_t begin = 0; begin < n; begin += kBlock) {
      ops.clear();
      carry = parser.ParseBlock(begin, std::min(n, begin + kBlock), carry, ops);
      for (const TMatchOp& op : ops)
        out.Match(op);
    }
  }
  out.End(n);
  return out.Written();
}

}  // namespace kelofs
