/*
 * Tests the RefPack codec at four levels. The first level is CompressBuffer and DecompressBuffer
 * on byte vectors, with exact encodings for small inputs. The second is decoding of hand-built,
 * corrupt and truncated blocks. The third is the stream functions and the positions they leave.
 * The fourth is the file functions, which convert only when the file's state calls for it.
 * Encodings are compared as ToHex text, so a failure shows the differing bytes.
 */
#include "codec/refpack.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::FromHex;
using test::ToHex;

// Single-argument form that returns a new vector; the two-argument form is exercised separately
// with a fixed destination.
Bytes Compress(const Bytes& in) { return CompressBuffer(in); }

// Each encoding starts 10 FB and then gives the input length in three big-endian bytes: 00 00 03
// for three bytes, 00 00 08 for eight. An empty input gives only the header and the end code FC.
TEST(RefPackEncode, WorkedExamples) {
  struct {
    Bytes input;
    const char* encoded;
  } cases[] = {
      {{}, "10 FB 00 00 00 FC"},
      {{'a', 'b', 'c'}, "10 FB 00 00 03 FF 61 62 63"},
      {Bytes(8, 'a'), "10 FB 00 00 08 11 00 61 FC"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHex(Compress(c.input)), c.encoded);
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

// Header bytes 00 13 88 are 0x1388 = 5000. The first 11 bytes fix how the run starts, and the
// round trip checks the rest.
TEST(RefPackEncode, LongRunSplitsIntoCodesWithinLimits) {
  Bytes in(5000, 'x');
  Bytes out = Compress(in);
  // One literal, then 4-byte codes of at most 1,028 bytes at offset 1.
  EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 11)), "10 FB 00 13 88 CD 00 00 FF 78 CC");
  EXPECT_EQ(DecompressBuffer(out), in);
}

TEST(RefPackEncode, RoundTrips) {
  // The inputs run from empty through 1 to 4 bytes, plus a long zero run, random data and text.
  // Each result must fit CompressBound and decode back exactly.
  std::vector<Bytes> inputs = {{}, {1}, {1, 2, 3}, {1, 2, 3, 4}, Bytes(100000, 0),
                               test::RandomBytes(70000, 3)};
  Bytes text;
  // The 20-byte phrase repeats, but every 997 bytes its characters shift by 0, 1 or 2, so matches
  // break at those points.
  for (int i = 0; i < 20000; ++i) text.push_back("the quick brown fox "[i % 20] + (i / 997) % 3);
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

// kRefPackMaxInput + 1 is 16,777,216, one more than three length bytes hold. The message must name
// both the size and the limit.
TEST(RefPackEncode, RefusesInputsTheHeaderCannotDescribe) {
  Bytes in(kRefPackMaxInput + 1);
  try {
    Compress(in);
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_NE(std::string(e.what()).find("16777216"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("16777215"), std::string::npos);
  }
  // Ten bytes cannot hold a header, ten literals and an end code, so this call must throw.
  Bytes small(10);
  Bytes dest(10);
  EXPECT_THROW(CompressBuffer(small, dest), TError);
}

TEST(RefPackDecode, EightByteHeaderSkipsBytesFiveToSeven) {
  Bytes in = FromHex("11 FB 00 00 03 AA BB CC FF 61 62 63");
  EXPECT_EQ(DecompressBuffer(in), (Bytes{'a', 'b', 'c'}));
}

TEST(RefPackDecode, EveryCodeForm) {
  // 3-byte code: 4 literals "abcd" then copy 8 at offset 4.
  // 4-byte code: copy 10 at offset 2.
  Bytes in = FromHex("10 FB 00 00 16 E0 61 62 63 64 84 00 03 C0 00 01 05 FC");
  EXPECT_EQ(DecompressBuffer(in), (Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd', 'a', 'b',
                                         'c', 'd', 'c', 'd', 'c', 'd', 'c', 'd', 'c', 'd',
                                         'c', 'd'}));
}

// Each case breaks one rule: a short header, literals or a code read past the input, a copy
// reaching before the output's start, a missing end with short output, or output beyond the
// declared length.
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
      {"far more than declared", "10 FB 00 00 01 E0 61 62 63 64 DF FF FF FF DF FF FF FF DF FF "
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
  // Appending the first 1000 bytes gives the block both literals and matches to cut through.
  in.insert(in.end(), in.begin(), in.begin() + 1000);
  Bytes packed = Compress(in);
  // A prefix either fails or, when only a bare end code is missing, yields
  // the full input: never a short or padded result.
  for (size_t n = 0; n < packed.size(); ++n) {
    Bytes prefix(packed.begin(), packed.begin() + n);
    // A throwing prefix passes. One that decodes must equal the input and lack exactly the last
    // byte of the block.
    try {
      EXPECT_EQ(DecompressBuffer(prefix), in) << "prefix " << n;
      EXPECT_EQ(n, packed.size() - 1);
    } catch (const TError&) {
    }
  }
}

TEST(RefPackStreams, MagicTestKeepsPosition) {
  // Only at position 1 do the bytes read 10 FB. The 11 FB header is not recognised here, though
  // DecompressBuffer accepts it.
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
  // The block sits between a stray byte and 50 filler bytes. Decoding from position 1 must stop at
  // the block's end, rewind the target to 0 and put the source back at 1.
  around.insert(around.end(), packed.begin(), packed.end());
  around.insert(around.end(), 50, 0xEE);
  TMemoryStream source(around);
  source.Seek(1);
  TMemoryStream target;
  DecompressStreamTo(source, target);
  EXPECT_EQ(target.Data(), plain);
  EXPECT_EQ(target.Position(), 0);
  EXPECT_EQ(source.Position(), 1);

  // A source without a block leaves both streams as they were, target data and position included.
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
  // Compression takes the whole stream, not just from position 17, and leaves the position at the
  // end. Decompression leaves it at 0, and a null stream raises no error.
  CompressStream(&s);
  EXPECT_EQ(s.Data(), Compress(plain));
  EXPECT_EQ(s.Position(), s.Size());
  ASSERT_TRUE(IsCompressedStream(*[&] { s.Seek(0); return &s; }()));
  DecompressStream(s);
  EXPECT_EQ(s.Data(), plain);
  EXPECT_EQ(s.Position(), 0);
  CompressStream(nullptr);

  TMemoryStream corrupt(FromHex("10 FB 00 00 08 E1 61 62"));
  Bytes before = corrupt.Data();
  EXPECT_THROW(DecompressStream(corrupt), TError);
  EXPECT_EQ(corrupt.Data(), before);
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

  // A missing file is ignored by CompressFile and DecompressFile, but IsCompressedFile throws for
  // it.
  CompressFile(dir.File("missing.bin"));  // nothing happens
  DecompressFile(dir.File("missing.bin"));
  EXPECT_THROW(IsCompressedFile(dir.File("missing.bin")), TError);
}

}  // namespace
}  // namespace kelofs
