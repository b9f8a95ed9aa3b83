#include "codec/fsh_image.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/random.h"
#include "codec/refpack.h"
#include "platform/error.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::FromHex;
using test::TByteBuilder;

constexpr uint8_t kHash = 0x6F;
constexpr uint8_t kPixels = 0x7D;  // any other block type
constexpr uint8_t kName = 0x70;

struct TBlock {
  uint8_t Type;
  Bytes Payload;
};

// A hash record's payload: L, the text and its terminator.
Bytes Record(const std::string& text) {
  return TByteBuilder().U32le(static_cast<uint32_t>(text.size() + 1)).Text(text).U8(0).Get();
}

// Lays out an image: header, directory, then each entry's blocks one after
// the other; each block's distance is its size, the last one's is 0.
Bytes Image(const std::vector<std::vector<TBlock>>& entries) {
  TByteBuilder b;
  b.Text("SHPI").U32le(0).U32le(static_cast<uint32_t>(entries.size())).Text("G264");
  uint32_t offset = static_cast<uint32_t>(16 + 8 * entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string tag = "e000";
    tag[3] = static_cast<char>('0' + i % 10);
    b.Text(tag).U32le(offset);
    for (const TBlock& block : entries[i])
      offset += static_cast<uint32_t>(4 + block.Payload.size());
  }
  for (const auto& entry : entries) {
    for (size_t i = 0; i < entry.size(); ++i) {
      const uint32_t distance =
          i + 1 < entry.size() ? static_cast<uint32_t>(4 + entry[i].Payload.size()) : 0;
      b.U32le(distance << 8 | entry[i].Type).Raw(entry[i].Payload);
    }
  }
  return b.Get();
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs LoadFromStream and returns the error text, or "" when it succeeds.
std::string Load(TkeloFSH& fsh, TStream& stream) {
  try {
    fsh.LoadFromStream(stream);
    return "";
  } catch (const TError& e) {
    return e.Message();
  }
}

std::string WriteError(TkeloFSH& fsh, const std::string& hash, TStream& stream) {
  try {
    fsh.WriteHash(hash, stream);
    return "";
  } catch (const TError& e) {
    return e.Message();
  }
}

uint32_t U32At(const Bytes& b, int64_t at) {
  const size_t i = static_cast<size_t>(at);
  return b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t{b[i + 3]} << 24;
}

// Two entries; the second carries a name block and two hash records.
Bytes TwoEntryImage() {
  return Image({{{kPixels, Bytes(12, 0xAA)}, {kHash, Record("kit,0x0000abcd")}},
                {{kPixels, Bytes(8, 0xBB)},
                 {kName, {'n', 'a', 'm', 'e', 0}},
                 {kHash, Record("one,two,0x11112222")},
                 {kHash, Record("x,0x33334444")}}});
}

TEST(FshRead, HandSpelledImage) {
  // Header, one directory entry at 24, a pixel block of 8 bytes pointing on
  // to a hash record that ends the chain.
  const Bytes image = FromHex(
      "53 48 50 49  00 00 00 00  01 00 00 00  47 32 36 34"            // SHPI, size, 1 entry, G264
      "41 42 43 44  18 00 00 00"                                      // "ABCD" at 24
      "7D 08 00 00  01 02 03 04"                                      // pixels, next block 8 on
      "6F 00 00 00  0B 00 00 00  61 2C 30 78 31 32 33 34 35 36 00");  // L 11, "a,0x123456"
  TMemoryStream stream(image);
  TkeloFSH fsh;
  fsh.LoadFromStream(stream);
  EXPECT_EQ(std::string(fsh.Header.Magic.data(), 4), "SHPI");
  EXPECT_EQ(fsh.Header.Count, 1u);
  EXPECT_EQ(fsh.Header.Identifier, 0x34363247u);
  ASSERT_EQ(fsh.FSHEntryArray.size(), 1u);
  EXPECT_EQ(std::string(fsh.FSHEntryArray[0].Tag.data(), 4), "ABCD");
  EXPECT_EQ(fsh.FSHEntryArray[0].Offset, 24u);
  EXPECT_EQ(fsh.Hashes, std::vector<std::string>{"0x123456"});
  EXPECT_EQ(fsh.HashPositions, std::vector<int64_t>{36});
  EXPECT_EQ(stream.Position(), 0);
}

TEST(FshRead, SeveralEntriesAndRecordsInsideALargerStream) {
  const Bytes image = TwoEntryImage();
  const Bytes prefix(37, 0xEE);
  TMemoryStream stream(Concat(Concat(prefix, image), Bytes(5, 0xEE)));
  stream.Seek(37);
  TkeloFSH fsh;
  fsh.LoadFromStream(stream);
  EXPECT_EQ(fsh.Hashes, (std::vector<std::string>{"0x0000abcd", "0x11112222", "0x33334444"}));
  ASSERT_EQ(fsh.HashPositions.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Positions are absolute and point at each record's length field.
    const int64_t p = fsh.HashPositions[i];
    EXPECT_EQ(stream.Data()[static_cast<size_t>(p - 4)], kHash);
    EXPECT_EQ(U32At(stream.Data(), p) - 1, (std::vector<uint32_t>{14, 18, 12})[i]);
  }
  EXPECT_EQ(fsh.StartPosition, 37);
  EXPECT_EQ(stream.Position(), 37);
}

TEST(FshWrite, SameLengthHashesChangeOnlyTheirCharacters) {
  const Bytes image = TwoEntryImage();
  TMemoryStream stream(Concat(Bytes(3, 0), image));
  stream.Seek(3);
  TkeloFSH fsh;
  fsh.LoadFromStream(stream);
  fsh.WriteHash("0xfedc9876", stream);
  EXPECT_EQ(stream.Position(), 3);

  const Bytes& out = stream.Data();
  ASSERT_EQ(out.size(), image.size() + 3);
  std::vector<size_t> changed;
  for (size_t i = 0; i < image.size(); ++i)
    if (out[i + 3] != image[i]) changed.push_back(i + 3);
  // Only bytes inside the three hash fields (the last 10 text bytes of each
  // record) may differ.
  for (size_t at : changed) {
    bool inHash = false;
    for (int64_t p : fsh.HashPositions) {
      const size_t textEnd = static_cast<size_t>(p) + 4 + U32At(out, p) - 1;
      inHash |= at >= textEnd - 10 && at < textEnd;
    }
    EXPECT_TRUE(inHash) << "byte " << at << " changed";
  }
  EXPECT_FALSE(changed.empty());

  TkeloFSH again;
  again.LoadFromStream(stream);
  EXPECT_EQ(again.Hashes, std::vector<std::string>(3, "0xfedc9876"));
  EXPECT_EQ(again.HashPositions, fsh.HashPositions);
}

TEST(FshFields, SplitRules) {
  struct {
    std::string text;
    std::vector<std::string> fields;
  } cases[] = {
      {"", {}},
      {",,,", {}},
      {"a,b,,c,", {"a", "b", "c"}},
      {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
      {"name, 0x12345678", {"name", " 0x12345678"}},
      {"\"a,b\",0x1", {"\"a,b\"", "0x1"}},
      {"'x, y'z,w", {"'x, y'z", "w"}},
      {"a,\"open, to the end", {"a", "\"open, to the end"}},
      {"'it''s',q", {"'it''s'", "q"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitHashFields(c.text), c.fields) << c.text;
}

TEST(FshWrite, RecordTexts) {
  // What one record's text becomes when rewritten with a 10-character hash,
  // and what the reader then reports.
  struct {
    std::string text;
    std::string hash;       // read before the rewrite; "" = none
    std::string rewritten;  // text after the rewrite
  } cases[] = {
      {"kit,0x12345678", "0x12345678", "kit,0x0badf00d"},
      {"my kit , 0x12345678 ", " 0x12345678 ", "mykit,0x0badf00d"},
      {"\"a, b\",'c',0x1234567890", "0x1234567890", "\"a,b\",'c',0x0badf00d"},
      {"a\r\n0x12345678", "0x12345678", "a,0x0badf00d"},
      {",,0x12345678,", "0x12345678", "0x0badf00d"},
      {"", "", ""},
      {"  ,  ,0x12345678", "0x12345678", ",,0x0badf00d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Bytes image = Image({{{kHash, Record(c.text)}}, {{kPixels, Bytes(4, 0xCC)}}});
    TMemoryStream stream(image);
    TkeloFSH fsh;
    fsh.LoadFromStream(stream);
    EXPECT_EQ(fsh.Hashes,
              c.hash.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.hash});
    ASSERT_EQ(fsh.HashPositions.size(), 1u);
    fsh.WriteHash("0x0badf00d", stream);

    const int64_t p = fsh.HashPositions[0];
    const Bytes& out = stream.Data();
    ASSERT_EQ(out.size(), image.size());
    EXPECT_EQ(U32At(out, p), c.rewritten.size() + 1);
    EXPECT_EQ(std::string(out.begin() + p + 4, out.begin() + p + 4 + c.rewritten.size()),
              c.rewritten);
    // Old bytes after the new text (the rest of the old text, the old
    // terminator and the next entry) are left as they were.
    const size_t after = static_cast<size_t>(p) + 4 + c.rewritten.size();
    EXPECT_EQ(Bytes(out.begin() + after, out.end()), Bytes(image.begin() + after, image.end()));
  }
}

TEST(FshWrite, LongerTextIsRefusedBeforeAnythingIsWritten) {
  // The first record would keep its length; the second would grow from 3 to
  // 10 bytes and run into the block after it.
  const Bytes image =
      Image({{{kHash, Record("0x12345678")}}, {{kHash, Record("0x1")}, {kPixels, Bytes(6, 9)}}});
  TMemoryStream stream(image);
  TkeloFSH fsh;
  fsh.LoadFromStream(stream);
  ASSERT_EQ(fsh.HashPositions.size(), 2u);
  const std::string error = WriteError(fsh, "0xabcdefab", stream);
  EXPECT_EQ(error, "FSH hash record at position " + std::to_string(fsh.HashPositions[1]) +
                       " would grow from 3 to 10 bytes");
  EXPECT_EQ(stream.Data(), image);
  EXPECT_EQ(stream.Position(), 0);
  // A hash that fits is still written.
  fsh.WriteHash("0x9", stream);
  TkeloFSH again;
  again.LoadFromStream(stream);
  EXPECT_EQ(again.Hashes, (std::vector<std::string>{"0x9", "0x9"}));
}

TEST(FshRead, CompressedImageYieldsTheDecodedHashes) {
  const Bytes image = TwoEntryImage();
  const Bytes packed = CompressBuffer(image);
  ASSERT_NE(packed, image);
  TMemoryStream stream(Concat(Bytes(11, 0x55), packed));
  stream.Seek(11);
  TkeloFSH fsh;
  fsh.LoadFromStream(stream);
  EXPECT_EQ(fsh.Hashes, (std::vector<std::string>{"0x0000abcd", "0x11112222", "0x33334444"}));
  EXPECT_EQ(stream.Position(), 11);

  // The positions refer to the decoded copy: writing them into the
  // compressed bytes would corrupt them, so it is refused.
  const Bytes before = stream.Data();
  EXPECT_NE(WriteError(fsh, "0x00000000", stream).find("compressed"), std::string::npos);
  EXPECT_EQ(stream.Data(), before);
  EXPECT_EQ(stream.Position(), 11);

  // Decompressed first, as the file preparation does, it is written.
  TMemoryStream plain(packed);
  DecompressStream(plain);
  fsh.LoadFromStream(plain);
  fsh.WriteHash("0x00000000", plain);
  TkeloFSH again;
  again.LoadFromStream(plain);
  EXPECT_EQ(again.Hashes, std::vector<std::string>(3, "0x00000000"));
}

TEST(FshRead, CorruptCompressedDataIsReportedWithThePositionKept) {
  Bytes packed = CompressBuffer(TwoEntryImage());
  packed.resize(packed.size() / 2);
  TMemoryStream stream(Concat(Bytes(2, 0), packed));
  stream.Seek(2);
  TkeloFSH fsh;
  EXPECT_EQ(Load(fsh, stream).rfind("Corrupt compressed data", 0), 0u);
  EXPECT_EQ(stream.Position(), 2);
  EXPECT_TRUE(fsh.Hashes.empty());
}

TEST(FshRead, NotAnFshImage) {
  const Bytes image = TwoEntryImage();
  Bytes badMagic = image;
  badMagic[3] = 'X';
  Bytes hugeCount = image;
  hugeCount[8] = 0xFF;
  hugeCount[11] = 0x7F;
  const Bytes cases[] = {
      {},
      FromHex("53 48 50"),
      Bytes(image.begin(), image.begin() + 15),
      badMagic,
      hugeCount,
      Bytes(image.begin(), image.begin() + 16 + 8 * 2 - 1),  // directory cut short
  };
  for (const Bytes& input : cases) {
    SCOPED_TRACE(test::ToHex(input.size() > 20 ? Bytes(input.begin(), input.begin() + 20) : input));
    // The object held another image before: nothing of it may remain.
    TMemoryStream good(image);
    TkeloFSH fsh;
    fsh.LoadFromStream(good);
    TMemoryStream stream(Concat(Bytes(1, 0), input));
    stream.Seek(1);
    EXPECT_EQ(Load(fsh, stream), "Not a FSH file");
    EXPECT_EQ(stream.Position(), 1);
    EXPECT_TRUE(fsh.Hashes.empty());
    EXPECT_TRUE(fsh.HashPositions.empty());
    // WriteHash then changes nothing.
    const Bytes before = stream.Data();
    fsh.WriteHash("0x00000000", stream);
    EXPECT_EQ(stream.Data(), before);
  }
}

TEST(FshRead, BrokenChainsKeepTheHashesFoundBefore) {
  // Entry 0 holds a good record; entry 1 is broken in the ways below.
  const Bytes good = Record("a,0x11111111");
  auto WithSecond = [&](const Bytes& second, uint32_t secondOffsetDelta = 0) {
    TByteBuilder b;
    b.Text("SHPI").U32le(0).U32le(2).Text("G264");
    b.Text("good").U32le(32);
    b.Text("bad!").U32le(static_cast<uint32_t>(32 + 4 + good.size()) + secondOffsetDelta);
    b.U32le(kHash).Raw(good).Raw(second);
    return b.Get();
  };
  const uint32_t textLen = 12;  // of "b,0x22222222"
  struct {
    const char* what;
    Bytes image;
    std::vector<std::string> hashes;
  } cases[] = {
      {"entry offset past the end", WithSecond({}, 1000), {"0x11111111"}},
      // 0xFFFFFFFC: added to the base 5 in 32 bits it would wrap to 1.
      {"entry offset wrapping in 32 bits", WithSecond({}, 0xFFFFFFFCu - 53), {"0x11111111"}},
      {"distance past the end",
       WithSecond(TByteBuilder().U32le(64u << 8 | kPixels).Zeros(8).Get()),
       {"0x11111111"}},
      {"distance to exactly the end",
       WithSecond(TByteBuilder().U32le(12u << 8 | kPixels).Zeros(8).Get()),
       {"0x11111111"}},
      {"record in a block that ends past the stream: its hash counts",
       WithSecond(TByteBuilder().U32le(64u << 8 | kHash).Raw(Record("b,0x22222222")).Get()),
       {"0x11111111", "0x22222222"}},
      {"record length past the end",
       WithSecond(TByteBuilder().U32le(kHash).U32le(textLen + 2).Text("b,0x22222222").Get()),
       {"0x11111111"}},
      {"record length 0",
       WithSecond(TByteBuilder().U32le(kHash).U32le(0).Zeros(4).Get()),
       {"0x11111111"}},
      {"record length absurd",
       WithSecond(TByteBuilder().U32le(kHash).U32le(0xFFFFFFFFu).Zeros(4).Get()),
       {"0x11111111"}},
      {"length field cut short",
       WithSecond(TByteBuilder().U32le(kHash).U8(5).Get()),
       {"0x11111111"}},
      {"record text past its block",
       WithSecond(
           TByteBuilder().U32le(10u << 8 | kHash).Raw(Record("b,0x22222222")).U32le(kPixels).Get()),
       {"0x11111111"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream(Concat(Bytes(5, 0), c.image));
    stream.Seek(5);
    TkeloFSH fsh;
    EXPECT_EQ(Load(fsh, stream), "Seeking FSH hash failed");
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_EQ(fsh.Hashes, c.hashes);
    ASSERT_EQ(fsh.HashPositions.size(), c.hashes.size());
    EXPECT_EQ(fsh.HashPositions[0], 5 + 32 + 4);

    // The records found are still rewritten; nothing else changes.
    fsh.WriteHash("0x99999999", stream);
    Bytes expected = Concat(Bytes(5, 0), c.image);
    for (int64_t p : fsh.HashPositions)
      for (int i = 0; i < 10; ++i)
        expected[static_cast<size_t>(p) + 4 + 2 + i] = "0x99999999"[i];
    EXPECT_EQ(stream.Data(), expected);
    EXPECT_EQ(stream.Position(), 5);
  }
}

TEST(FshRead, SharedChainsAreWalkedWithinABound) {
  // Two entries naming the same record give it twice, like two records.
  {
    const Bytes image = TByteBuilder()
                            .Text("SHPI")
                            .U32le(0)
                            .U32le(2)
                            .Text("G264")
                            .Text("aaaa")
                            .U32le(32)
                            .Text("bbbb")
                            .U32le(32)
                            .U32le(kHash)
                            .Raw(Record("0x12345678"))
                            .Get();
    TMemoryStream stream(image);
    TkeloFSH fsh;
    fsh.LoadFromStream(stream);
    EXPECT_EQ(fsh.Hashes, std::vector<std::string>(2, "0x12345678"));
  }
  // 2,000 entries all naming a chain of 1,000 one-step blocks would take
  // 2,000,000 steps: the walk gives up once it has visited more blocks than
  // the stream has room for.
  TByteBuilder b;
  const uint32_t count = 2000;
  b.Text("SHPI").U32le(0).U32le(count).Text("G264");
  const uint32_t chain = 16 + 8 * count;
  for (uint32_t i = 0; i < count; ++i)
    b.Text("many").U32le(chain);
  for (int i = 0; i < 999; ++i)
    b.U32le(4u << 8 | kPixels);
  b.U32le(kHash).Raw(Record("0x12345678"));
  TMemoryStream stream(b.Get());
  TkeloFSH fsh;
  EXPECT_EQ(Load(fsh, stream), "Seeking FSH hash failed");
  // The 20,031-byte stream has room for 5,007 blocks: five entries were
  // walked to their end, the sixth ran out.
  EXPECT_EQ(fsh.Hashes.size(), 5u);
}

TEST(FshRead, RecordTextsAreCappedAtWhatABlockCanSpan) {
  // A record that ends its chain is limited only by the stream, which may be
  // a whole archive: texts beyond 16,777,215 bytes are not read into memory.
  for (uint32_t textLength : {0xFFFFFFu, 0x1000000u}) {
    SCOPED_TRACE(textLength);
    Bytes image = TByteBuilder()
                      .Text("SHPI")
                      .U32le(0)
                      .U32le(1)
                      .Text("G264")
                      .Text("big!")
                      .U32le(24)
                      .U32le(kHash)
                      .U32le(textLength + 1)
                      .Get();
    image.resize(image.size() + textLength, 'a');
    TMemoryStream stream(std::move(image));
    TkeloFSH fsh;
    const bool fits = textLength <= 0xFFFFFF;
    EXPECT_EQ(Load(fsh, stream), fits ? "" : "Seeking FSH hash failed");
    EXPECT_EQ(fsh.HashPositions.size(), fits ? 1u : 0u);
    if (fits) {
      ASSERT_EQ(fsh.Hashes.size(), 1u);
      EXPECT_EQ(fsh.Hashes[0].size(), textLength);
    }
  }
}

TEST(FshRead, EveryTruncatedPrefix) {
  const Bytes image = TwoEntryImage();
  TkeloFSH full;
  TMemoryStream whole(image);
  full.LoadFromStream(whole);
  for (size_t n = 0; n < image.size(); ++n) {
    SCOPED_TRACE(n);
    TMemoryStream stream(Bytes(image.begin(), image.begin() + n));
    TkeloFSH fsh;
    const std::string error = Load(fsh, stream);
    // The last record's terminator is neither read nor needed.
    const bool all = n + 1 == image.size();
    EXPECT_EQ(error, n < 32 ? "Not a FSH file" : all ? "" : "Seeking FSH hash failed");
    EXPECT_EQ(stream.Position(), 0);
    // What was found is a leading part of the full image's records.
    ASSERT_LE(fsh.HashPositions.size(), full.HashPositions.size());
    EXPECT_TRUE(
        std::equal(fsh.HashPositions.begin(), fsh.HashPositions.end(), full.HashPositions.begin()));
    EXPECT_TRUE(std::equal(fsh.Hashes.begin(), fsh.Hashes.end(), full.Hashes.begin()));
  }
}

TEST(FshWrite, RecordsThatNoLongerFitTheStreamAreNotWritten) {
  const Bytes image = TwoEntryImage();
  TMemoryStream stream(image);
  TkeloFSH fsh;
  fsh.LoadFromStream(stream);
  // The stream given to WriteHash lost its last bytes since the load.
  TMemoryStream shorter(Bytes(image.begin(), image.end() - 3));
  EXPECT_EQ(WriteError(fsh, "0x00000000", shorter), "Seeking FSH hash failed");
  EXPECT_EQ(shorter.Data(), Bytes(image.begin(), image.end() - 3));
}

TEST(FshHash, FormatOfDraws) {
  struct {
    uint32_t r1, r2, r3, r4;
    const char* text;
  } cases[] = {
      {0x12AB34CD, 0, 0, 0, "0x12ab34cd"},
      {0, 0, 0, 0, "0x00000000"},
      {0, 1, 0, 0, "0x00000001"},               // -1
      {5, 65534, 9, 999, "0x0000dcda"},         // 5 - 65534 + 8991 = -56538
      {0x7FFFFFFF, 0, 9, 999, "0x7fffdce2"},    // wraps past 2^31 - 1 to negative
      {0x80000000, 0, 0, 0, "0x80000000"},      // -2^31 has no positive twin in 32 bits
      {0x80000001, 0, 0, 0, "0x7fffffff"},      // -(2^31 - 1)
      {0xFFFFFFFF, 0, 9, 999, "0x0000231e"},    // -1 + 8991
      {0x00001000, 65534, 0, 0, "0x0000effe"},  // 4096 - 65534
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatRandomHash(c.r1, c.r2, c.r3, c.r4), c.text) << c.r1 << " " << c.r2;
}

TEST(FshHash, RandomHashesHaveTheirFormAndDiffer) {
  const std::regex form("0x[0-9a-f]{8}");
  RandomSeed(42);
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string hash = MakeRandomHash();
    EXPECT_TRUE(std::regex_match(hash, form)) << hash;
    seen.insert(hash);
  }
  EXPECT_GT(seen.size(), 1990u);
  RandomSeed(42);
  const std::string first = MakeRandomHash();
  RandomSeed(42);
  EXPECT_EQ(MakeRandomHash(), first);
}

}  // namespace
}  // namespace kelofs
