/*
 * Tests the .big archive reader and writer TkeloBIG, along with its name helpers for encoding,
 * decoding, making names safe and aligning sizes. Most tests build archive bytes with the fixture
 * builders and write them into a scratch directory. They then call Open or CreateNew before
 * anything else and check the parsed directory, the directory written back, extracted files or
 * header files byte for byte. Tests that check warnings attach a TLogCatcher to Eventer before
 * Open, so messages from the corrections made while opening are captured too.
 */
#include "formats/big_archive.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "codec/refpack.h"
#include "platform/error.h"
#include "platform/files.h"
#include "tests/unit/big_fixtures.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::StandardBig;
using test::TFixtureEntry;
using test::WriteFileBytes;

// Two entries: "data/bescene.cs" (5 bytes at 256), "a" (3 bytes at 512).
Bytes TwoEntryArchive(const std::string& magic) {
  // Directory size is 16 header bytes plus 8 bytes of offset and size and a NUL-ended name per
  // entry: 16 + (8+16) + (8+2) = 50, which the tests below spell as 16 + 24 + 10.
  test::TByteBuilder b = test::BigHead(magic, 768, {{256, 5, "data/bescene.cs"}, {512, 3, "a"}});
  // Pads to offset 256 for "hello", then 5 + 251 bytes reach 512 for "abc", and 3 + 253 bytes end
  // the file at 768, the size given to BigHead.
  b.Zeros(256 - b.Size()).Text("hello").Zeros(251).Text("abc").Zeros(253);
  return b.Get();
}

std::vector<std::string> Names(const TkeloBIG& big) {
  std::vector<std::string> names;
  for (const auto& e : big.Entries())
    names.push_back(e.Name);
  return names;
}

// Both magics must survive a round trip: rewriting the directory without reserved space must
// reproduce the input exactly.
TEST(BigArchive, OpensBothMagicsAndWritesTheMagicBack) {
  for (const std::string magic : {"BIGF", "BIG4"}) {
    test::TScratchDir dir;
    const std::string file = dir.File("a.big");
    const Bytes original = TwoEntryArchive(magic);
    WriteFileBytes(file, original);
    TkeloBIG big(file);
    big.Open();
    EXPECT_EQ(big.Magic, magic);
    EXPECT_EQ(big.Count(), 2u);
    EXPECT_EQ(big.HeaderSize, 16u + 24 + 10);
    EXPECT_EQ(big.ArchiveSize, 768u);
    ASSERT_EQ(big.Entries().size(), 2u);
    EXPECT_EQ(big.Entries()[0].Name, "data/bescene.cs");
    EXPECT_EQ(big.Entries()[0].Offset, 256);
    EXPECT_EQ(big.Entries()[0].Size, 5);
    EXPECT_EQ(big.Entries()[1].Offset, 512);
    EXPECT_FALSE(big.WasCompressed);
    big.WriteDirectory(false);
    EXPECT_EQ(ReadFileBytes(file), original);
  }
}

// A zero offset takes the offset of the next entry ("mid" becomes 768), or the file size when no
// entry follows ("end" becomes 1000, the padded length).
TEST(BigArchive, CorrectsZeroOffsetsFromTheNextEntryOrTheFileSize) {
  test::TScratchDir dir;
  const std::string file = dir.File("z.big");
  test::TByteBuilder b =
      test::BigHead("BIGF", 0, {{256, 1, "x"}, {0, 1, "mid"}, {768, 1, "y"}, {0, 0, "end"}});
  b.Zeros(1000 - b.Size());
  WriteFileBytes(file, b.Get());
  test::TLogCatcher log;
  TkeloBIG big(file);
  big.Eventer = &log.Hub;
  big.Open();
  EXPECT_EQ(big.Entries()[1].Offset, 768);
  EXPECT_EQ(big.Entries()[3].Offset, 1000);
  // The expected order has "end" before "mid", so the corrections are logged from the last entry
  // towards the first.
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"2|File offset corrected for end in " + file,
                                                 "2|File offset corrected for mid in " + file}));
}

// Each malformed header must raise TError with the common message plus a case-specific reason; bad
// magic and an empty file carry no reason.
TEST(BigArchive, RefusesBrokenHeadersNamingTheFault) {
  struct {
    const char* what;
    Bytes bytes;
    std::string suffix;
  } cases[] = {
      {"bad magic", test::TByteBuilder().Text("BIGX").U32le(16).U32be(0).U32be(16).Get(), ""},
      {"empty file", {}, ""},
      {"cut header", test::TByteBuilder().Text("BIGF").U32le(16).Get(),
       " (the file ends within its 16-byte header)"},
      {"header size below 16", test::TByteBuilder().Text("BIGF").U32le(16).U32be(0).U32be(15).Get(),
       " (header size 15 is below 16)"},
      {"header size beyond file",
       test::TByteBuilder().Text("BIGF").U32le(16).U32be(0).U32be(17).Get(),
       " (header size 17 lies beyond the end of the file (16 bytes))"},
      {"count cannot fit",
       test::TByteBuilder().Text("BIGF").U32le(0).U32be(0x80000000u).U32be(34).Zeros(18).Get(),
       " (2147483648 entries cannot fit in 18 directory bytes)"},
      {"entry past directory",
       test::TByteBuilder()
           .Text("BIGF")
           .U32le(0)
           .U32be(2)
           .U32be(34)
           .U32be(0)
           .U32be(0)
           .Text("ab")
           .U8(0)
           .U32be(0)
           .U32be(0)
           .Text("c")
           .Get(),
       " (directory entry 1 of 2 runs past the end of the directory)"},
  };
  // In "entry past directory" the header size 34 leaves 18 directory bytes. Entry 0 takes 8 + 3,
  // so entry 1 needs 8 + 2 of the 7 that remain; the zero-based index 1 is reported.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TScratchDir dir;
    const std::string file = dir.File("bad.big");
    WriteFileBytes(file, c.bytes);
    TkeloBIG big(file);
    try {
      big.Open();
      ADD_FAILURE() << "opened";
    } catch (const TError& error) {
      EXPECT_EQ(std::string(error.what()), file + " is not a regular .big file" + c.suffix);
    }
    // A failed Open must leave no entries and no open stream, and must not modify the file on
    // disk.
    EXPECT_TRUE(big.Entries().empty());
    EXPECT_EQ(big.Stream, nullptr);
    EXPECT_EQ(ReadFileBytes(file), c.bytes);
  }
}

// Only the directory has to be complete. Prefixes of 50 bytes or more open even though the header
// states 768 bytes, while shorter prefixes must fail with the regular-file message.
TEST(BigArchive, EveryTruncatedPrefixOpensCorrectlyOrFailsCleanly) {
  const Bytes whole = TwoEntryArchive("BIGF");
  const size_t directoryEnd = 16 + 24 + 10;
  test::TScratchDir dir;
  for (size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string file = dir.File("p" + std::to_string(length) + ".big");
    // The cast converts the size_t length to a signed iterator offset.
    WriteFileBytes(file, Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
    TkeloBIG big(file);
    try {
      big.Open();
      EXPECT_GE(length, directoryEnd);
      EXPECT_EQ(Names(big), (std::vector<std::string>{"data/bescene.cs", "a"}));
    } catch (const TError& error) {
      EXPECT_LT(length, directoryEnd);
      EXPECT_NE(std::string(error.what()).find(" is not a regular .big file"), std::string::npos);
    }
  }
}

// A compressed archive is decompressed in place while it is open, so the file reads as plain bytes
// inside the block.
TEST(BigArchive, CompressedArchiveIsOpenedDecompressedAndLeavesCompressed) {
  test::TScratchDir dir;
  const std::string file = dir.File("c.big");
  const Bytes plain = TwoEntryArchive("BIGF");
  WriteFileBytes(file, CompressBuffer(plain));
  {
    TkeloBIG big(file);
    big.Open();
    EXPECT_TRUE(big.WasCompressed);
    EXPECT_EQ(Names(big), (std::vector<std::string>{"data/bescene.cs", "a"}));
    EXPECT_EQ(ReadFileBytes(file), plain);
  }
  // The archive object was destroyed at the end of the block, and that leaves the file compressed
  // again with the same plain content.
  EXPECT_TRUE(IsCompressedFile(file));
  EXPECT_EQ(DecompressBuffer(ReadFileBytes(file)), plain);
}

// CreateNew replaces the 1000-byte read-only file. With reserved space, the empty 16-byte
// directory is padded to 256 bytes, and that value is also written into the little-endian size
// field.
TEST(BigArchive, CreateNewWithReservedSpaceGivesThe256ByteEmptyArchive) {
  test::TScratchDir dir;
  const std::string file = dir.File("new.big");
  WriteFileBytes(file, Bytes(1000, 7));
  SetReadOnly(file);
  TkeloBIG big(file);
  big.CreateNew();
  EXPECT_EQ(big.DirectorySize(), 16);
  big.WriteDirectory(true);
  test::TByteBuilder expected;
  expected.Text("BIGF").U32le(256).U32be(0).U32be(16).Zeros(240);
  EXPECT_EQ(ReadFileBytes(file), expected.Get());
  EXPECT_EQ(big.ArchiveSize, 256u);
}

TEST(BigArchive, DirectoryWithoutReservedSpaceStatesTheFileSize) {
  // A fresh archive written without reserved space still says how long it is.
  test::TScratchDir dir;
  const std::string file = dir.File("new.big");
  TkeloBIG big(file);
  big.CreateNew();
  big.WriteDirectory(false);
  // Without reserved space the size field and the big-endian header size are both 16, the same
  // layout as the reserved case without padding.
  EXPECT_EQ(test::ToHex(ReadFileBytes(file)), "42 49 47 46 10 00 00 00 00 00 00 00 00 00 00 10");
}

// IndexOfName accepts either the flat or the stored form of a name, and matches case-sensitively.
TEST(BigArchive, IndexOfNameDecodesAndComparesExactly) {
  test::TScratchDir dir;
  const std::string file = dir.File("a.big");
  WriteFileBytes(file, TwoEntryArchive("BIGF"));
  TkeloBIG big(file);
  big.Open();
  EXPECT_EQ(big.IndexOfName("data[slash]bescene.cs"), 0);
  EXPECT_EQ(big.IndexOfName("data/bescene.cs"), 0);
  EXPECT_EQ(big.IndexOfName("DATA/bescene.cs"), -1);
  EXPECT_EQ(big.IndexOfName("a"), 1);
  EXPECT_EQ(big.IndexOfName("A"), -1);
  // Seeking to an entry puts the stream at that entry's offset; an index equal to Count() throws.
  big.SeekToFile(1);
  EXPECT_EQ(big.Stream->Position(), 512);
  EXPECT_THROW(big.SeekToFile(2), TError);
}

TEST(BigNames, EncodingTable) {
  struct {
    const char* entry;
    const char* flat;
  } cases[] = {
      {"data/bescene.cs", "data[slash]bescene.cs"},
      {"a\\b:c", "a[backslash]b[colon]c"},
      {"//", "[slash][slash]"},
      {"plain.fsh", "plain.fsh"},
      {"", ""},
  };
  // Each pair must round-trip: encoding the stored name gives the flat name, and decoding gives it
  // back, including the empty name.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeFileName(c.entry), c.flat);
    EXPECT_EQ(DecodeFileName(c.flat), c.entry);
  }
  // Decoding replaces in order and never rescans what it produced.
  EXPECT_EQ(DecodeFileName("[SLASH][slash[colon]]"), "[SLASH][slash:]");
}

// Sizes round up to a multiple of 256, and 0 stays 0. The last pair shows that the result may
// exceed 32 bits without wrapping.
TEST(BigNames, Align) {
  const std::pair<int64_t, int64_t> aligned[] = {
      {0, 0}, {1, 256}, {256, 256}, {257, 512}, {0xFFFFFF01LL, 0x100000000LL}};
  for (auto [in, out] : aligned)
    EXPECT_EQ(AlignSize(in), out) << in;
}

// Reserved device names get a leading underscore even with an extension or a space before the dot,
// but COM10 and "console" do not. Control and forbidden characters become [xHH] with uppercase
// hex, and trailing dots and spaces are spelled out.
TEST(BigNames, UnsafeNamesAreFlattened) {
  struct {
    std::string flat;
    std::string safe;
  } cases[] = {
      {"..", "[dot][dot]"},
      {".", "[dot]"},
      {"", "[empty]"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"com1", "_com1"},
      {"LPT9.dat", "_LPT9.dat"},
      {"aux .x", "_aux .x"},
      {"a\x01"
       "b",
       "a[x01]b"},
      {"name. ", "name[dot][space]"},
      {"a?*<>|\"", "a[x3F][x2A][x3C][x3E][x7C][x22]"},
      {"COM10", "COM10"},
      {"console", "console"},
      {"...a", "...a"},
      {"data[slash]x.fsh", "data[slash]x.fsh"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SafeFileName(c.flat), c.safe) << c.flat;
}

// Extracted files are named after the flat form of the entry name, so "data/bescene.cs" does not
// create a subdirectory.
TEST(BigExtract, WritesEntriesUnderTheirFlatNames) {
  test::TScratchDir dir;
  const std::string file = dir.File("a.big");
  WriteFileBytes(file, TwoEntryArchive("BIGF"));
  const std::string out = dir.File("out");
  ForceDirectories(out);
  TkeloBIG big(file);
  big.Open();
  for (int32_t i = 0; i < static_cast<int32_t>(big.Count()); ++i)
    big.ExtractFile(i, out, false);
  EXPECT_EQ(ReadFileBytes(out + "/data[slash]bescene.cs"), (Bytes{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(ReadFileBytes(out + "/a"), (Bytes{'a', 'b', 'c'}));
  // An explicit target name, over a read-only file.
  WriteFileBytes(out + "/given", Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  SetReadOnly(out + "/given");
  // An explicit target name overrides the entry name, replaces the contents of a read-only file,
  // and accepts a directory path that ends in a slash.
  big.ExtractFile(1, out + "/", false, "given");
  EXPECT_EQ(ReadFileBytes(out + "/given"), (Bytes{'a', 'b', 'c'}));
  EXPECT_THROW(big.ExtractFile(-1, out, false, ""), TError);
  EXPECT_THROW(big.ExtractFile(2, out, false, ""), TError);
}

// Without decompression the compressed entry is written as stored. With it, only the entry holding
// compressed data changes and the plain entry is copied unchanged.
TEST(BigExtract, DecompressesOnlyCompressedEntriesWhenAsked) {
  test::TScratchDir dir;
  const std::string file = dir.File("d.big");
  const Bytes plain = test::RandomBytes(40, 30);
  Bytes packed = CompressBuffer(plain);
  WriteFileBytes(file, StandardBig({{"packed", packed}, {"plain", plain}}));
  TkeloBIG big(file);
  big.Open();
  const std::string out = dir.Path().string();
  big.ExtractFile(0, out, false, "kept");
  EXPECT_EQ(ReadFileBytes(dir.File("kept")), packed);
  for (int32_t i = 0; i < static_cast<int32_t>(big.Count()); ++i)
    big.ExtractFile(i, out, true);
  EXPECT_EQ(ReadFileBytes(dir.File("packed")), plain);
  EXPECT_EQ(ReadFileBytes(dir.File("plain")), plain);
}

// An empty file name makes Open a no-op with no stream, and writing the directory then throws.
TEST(BigArchive, OpenWithoutAFileNameDoesNothing) {
  TkeloBIG big("");
  big.Open();
  EXPECT_EQ(big.Stream, nullptr);
  EXPECT_TRUE(big.Entries().empty());
  EXPECT_THROW(big.WriteDirectory(false), TError);
}

// The file is 260 bytes long, so "off" is moved to offset 260 and its declared 4 bytes lie
// entirely past the end; both files come out empty.
TEST(BigExtract, EmptyAndZeroOffsetEntriesGiveEmptyFiles) {
  test::TScratchDir dir;
  const std::string file = dir.File("e.big");
  // "nil" has size 0; "off" is corrected to the file size, so nothing remains.
  test::TByteBuilder b = test::BigHead("BIGF", 0, {{256, 0, "nil"}, {0, 4, "off"}});
  b.Zeros(256 - b.Size()).Text("data");
  WriteFileBytes(file, b.Get());
  TkeloBIG big(file);
  big.Open();
  for (int32_t i = 0; i < static_cast<int32_t>(big.Count()); ++i)
    big.ExtractFile(i, dir.Path().string(), false);
  EXPECT_EQ(ReadFileBytes(dir.File("nil")), Bytes{});
  EXPECT_EQ(ReadFileBytes(dir.File("off")), Bytes{});
}

// Only 10 of the 100 declared bytes follow offset 256; those are written and the shortfall is
// logged rather than thrown.
TEST(BigExtract, DataBeyondTheEndIsWrittenAsFarAsItExists) {
  test::TScratchDir dir;
  const std::string file = dir.File("t.big");
  test::TByteBuilder b = test::BigHead("BIGF", 0, {{256, 100, "cut"}});
  b.Zeros(256 - b.Size()).Text("only ten b");
  WriteFileBytes(file, b.Get());
  test::TLogCatcher log;
  TkeloBIG big(file);
  big.Eventer = &log.Hub;
  big.Open();
  big.ExtractFile(0, dir.Path().string(), false, "");
  EXPECT_EQ(ReadFileBytes(dir.File("cut")),
            (Bytes{'o', 'n', 'l', 'y', ' ', 't', 'e', 'n', ' ', 'b'}));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"4|Entry cut lies beyond the end of " + file +
                                                 ": 10 of 100 bytes extracted"}));
}

// Each entry gets one byte at 512 + i, so the digit in the file shows which entry it came from,
// for example '6' for "nul.fsh".
TEST(BigExtract, HostileNamesStayInsideTheTargetDirectory) {
  test::TScratchDir dir;
  const std::string file = dir.File("h.big");
  const std::vector<std::string> names = {"..", ".", "", "CON", "x/../../evil", "\x1b", "nul.fsh"};
  std::vector<TFixtureEntry> entries;
  for (size_t i = 0; i < names.size(); ++i)
    entries.push_back({static_cast<uint32_t>(512 + i), 1, names[i]});
  test::TByteBuilder b = test::BigHead("BIGF", 0, entries);
  b.Zeros(512 - b.Size()).Text("0123456");
  WriteFileBytes(file, b.Get());
  const std::string out = dir.File("out");
  ForceDirectories(out);
  test::TLogCatcher log;
  TkeloBIG big(file);
  big.Eventer = &log.Hub;
  big.Open();
  for (int32_t i = 0; i < static_cast<int32_t>(big.Count()); ++i)
    big.ExtractFile(i, out, false);
  std::vector<std::string> written;
  for (const auto& item : std::filesystem::directory_iterator(out))
    written.push_back(item.path().filename().string());
  std::sort(written.begin(), written.end());
  // The path-like name becomes one flat file name through slash encoding. The other six names are
  // rewritten by the safe-name step, which accounts for the six log lines.
  EXPECT_EQ(written, (std::vector<std::string>{"[dot]", "[dot][dot]", "[empty]", "[x1B]", "_CON",
                                               "_nul.fsh", "x[slash]..[slash]..[slash]evil"}));
  EXPECT_EQ(ReadFileBytes(out + "/[dot][dot]"), Bytes{'0'});
  EXPECT_EQ(ReadFileBytes(out + "/_nul.fsh"), Bytes{'6'});
  // Only the archive and the target folder beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
  EXPECT_EQ(log.Lines.size(), 6u);
  EXPECT_EQ(log.Lines[0], "2|Entry name .. is no safe file name; extracted as [dot][dot]");
}

TEST(BigHeaderFile, LayoutByteForByte) {
  test::TScratchDir dir;
  TkeloBIG empty(dir.File("e.big"));
  empty.CreateNew();
  // An empty header file is 16 bytes, with the same size and header-size fields as an empty
  // archive.
  empty.SaveHeaderFile(dir.File("e.bh"));
  EXPECT_EQ(test::ToHex(ReadFileBytes(dir.File("e.bh"))),
            "42 49 4E 46 10 00 00 00 00 00 00 00 00 00 00 10");

  TkeloBIG big(dir.File("t.big"));
  big.CreateNew();
  big.SetEntries({{"a", 256, 5}, {"b", 512, 0x01020304}, {"c", 0x0A0B0C0D, 1}});
  WriteFileBytes(dir.File("t.bh"), Bytes(100, 1));
  SetReadOnly(dir.File("t.bh"));
  // The header file holds the four header fields followed by a big-endian offset and size for each
  // entry, without names. With 3 entries that is 16 + 3*8 = 40, which fills both the size and
  // header-size fields. The read-only 100-byte file is overwritten and shrunk.
  big.SaveHeaderFile(dir.File("t.bh"));
  test::TByteBuilder expected;
  expected.Text("BINF").U32le(40).U32be(3).U32be(40);
  expected.U32be(256).U32be(5).U32be(512).U32be(0x01020304).U32be(0x0A0B0C0D).U32be(1);
  EXPECT_EQ(ReadFileBytes(dir.File("t.bh")), expected.Get());
}

TEST(BigArchive, WriteRefusesNumbersBeyond32Bits) {
  test::TScratchDir dir;
  const std::string file = dir.File("a.big");
  const Bytes original = TwoEntryArchive("BIGF");
  WriteFileBytes(file, original);
  TkeloBIG big(file);
  big.Open();
  std::vector<TBigEntry> entries = big.Entries();
  entries[1].Offset = 0x100000000LL;
  big.SetEntries(entries);
  // An offset or size of 2^32 cannot be stored in a 32-bit field, so writing throws.
  EXPECT_THROW(big.WriteDirectory(false), TError);
  entries[1].Offset = 512;
  entries[0].Size = 0x100000000LL;
  big.SetEntries(entries);
  EXPECT_THROW(big.WriteDirectory(false), TError);
  EXPECT_THROW(big.SaveHeaderFile(dir.File("a.bh")), TError);
  // A failed write must neither create the header file nor touch the archive.
  EXPECT_FALSE(FileExists(dir.File("a.bh")));
  EXPECT_EQ(ReadFileBytes(file), original);
}

}  // namespace
}  // namespace kelofs
