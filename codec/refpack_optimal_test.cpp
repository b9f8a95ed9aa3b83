#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "codec/refpack.h"
#include "platform/error.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;

// The format's decoder written plainly from its code table, byte by byte and
// independent of the codec's: nullopt for any stream it cannot follow
// exactly (a code cut short, literals past the end, a copy before the start,
// no end code, output other than the declared size, bytes after the end).
std::optional<Bytes> PlainDecode(const Bytes& in) {
  if (in.size() < 5 || in[0] != 0x10 || in[1] != 0xFB) return std::nullopt;
  const size_t declared = size_t{in[2]} << 16 | size_t{in[3]} << 8 | in[4];
  Bytes out;
  size_t at = 5;
  auto literals = [&](size_t count) {
    if (in.size() - at < count) return false;
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
               in.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    return true;
  };
  while (true) {
    if (at >= in.size()) return std::nullopt;
    const uint8_t b0 = in[at];
    size_t codeBytes, lit, length, offset;
    if (b0 >= 0xFC) {
      ++at;
      if (!literals(b0 & 3)) return std::nullopt;
      break;
    }
    if (b0 >= 0xE0) {
      ++at;
      if (!literals((size_t{b0} & 0x1F) * 4 + 4)) return std::nullopt;
      continue;
    }
    codeBytes = b0 < 0x80 ? 2 : b0 < 0xC0 ? 3 : 4;
    if (in.size() - at < codeBytes) return std::nullopt;
    const uint8_t b1 = in[at + 1], b2 = codeBytes > 2 ? in[at + 2] : 0,
                  b3 = codeBytes > 3 ? in[at + 3] : 0;
    if (codeBytes == 2) {
      lit = b0 & 3;
      length = ((b0 >> 2) & 7) + 3;
      offset = ((b0 >> 5) & 3) * 256 + b1 + 1;
    } else if (codeBytes == 3) {
      lit = b1 >> 6;
      length = (b0 & 0x3F) + 4;
      offset = (b1 & 0x3F) * 256 + b2 + 1;
    } else {
      lit = b0 & 3;
      length = ((b0 >> 2) & 3) * 256 + b3 + 5;
      offset = ((b0 >> 4) & 1) * 65536 + b1 * 256 + b2 + 1;
    }
    at += codeBytes;
    if (!literals(lit) || offset > out.size()) return std::nullopt;
    for (size_t k = 0; k < length; ++k)
      out.push_back(out[out.size() - offset]);
  }
  if (at != in.size() || out.size() != declared) return std::nullopt;
  return out;
}

Bytes CompressMax(const Bytes& in) {
  Bytes out(CompressBound(in.size()));
  out.resize(CompressBufferMax(in, out));
  return out;
}

// The size of the stream that holds the input as literals only: header,
// runs of up to 112 bytes for all but the last 0-3, the end code.
size_t AllLiteralSize(size_t n) {
  return 5 + n + (n / 4 + 27) / 28 + 1;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Bytes [from, from + length) of in, appended again.
void Repeat(Bytes& in, size_t from, size_t length) {
  for (size_t k = 0; k < length; ++k)
    in.push_back(in[from + k]);
}

// Words with a skewed choice, as text files have them.
Bytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"the",  "of",     "goal",   "match", "and",     "player",
                                       "club", "season", "league", "to",    "stadium", "a",
                                       "ball", "kick",   "off",    "team",  "referee", "in"};
  const Bytes choice = test::RandomBytes(size, seed);
  Bytes out;
  for (size_t k = 0; out.size() < size; ++k) {
    const size_t a = choice[k % size] % std::size(kWords), b = choice[(k * 7 + 3) % size] % 18;
    const char* w = kWords[a * b / std::size(kWords)];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(choice[(k * 13 + 5) % size] % 9 ? ' ' : '\n');
  }
  out.resize(size);
  return out;
}

// Random stretches and copies whose lengths and distances lie on both sides
// of every cut-point of the code forms and of the window.
Bytes Copies(size_t size, uint32_t seed) {
  static const size_t kDistances[] = {1,    2,     3,     4,     7,     8,      1023,   1024,
                                      1025, 16383, 16384, 16385, 65536, 131071, 131072, 131073};
  static const size_t kLengths[] = {3, 4, 5, 6, 9, 10, 11, 12, 66, 67, 68, 1027, 1028, 1029, 2057};
  const Bytes noise = test::RandomBytes(size, seed);
  Bytes out;
  for (size_t k = 0; out.size() < size; k += 3) {
    for (size_t r = noise[k % size] % 12; r > 0; --r)
      out.push_back(noise[(out.size() * 31 + k) % size]);
    const size_t distance = kDistances[noise[(k + 1) % size] % std::size(kDistances)];
    const size_t length = kLengths[noise[(k + 2) % size] % std::size(kLengths)];
    if (distance <= out.size()) Repeat(out, out.size() - distance, length);
  }
  out.resize(size);
  return out;
}

struct TCase {
  std::string Name;
  Bytes Input;
};

std::vector<TCase> Cases() {
  std::vector<TCase> cases = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0x41, 0x41}},
      {"three equal bytes", {7, 7, 7}},
      {"four bytes", {1, 2, 3, 4}},
      {"run of 5,000", Bytes(5000, 'x')},
      {"run of 1,031 (one longest match after one literal, then 2)", Bytes(1031, 0)},
      {"incompressible", test::RandomBytes(70000, 3)},
      {"text", Text(60000, 4)},
      {"copies at every limit", Copies(400000, 5)},
  };
  // The longest match: 1,028 bytes at once, and one byte more.
  for (size_t length : {1028u, 1029u, 2056u}) {
    Bytes in = test::RandomBytes(3000, 6);
    Repeat(in, 100, length);
    cases.push_back({"repeat of " + std::to_string(length), in});
  }
  // Matches at the largest offset and one byte beyond it, in a later block.
  for (size_t distance : {131072u, 131073u}) {
    Bytes in = test::RandomBytes(distance + 300000, 7);
    std::copy_n(in.begin() + 200000, 2000, in.begin() + 200000 + distance);
    cases.push_back({"repeat " + std::to_string(distance) + " back", in});
  }
  // The largest input the header describes, in many blocks: text, noise and
  // long repeats reaching back across block boundaries.
  Bytes large = Concat({Text(3 << 20, 8), test::RandomBytes(1 << 20, 9)});
  while (large.size() < kRefPackMaxInput)
    Repeat(large, large.size() - 100000 - large.size() % 7777, 50000);
  large.resize(kRefPackMaxInput);
  cases.push_back({"16 MiB", large});
  return cases;
}

TEST(RefPackMax, EveryInputDecodesWithBothDecoders) {
  for (const TCase& c : Cases()) {
    const Bytes out = CompressMax(c.Input);
    EXPECT_LE(out.size(), AllLiteralSize(c.Input.size())) << c.Name;
    EXPECT_EQ(DecompressBuffer(out), c.Input) << c.Name;
    const std::optional<Bytes> plain = PlainDecode(out);
    ASSERT_TRUE(plain.has_value()) << c.Name;
    EXPECT_TRUE(*plain == c.Input) << c.Name;
  }
}

// The plain decoder must itself refuse what it cannot follow, or the test
// above could pass streams that the format does not allow.
TEST(RefPackMax, ThePlainDecoderRefusesBrokenStreams) {
  const Bytes good = test::FromHex("10 FB 00 00 08 11 00 61 FC");
  ASSERT_EQ(PlainDecode(good), Bytes(8, 'a'));
  for (const char* bad :
       {"10 FB 00 00 08 11 00 61", "10 FB 00 00 08 11 01 61 FC", "10 FB 00 00 09 11 00 61 FC",
        "10 FB 00 00 08 11 00 61 FC 00", "10 FB 00 00 08 E1 61 FC", "10 FB 00 00 08 C1 00"})
    EXPECT_FALSE(PlainDecode(test::FromHex(bad)).has_value()) << bad;
}

// Where the greedy parse takes the longest match at once, a cheaper path
// may start with a literal: "PQRS" is 4 bytes back and "QRSTUVWXYZ" too, so
// at "PQRSTUVWXYZ" greedy writes PQRS + TUVWXYZ (two 2-byte codes) while
// P + QRSTUVWXYZ costs a literal and one 2-byte code.
TEST(RefPackMax, FindsTheCheaperPathGreedyMisses) {
  const Bytes in = test::TByteBuilder()
                       .Text("PQRS")
                       .Raw(test::FromHex("01 02 03 04 05 06 07 08"))
                       .Text("QRSTUVWXYZ")
                       .Raw(test::FromHex("11 12 13 14 15 16 17 18"))
                       .Text("PQRSTUVWXYZ")
                       .Get();
  const Bytes greedy = CompressBuffer(in), max = CompressMax(in);
  EXPECT_EQ(max.size() + 1, greedy.size());
  EXPECT_EQ(PlainDecode(max), in);
}

// Bytes in which no 3 bytes occur twice: no code can shorten them, so both
// encoders write the same all-literal stream for every length, whatever the
// literal runs and the end code have to carry.
TEST(RefPackMax, WithoutMatchesTheStreamIsAllLiterals) {
  Bytes unique;
  for (uint32_t k = 0; unique.size() < 700; ++k) {
    unique.push_back(static_cast<uint8_t>(k));
    unique.push_back(static_cast<uint8_t>(k >> 8 | 0x80));
  }
  std::set<uint32_t> seen;
  for (size_t k = 0; k + 2 < unique.size(); ++k)
    ASSERT_TRUE(seen.insert(uint32_t{unique[k]} << 16 | unique[k + 1] << 8 | unique[k + 2]).second);
  for (size_t n = 0; n <= unique.size(); ++n) {
    const Bytes in(unique.begin(), unique.begin() + static_cast<std::ptrdiff_t>(n));
    const Bytes out = CompressMax(in);
    EXPECT_EQ(out.size(), AllLiteralSize(n)) << n;
    EXPECT_EQ(out, CompressBuffer(in)) << n;
  }
}

// On text the optimal parse must pay off: shorter than the greedy parse's.
// (On inputs made mostly of long repeats the two come within a percent of
// each other, either way: the tree's search visits only a few nodes.)
TEST(RefPackMax, ShorterThanGreedyOnText) {
  for (const Bytes& in : {Text(100000, 11), Text(20000, 12)}) {
    const Bytes max = CompressMax(in);
    EXPECT_LT(max.size(), CompressBuffer(in).size());
    EXPECT_EQ(DecompressBuffer(max), in);
  }
}

TEST(RefPackMax, RefusesWhatTheHeaderOrTheBufferCannotHold) {
  const Bytes tooLarge(kRefPackMaxInput + 1);
  Bytes dest(CompressBound(tooLarge.size()));
  EXPECT_THROW(CompressBufferMax(tooLarge, dest), TError);
  Bytes small(10);
  EXPECT_THROW(CompressBufferMax(Bytes(100, 1), small), TError);
}

TEST(RefPackMax, CompressionByName) {
  EXPECT_EQ(CompressionByName("greedy"), TCompression::Greedy);
  EXPECT_EQ(CompressionByName("MAX"), TCompression::Max);
  EXPECT_EQ(CompressionByName("Max"), TCompression::Max);
  for (const char* bad : {"", "foo", "max ", "maximum", "gree"})
    EXPECT_FALSE(CompressionByName(bad).has_value()) << bad;
  const Bytes in = Text(5000, 13);
  EXPECT_EQ(CompressBuffer(in, TCompression::Greedy), CompressBuffer(in));
  EXPECT_EQ(CompressBuffer(in, TCompression::Max), CompressMax(in));
}

}  // namespace
}  // namespace kelofs
