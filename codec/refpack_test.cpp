#include "codec/refpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/error.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;

Bytes Compress(const Bytes& in) {
  return CompressBuffer(in);
}

TEST(RefPackEncode, WorkedExamples) {
  struct {
    Bytes input;
    const char* encoded;
  } cases[] = {
      {{}, "10 FB 00 00 00 FC"},
      {{'a', 'b', 'c'}, "10 FB 00 00 03 FF 61 62 63"},
      {Bytes(8, 'a'), "10 FB 00 00 08 11 00 61 FC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ToHex(Compress(c.input)), c.encoded);
}

TEST(RefPackEncode, CodeChoicesByLengthAndOffset) {
  // A 4-byte head, a filler, then the head again: the second copy's offset
  // decides between a match and literals.
  auto WithRepeat = [](size_t gap, size_t length) {
    Bytes head = test::RandomBytes(length, 7);
    Bytes in = head;
    Bytes filler = test::RandomBytes(gap, 99);
    in.insert(in.end(), filler.begin(), filler.end());
    in.insert(in.end(), head.begin(), head.end());
    return in;
  };
  // Length 3 beyond 1,024 back and length 4 beyond 16,384 back stay literals:
  // the output is then as long as the all-literal encoding of the input.
  for (auto [gap, length] : {std::pair{1100, 3}, std::pair{17000, 4}}) {
    Bytes in = WithRepeat(gap, length);
    Bytes out = Compress(in);
    EXPECT_EQ(DecompressBuffer(out), in);
    size_t n = in.size();
    EXPECT_EQ(out.size(), 5 + n + (n / 4 + 27) / 28 + 1) << "gap " << gap;
  }
  // Within range they become matches, and the output is shorter.
  for (auto [gap, length] : {std::pair{1000, 3}, std::pair{16000, 4}, std::pair{100000, 5}}) {
    Bytes in = WithRepeat(gap, length);
    Bytes out = Compress(in);
    EXPECT_EQ(DecompressBuffer(out), in);
    size_t n = in.size();
    EXPECT_LT(out.size(), 5 + n + (n / 4 + 27) / 28 + 1) << "gap " << gap;
  }
}

TEST(RefPackEncode, LongRunSplitsIntoCodesWithinLimits) {
  Bytes in(5000, 'x');
  Bytes out = Compress(in);
  // One literal, then 4-byte codes of at most 1,028 bytes at offset 1.
  EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 11)), "10 FB 00 13 88 CD 00 00 FF 78 CC");
  EXPECT_EQ(DecompressBuffer(out), in);
}

TEST(RefPackEncode, RoundTrips) {
  std::vector<Bytes> inputs = {
      {}, {1}, {1, 2, 3}, {1, 2, 3, 4}, Bytes(100000, 0), test::RandomBytes(70000, 3)};
  Bytes text;
  for (int i = 0; i < 20000; ++i)
    text.push_back("the quick brown fox "[i % 20] + (i / 997) % 3);
  inputs.push_back(text);
  Bytes farRepeat = test::RandomBytes(200000, 5);
  std::copy(farRepeat.begin(), farRepeat.begin() + 3000, farRepeat.begin() + 150000);
  inputs.push_back(farRepeat);
  for (const auto& in : inputs) {
    Bytes out = Compress(in);
    EXPECT_LE(out.size(), CompressBound(in.size()));
    EXPECT_EQ(DecompressBuffer(out), in) << "size " << in.size();
  }
}

// The greedy parse written plainly, step by step, as the format's encoder is
// defined: pair chains with -1 for "none", the nearest 50 candidates in the
// window, byte-by-byte comparison, the discard rules, literal runs, the code
// choice and the end code. CompressBuffer must produce exactly these bytes.
Bytes ReferenceEncode(const Bytes& in) {
  const long n = static_cast<long>(in.size());
  Bytes out = {0x10, 0xFB, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n)};
  std::vector<long> head(65536, -1), chain(0x20000, -1);
  long pending = 0;
  auto literalRuns = [&](long end) {
    while (end - pending >= 4) {
      long run = std::min(27L, (end - pending) / 4 - 1) * 4 + 4;
      out.push_back(static_cast<uint8_t>(0xE0 + (run / 4 - 1)));
      out.insert(out.end(), in.begin() + pending, in.begin() + pending + run);
      pending += run;
    }
  };
  for (long i = 0; i < n; ++i) {
    if (i + 1 >= n) break;  // the last position has no pair: no insert, no match
    const int key = in[i] * 256 + in[i + 1];
    const long oldHead = head[key];
    chain[i & 0x1FFFF] = oldHead;
    head[key] = i;
    if (i < pending) continue;
    long bestLength = 0, bestOffset = 0;
    long candidate = oldHead;
    for (int tries = 0; tries < 50; ++tries) {
      if (candidate == -1 || i - candidate >= 131072) break;
      long length = 2;
      while (length < 1028 && i + length < n && in[candidate + length] == in[i + length])
        ++length;
      if (length > bestLength) {
        bestLength = length;
        bestOffset = i - candidate;
      }
      candidate = chain[candidate & 0x1FFFF];
    }
    if (bestLength <= 2 || (bestLength == 3 && bestOffset > 1024) ||
        (bestLength == 4 && bestOffset > 16384))
      continue;
    literalRuns(i);
    const long lit = i - pending, len = bestLength, off = bestOffset - 1;
    if (len <= 10 && bestOffset <= 1024) {
      out.push_back(static_cast<uint8_t>((off >> 8) << 5 | (len - 3) << 2 | lit));
      out.push_back(static_cast<uint8_t>(off & 0xFF));
    } else if (len <= 67 && bestOffset <= 16384) {
      out.push_back(static_cast<uint8_t>(0x80 | (len - 4)));
      out.push_back(static_cast<uint8_t>(lit << 6 | off >> 8));
      out.push_back(static_cast<uint8_t>(off & 0xFF));
    } else {
      out.push_back(static_cast<uint8_t>(0xC0 | (off >> 16) << 4 | ((len - 5) >> 8) << 2 | lit));
      out.push_back(static_cast<uint8_t>((off >> 8) & 0xFF));
      out.push_back(static_cast<uint8_t>(off & 0xFF));
      out.push_back(static_cast<uint8_t>((len - 5) & 0xFF));
    }
    out.insert(out.end(), in.begin() + pending, in.begin() + i);
    pending = i + bestLength;
  }
  literalRuns(n);
  out.push_back(static_cast<uint8_t>(0xFC + (n - pending)));
  out.insert(out.end(), in.begin() + pending, in.end());
  return out;
}

// Varied inputs from a seed: random stretches, runs, small alphabets, and
// copies of earlier bytes at distances around every limit of the format.
Bytes MixedInput(uint32_t seed, size_t size) {
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&](uint32_t bound) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x % bound;
  };
  static const size_t kDistances[] = {1,     2,      3,      4,      7,      8,
                                      9,     1023,   1024,   1025,   16383,  16384,
                                      16385, 131070, 131071, 131072, 131073, 140000};
  static const size_t kLengths[] = {3, 4, 5, 10, 11, 12, 67, 68, 1027, 1028, 1029, 2100};
  Bytes out;
  while (out.size() < size) {
    switch (next(5)) {
      case 0: {
        Bytes r = test::RandomBytes(1 + next(300), x);
        out.insert(out.end(), r.begin(), r.end());
        break;
      }
      case 1:
        out.insert(out.end(), 1 + next(3000), static_cast<uint8_t>(next(256)));
        break;
      case 2:
        for (uint32_t k = 0, m = 1 + next(500); k < m; ++k)
          out.push_back(static_cast<uint8_t>('a' + next(3)));
        break;
      default: {
        const size_t distance =
            next(2) ? kDistances[next(std::size(kDistances))] : 1 + next(200000);
        const size_t length = kLengths[next(std::size(kLengths))];
        if (distance > out.size()) break;
        for (size_t k = 0; k < length; ++k)
          out.push_back(out[out.size() - distance]);
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

TEST(RefPackEncode, SameBytesAsThePlainGreedyParse) {
  std::vector<Bytes> inputs = {{}, {7}, {7, 7}, {1, 2}, {1, 2, 1}, {1, 2, 1, 2}, {9, 9, 9, 9, 9}};
  for (size_t n = 0; n < 40; ++n)
    inputs.push_back(Bytes(n, 'a'));
  for (uint32_t seed = 1; seed < 60; ++seed)
    inputs.push_back(MixedInput(seed, 1 + seed * seed * (seed % 3 ? 7 : 113)));
  inputs.push_back(MixedInput(1000, 400000));
  inputs.push_back(test::RandomBytes(300000, 8));
  Bytes text;
  for (uint32_t i = 0; text.size() < 200000; ++i) {
    static const char* const kWords[] = {"the ", "ball ",   "goal ", "match ", "of ",
                                         "and ", "player ", "then ", "there ", "other "};
    const char* w = kWords[(i * 7919u) % 10 * ((i / 10) % 3 + 1) % 10];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  inputs.push_back(text);
  // A repeat exactly at and just beyond the farthest reach of the window.
  for (size_t distance : {131071u, 131072u}) {
    Bytes far = test::RandomBytes(distance + 2000, 31);
    std::copy(far.begin(), far.begin() + 2000, far.begin() + distance);
    inputs.push_back(far);
  }
  // Few distinct bytes: long pair chains, so every search meets the 50 limit.
  Bytes narrow = test::RandomBytes(200000, 41);
  for (auto& b : narrow)
    b &= 0x11;
  inputs.push_back(narrow);
  for (const auto& in : inputs) {
    const Bytes expected = ReferenceEncode(in);
    ASSERT_EQ(Compress(in), expected) << "size " << in.size();
    ASSERT_EQ(DecompressBuffer(expected), in);
  }
}

// Inputs for the digest check, from a generator of their own so that they
// never change with other test helpers.
class TDigestRandom {
 public:
  explicit TDigestRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  uint8_t Byte() { return static_cast<uint8_t>(Next() >> 56); }

 private:
  uint64_t state_;
};

Bytes RandomInput(size_t size, uint64_t seed) {
  TDigestRandom rnd(seed);
  Bytes out(size);
  for (auto& b : out)
    b = rnd.Byte();
  return out;
}

// Words with a skewed choice, spaces, full stops and line breaks.
Bytes TextInput(size_t size, uint64_t seed) {
  static const char* const kWords[] = {"the",  "of",     "goal",   "match", "and",     "player",
                                       "club", "season", "league", "to",    "stadium", "a",
                                       "ball", "kick",   "off",    "team",  "referee", "in"};
  TDigestRandom rnd(seed);
  Bytes out;
  while (out.size() < size) {
    const uint32_t a = rnd.Below(std::size(kWords)), b = rnd.Below(std::size(kWords));
    const char* w = kWords[a * b / std::size(kWords)];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(rnd.Below(12) ? ' ' : rnd.Below(3) ? '.' : '\n');
  }
  out.resize(size);
  return out;
}

// A random block of `period` bytes repeated.
Bytes PeriodicInput(size_t size, size_t period, uint64_t seed) {
  const Bytes block = RandomInput(period, seed);
  Bytes out(size);
  for (size_t k = 0; k < size; ++k)
    out[k] = block[k % period];
  return out;
}

// Random stretches and copies of earlier bytes whose lengths and distances
// lie on both sides of every limit of the format and of the parse.
Bytes CopiesInput(size_t size, uint64_t seed) {
  static const size_t kDistances[] = {1,     2,     3,     4,      5,      7,      8,     9,
                                      15,    16,    17,    1023,   1024,   1025,   16383, 16384,
                                      16385, 65535, 65536, 131071, 131072, 131073, 140000};
  static const size_t kLengths[] = {2,  3,  4,  5,    6,    9,    10,   11,   12,  66,
                                    67, 68, 69, 1027, 1028, 1029, 1032, 2056, 2057};
  TDigestRandom rnd(seed);
  Bytes out;
  while (out.size() < size) {
    for (uint32_t k = 0, n = rnd.Below(12); k < n; ++k)
      out.push_back(rnd.Byte());
    const size_t distance = kDistances[rnd.Below(std::size(kDistances))];
    const size_t length = kLengths[rnd.Below(std::size(kLengths))];
    if (distance > out.size()) continue;
    for (size_t k = 0; k < length; ++k)
      out.push_back(out[out.size() - distance]);
  }
  out.resize(size);
  return out;
}

// Few distinct bytes: long pair chains that meet the 50-candidate limit.
Bytes NarrowInput(size_t size, uint64_t seed) {
  Bytes out = RandomInput(size, seed);
  for (auto& b : out)
    b &= 0x13;
  return out;
}

// FNV-1a over each output's size and bytes, in order.
class TDigest {
 public:
  void Add(const Bytes& bytes) {
    const uint64_t size = bytes.size();
    for (int k = 0; k < 8; ++k)
      Mix(static_cast<uint8_t>(size >> (8 * k)));
    for (uint8_t b : bytes)
      Mix(b);
  }
  uint64_t Value() const { return value_; }

 private:
  void Mix(uint8_t b) { value_ = (value_ ^ b) * 0x100000001B3ull; }
  uint64_t value_ = 0xCBF29CE484222325ull;
};

struct TDigestCase {
  const char* Name;
  std::vector<Bytes> (*Inputs)();
  uint64_t Digest;
};

std::vector<Bytes> EverySizeOf(const Bytes& whole) {
  std::vector<Bytes> inputs;
  for (size_t n = 0; n <= whole.size(); ++n)
    inputs.emplace_back(whole.begin(), whole.begin() + n);
  return inputs;
}

constexpr size_t kMiB = 1024 * 1024;

const TDigestCase kDigestCases[] = {
    {"zeros of every size up to 1,100", [] { return EverySizeOf(Bytes(1100, 0)); },
     0xAD02014723D5D6A7ull},
    {"random bytes of every size up to 600", [] { return EverySizeOf(RandomInput(600, 1)); },
     0x12685A0AE2F2DEC5ull},
    {"copies of every size up to 600", [] { return EverySizeOf(CopiesInput(600, 2)); },
     0xD6CD3CB294FFDE25ull},
    {"3 MiB of zeros", [] { return std::vector<Bytes>{Bytes(3 * kMiB, 0)}; },
     0xAB8F14CB624308A1ull},
    {"random bytes, 64 KiB to 3 MiB",
     [] {
       return std::vector<Bytes>{RandomInput(65535, 3), RandomInput(65536, 4),
                                 RandomInput(65537, 5), RandomInput(3 * kMiB, 6)};
     },
     0x695441AD357E90C1ull},
    {"2 MiB of text", [] { return std::vector<Bytes>{TextInput(2 * kMiB, 7)}; },
     0x27BA9A01408C2EDDull},
    {"repeated blocks of every period at a limit",
     [] {
       std::vector<Bytes> inputs;
       for (size_t period : {1, 2, 3, 4, 5, 8, 16, 17, 1023, 1024, 1025, 1028, 1029, 16383, 16384,
                             16385, 131071, 131072, 131073})
         inputs.push_back(PeriodicInput(period * 2 + 70000, period, period));
       return inputs;
     },
     0x963E64725A698044ull},
    {"copies at every length and distance limit",
     [] {
       return std::vector<Bytes>{CopiesInput(3 * kMiB / 2, 8), CopiesInput(70000, 9)};
     },
     0x2369FCA8E6424C20ull},
    {"1 MiB of few distinct bytes", [] { return std::vector<Bytes>{NarrowInput(kMiB, 10)}; },
     0x3C96845DC5AF240Full},
};

// Recorded outputs of the encoder over generated inputs: a faster encoder must
// reproduce them byte for byte. Every output must also decode to its input.
TEST(RefPackEncode, OutputsMatchRecordedDigests) {
  for (const TDigestCase& c : kDigestCases) {
    TDigest digest;
    for (const Bytes& in : c.Inputs()) {
      const Bytes out = Compress(in);
      ASSERT_EQ(DecompressBuffer(out), in) << c.Name << ", size " << in.size();
      digest.Add(out);
    }
    EXPECT_EQ(digest.Value(), c.Digest) << c.Name;
  }
}

// The encoder keeps its tables between calls: no earlier input, small or
// large, may leave anything that changes a later result.
TEST(RefPackEncode, EarlierCallsLeaveNothingBehind) {
  const Bytes small = MixedInput(7, 5000);
  const Bytes expected = ReferenceEncode(small);
  for (const Bytes& before : {small, MixedInput(8, 3000), MixedInput(9, 70000), Bytes(100000, 'q'),
                              test::RandomBytes(40000, 3)}) {
    Compress(before);
    ASSERT_EQ(Compress(small), expected) << "after an input of " << before.size() << " bytes";
  }
  // Each call, even of three bytes, moves the tables' position numbering on
  // by at least 256 KiB: 20,000 calls run through all of it and start again.
  for (int k = 0; k < 20000; ++k) {
    Compress(Bytes{static_cast<uint8_t>(k), 1, static_cast<uint8_t>(k)});
    if (k % 500 == 0) {
      ASSERT_EQ(Compress(small), expected) << "after " << k << " calls";
    }
  }
}

// "QZabcd" is searched after "QZabcd!" (6 bytes match), "QZabc#" (5 bytes)
// and k fillers "QZ" + a distinct byte (2 bytes). With 48 fillers the 6-byte
// match is the 50th candidate and wins; with 49 it is the 51st and the 5-byte
// match is taken, leaving "d" for the end code.
TEST(RefPackEncode, OnlyTheNearestFiftyCandidatesAreSearched) {
  auto Build = [](int fillers) {
    test::TByteBuilder b;
    b.Text("QZabcd!").Text("QZabc#");
    for (int k = 0; k < fillers; ++k)
      b.Text("QZ").U8(static_cast<uint8_t>(0x80 + k));
    b.Text("QZabcd");
    return b.Get();
  };
  const Bytes found = Build(48), missed = Build(49);
  const Bytes foundOut = Compress(found), missedOut = Compress(missed);
  EXPECT_EQ(foundOut, ReferenceEncode(found));
  EXPECT_EQ(missedOut, ReferenceEncode(missed));
  EXPECT_EQ(ToHex(Bytes(foundOut.end() - 1, foundOut.end())), "FC");
  EXPECT_EQ(ToHex(Bytes(missedOut.end() - 2, missedOut.end())), "FD 64");
  EXPECT_EQ(DecompressBuffer(foundOut), found);
  EXPECT_EQ(DecompressBuffer(missedOut), missed);
}

TEST(RefPackEncode, RefusesInputsTheHeaderCannotDescribe) {
  Bytes in(kRefPackMaxInput + 1);
  try {
    Compress(in);
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_NE(std::string(e.what()).find("16777216"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("16777215"), std::string::npos);
  }
  Bytes small(10);
  Bytes dest(10);
  EXPECT_THROW(CompressBuffer(small, dest), TError);
}

TEST(RefPackHeader, MagicDeclaredSizeAndCodeStart) {
  struct TCase {
    const char* Head;
    bool Parsed, Magic;
    uint32_t Declared;
    size_t Start;
  } const cases[] = {
      {"", false, false, 0, 0},
      {"10 FB", false, false, 0, 0},
      {"10 FB 00 01", false, false, 0, 0},  // the size field is cut short
      {"10 FB 00 00 00", true, true, 0, 5},
      {"10 FB 01 02 03", true, true, 0x010203, 5},
      {"10 FB FF FF FF 99", true, true, 0xFFFFFF, 5},
      {"11 FB 00 00 09", true, false, 9, 8},  // flag bit 0: the long header
      {"10 FA 00 00 09", true, false, 9, 5},
      {"FB 10 00 00 09", true, false, 9, 8},
  };
  for (const TCase& c : cases) {
    const Bytes head = FromHex(c.Head);
    const std::optional<TRefPackHeader> header = ParseRefPackHeader(head);
    ASSERT_EQ(header.has_value(), c.Parsed) << c.Head;
    if (!header) continue;
    EXPECT_EQ(header->Magic, c.Magic) << c.Head;
    EXPECT_EQ(header->DeclaredSize, c.Declared) << c.Head;
    EXPECT_EQ(header->Bytes, c.Start) << c.Head;
  }
}

TEST(RefPackDecode, EightByteHeaderSkipsBytesFiveToSeven) {
  Bytes in = FromHex("11 FB 00 00 03 AA BB CC FF 61 62 63");
  EXPECT_EQ(DecompressBuffer(in), (Bytes{'a', 'b', 'c'}));
}

TEST(RefPackDecode, EveryCodeForm) {
  // 3-byte code: 4 literals "abcd" then copy 8 at offset 4.
  // 4-byte code: copy 10 at offset 2.
  Bytes in = FromHex("10 FB 00 00 16 E0 61 62 63 64 84 00 03 C0 00 01 05 FC");
  EXPECT_EQ(DecompressBuffer(in), (Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'a', 'b', 'c',
                                         'd', 'c', 'd', 'c', 'd', 'c', 'd', 'c', 'd', 'c', 'd'}));
}

// Copies are defined byte by byte in increasing order, so an offset below the
// length repeats the last bytes. Every offset up to 40 with lengths across
// the three code forms, after 0 or 3 literals, decoded against that
// definition; each stream ends right after its copy (no end code) or after an
// end code with literals, so copies also run at the very end of the input.
TEST(RefPackDecode, CopiesRepeatAsIfByteByByte) {
  const Bytes prefix = test::RandomBytes(48, 61);
  for (size_t offset = 1; offset <= 40; ++offset) {
    for (size_t length : {3u, 4u, 10u, 15u, 16u, 17u, 31u, 33u, 67u, 100u, 1028u}) {
      for (size_t literals : {0u, 3u}) {
        for (bool tail : {false, true}) {
          test::TByteBuilder b;
          Bytes expected(prefix.begin(), prefix.end());
          b.U8(0xE0 + 48 / 4 - 1).Raw(prefix);  // literal run of 48 bytes
          const size_t off = offset - 1;
          if (length <= 10) {  // 2-byte code
            b.U8(static_cast<uint8_t>((off >> 8) << 5 | (length - 3) << 2 | literals))
                .U8(off & 0xFF);
          } else if (length <= 67) {  // 3-byte code
            b.U8(static_cast<uint8_t>(0x80 | (length - 4)))
                .U8(static_cast<uint8_t>(literals << 6 | off >> 8))
                .U8(off & 0xFF);
          } else {  // 4-byte code
            b.U8(static_cast<uint8_t>(0xC0 | ((length - 5) >> 8) << 2 | literals))
                .U8(off >> 8)
                .U8(off & 0xFF)
                .U8((length - 5) & 0xFF);
          }
          for (size_t k = 0; k < literals; ++k) {
            b.U8(static_cast<uint8_t>(0xA0 + k));
            expected.push_back(static_cast<uint8_t>(0xA0 + k));
          }
          for (size_t k = 0; k < length; ++k)
            expected.push_back(expected[expected.size() - offset]);
          if (tail) {
            b.U8(0xFE).U8('x').U8('y');
            expected.push_back('x');
            expected.push_back('y');
          }
          Bytes stream = test::TByteBuilder()
                             .U8(0x10)
                             .U8(0xFB)
                             .U24be(static_cast<uint32_t>(expected.size()))
                             .Raw(b.Get())
                             .Get();
          ASSERT_EQ(DecompressBuffer(stream), expected)
              << "offset " << offset << " length " << length << " literals " << literals;
        }
      }
    }
  }
}

TEST(RefPackDecode, CorruptInputIsRefused) {
  struct {
    const char* name;
    const char* hex;
  } cases[] = {
      {"header cut", "10 FB 00"},
      {"long header cut", "11 FB 00 00 01 00"},
      {"literals past the end", "10 FB 00 00 08 E1 61 62"},
      {"end literals past the end", "10 FB 00 00 03 FF 61"},
      {"code cut", "10 FB 00 00 08 C0 00"},
      {"copy before the start", "10 FB 00 00 08 01 05 61"},
      {"no end and short", "10 FB 00 00 08 E0 61 62 63 64"},
      {"more than declared", "10 FB 00 00 02 E0 61 62 63 64 FC"},
      {"far more than declared",
       "10 FB 00 00 01 E0 61 62 63 64 DF FF FF FF DF FF FF FF DF FF "
       "FF FF DF FF FF FF DF FF FF FF DF FF FF FF DF FF FF FF DF FF "
       "FF FF DF FF FF FF DF FF FF FF DF FF FF FF DF FF FF FF DF FF "
       "FF FF DF FF FF FF DF FF FF FF DF FF FF FF DF FF FF FF FC"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(DecompressBuffer(FromHex(c.hex)), TError) << c.name;
  }
}

TEST(RefPackDecode, EveryTruncatedPrefixFailsCleanly) {
  Bytes in = test::RandomBytes(3000, 11);
  in.insert(in.end(), in.begin(), in.begin() + 1000);
  Bytes packed = Compress(in);
  // A prefix either fails or, when only a bare end code is missing, yields
  // the full input: never a short or padded result.
  for (size_t n = 0; n < packed.size(); ++n) {
    Bytes prefix(packed.begin(), packed.begin() + n);
    try {
      EXPECT_EQ(DecompressBuffer(prefix), in) << "prefix " << n;
      EXPECT_EQ(n, packed.size() - 1);
    } catch (const TError&) {
    }
  }
}

// One buffer through a sequence of blocks, growing, shrinking and growing
// again, with refused blocks between them: each result is the block's own
// bytes, a refused block leaves the buffer empty, and the checks hold
// whatever room earlier blocks left behind.
TEST(RefPackDecode, IntoAReusedBuffer) {
  const Bytes empty, large = MixedInput(3, 300000), small = FromHex("61 62 63"),
                     larger = test::RandomBytes(500000, 17);
  // Declares 1 byte, its codes produce far more: refused although the
  // buffer has room for them from an earlier block.
  const Bytes tooMuch = FromHex(
      "10 FB 00 00 01 E0 61 62 63 64 DF FF FF FF DF FF FF FF DF FF FF FF DF FF FF FF DF FF FF FF "
      "DF FF FF FF FC");
  struct {
    Bytes packed;
    const Bytes* plain;  // null: refused
  } steps[] = {
      {Compress(small), &small},
      {Compress(large), &large},
      {tooMuch, nullptr},
      {Compress(small), &small},
      {FromHex("10 FB 00 00 08 01 05 61"), nullptr},  // copy before the start
      {FromHex("10 FB 00"), nullptr},                 // header cut short
      {Compress(larger), &larger},
      {Compress(empty), &empty},
      {Compress(large), &large},
  };
  TDecodeBuffer buffer;
  EXPECT_TRUE(buffer.Bytes().empty());
  for (size_t k = 0; k < std::size(steps); ++k) {
    if (steps[k].plain) {
      const std::span<const uint8_t> got = DecompressBuffer(steps[k].packed, buffer);
      EXPECT_EQ(Bytes(got.begin(), got.end()), *steps[k].plain) << "step " << k;
      EXPECT_EQ(got.data(), buffer.Bytes().data());
      EXPECT_EQ(got.size(), buffer.Bytes().size());
    } else {
      EXPECT_THROW(DecompressBuffer(steps[k].packed, buffer), TError) << "step " << k;
      EXPECT_TRUE(buffer.Bytes().empty()) << "step " << k;
    }
  }
}

TEST(RefPackStreams, MagicTestKeepsPosition) {
  TMemoryStream s(FromHex("00 10 FB 10"));
  for (int at : {0, 1, 2, 3, 4}) {
    s.Seek(at);
    EXPECT_EQ(IsCompressedStream(s), at == 1);
    EXPECT_EQ(s.Position(), at);
  }
  TMemoryStream longHeader(FromHex("11 FB 00 00 00 00 00 00 FC"));
  EXPECT_FALSE(IsCompressedStream(longHeader));
}

TEST(RefPackStreams, DecompressStreamToReadsOnlyTheBlock) {
  Bytes plain = test::RandomBytes(1000, 21);  // incompressible: block larger than declared
  Bytes packed = Compress(plain);
  Bytes around = {0xAB};
  around.insert(around.end(), packed.begin(), packed.end());
  around.insert(around.end(), 50, 0xEE);
  TMemoryStream source(around);
  source.Seek(1);
  TMemoryStream target;
  DecompressStreamTo(source, target);
  EXPECT_EQ(target.Data(), plain);
  EXPECT_EQ(target.Position(), 0);
  EXPECT_EQ(source.Position(), 1);

  TMemoryStream plainSource(Bytes{1, 2, 3, 4});
  plainSource.Seek(1);
  TMemoryStream untouched(Bytes{9});
  untouched.Seek(1);
  DecompressStreamTo(plainSource, untouched);
  EXPECT_EQ(plainSource.Position(), 1);
  EXPECT_EQ(untouched.Data(), Bytes{9});
  EXPECT_EQ(untouched.Position(), 1);
}

TEST(RefPackStreams, CompressAndDecompressInPlace) {
  Bytes plain(3000, 'z');
  TMemoryStream s(plain);
  s.Seek(17);
  CompressStream(&s);
  EXPECT_EQ(s.Data(), Compress(plain));
  EXPECT_EQ(s.Position(), s.Size());
  ASSERT_TRUE(IsCompressedStream(*[&] {
    s.Seek(0);
    return &s;
  }()));
  DecompressStream(s);
  EXPECT_EQ(s.Data(), plain);
  EXPECT_EQ(s.Position(), 0);
  CompressStream(nullptr);

  TMemoryStream corrupt(FromHex("10 FB 00 00 08 E1 61 62"));
  Bytes before = corrupt.Data();
  EXPECT_THROW(DecompressStream(corrupt), TError);
  EXPECT_EQ(corrupt.Data(), before);
}

// The stream and file helpers give the same results through a caller's
// buffer, one buffer for several files of different sizes.
TEST(RefPackStreams, DecodeThroughACallersBuffer) {
  test::TScratchDir dir;
  TDecodeBuffer buffer;
  for (const Bytes& plain : {MixedInput(5, 90000), Bytes(10, 'k'), test::RandomBytes(120000, 2)}) {
    const std::string name = dir.File("f.bin");
    test::WriteFileBytes(name, Compress(plain));
    DecompressFile(name, &buffer);
    EXPECT_EQ(test::ReadFileBytes(name), plain);

    TMemoryStream stream(Compress(plain));
    DecompressStream(stream, &buffer);
    EXPECT_EQ(stream.Data(), plain);
    EXPECT_EQ(stream.Position(), 0);

    Bytes around = Compress(plain);
    around.insert(around.begin(), 0x77);
    around.insert(around.end(), 5, 0xEE);
    TMemoryStream source(around);
    source.Seek(1);
    TMemoryStream target(Bytes{1, 2});
    DecompressStreamTo(source, target, &buffer);
    EXPECT_EQ(target.Data(), plain);
    EXPECT_EQ(source.Position(), 1);
  }
  TMemoryStream corrupt(FromHex("10 FB 00 00 08 E1 61 62"));
  EXPECT_THROW(DecompressStream(corrupt, &buffer), TError);
  EXPECT_EQ(corrupt.Data(), FromHex("10 FB 00 00 08 E1 61 62"));
}

TEST(RefPackFiles, ConvertOnlyWhenNeeded) {
  test::TScratchDir dir;
  std::string name = dir.File("data.bin");
  Bytes plain(5000, 'q');
  test::WriteFileBytes(name, plain);
  EXPECT_FALSE(IsCompressedFile(name));
  DecompressFile(name);  // plain file: unchanged
  EXPECT_EQ(test::ReadFileBytes(name), plain);
  CompressFile(name);
  Bytes packed = test::ReadFileBytes(name);
  EXPECT_EQ(packed, Compress(plain));
  EXPECT_TRUE(IsCompressedFile(name));
  CompressFile(name);  // already compressed: unchanged
  EXPECT_EQ(test::ReadFileBytes(name), packed);
  DecompressFile(name);
  EXPECT_EQ(test::ReadFileBytes(name), plain);

  CompressFile(dir.File("missing.bin"));  // nothing happens
  DecompressFile(dir.File("missing.bin"));
  EXPECT_THROW(IsCompressedFile(dir.File("missing.bin")), TError);
}

}  // namespace
}  // namespace kelofs
