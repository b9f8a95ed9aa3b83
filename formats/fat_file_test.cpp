/*
 * Tests the FAT table against byte images built here: name keys and the build-path table, loading
 * of full and compact tables including damaged and cut-short files, saving with its checks and
 * file replacement, and the first-match lookups by key and by position. Expected files are
 * assembled field by field through NameField, FullEntry, CompactEntry and Table, so each test
 * states the on-disk layout without using the code under test. Reports reach TEvents through a
 * TEventer. FilesIn checks that no temporary file is left beside a saved table.
 */
#include "formats/fat_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "progress/eventer.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::TByteBuilder;

// Exact text of the note LoadFromFile reports when the recorded entry count differs from the count
// taken from the file size.
const char* const kDamaged = "FAT is slightly damaged... fixing";

// A 16-byte name field: the text, then zero bytes.
Bytes NameField(const std::string& text) {
  // Precondition: text is at most 16 bytes, the field width; a 16-byte text gets no terminator at
  // all.
  TByteBuilder b;
  b.Text(text).Zeros(16 - text.size());
  return b.Get();
}

// Builds a 20-byte full entry: the 64-bit key as its low then high 32-bit halves, both
// little-endian, then FileIndex, Size, BigNumber, Compressed and 16 reserved bits, 4+4+4+4+1+1+2
// bytes.
Bytes FullEntry(uint64_t key, uint32_t fileIndex, uint32_t size, uint8_t big, uint8_t compressed,
                uint16_t reserved) {
  TByteBuilder b;
  b.U32le(static_cast<uint32_t>(key)).U32le(static_cast<uint32_t>(key >> 32));
  b.U32le(fileIndex).U32le(size).U8(big).U8(compressed).U16le(reserved);
  return b.Get();
}

// Builds a 12-byte compact entry. packed is stored as given, so the caller puts BigNumber in bits
// 0-6 and Compressed in bit 7; for example 0x80 | 5 reads back as archive 5, compressed.
Bytes CompactEntry(uint32_t key, uint16_t fileIndex, uint8_t reserved, uint8_t packed,
                   uint32_t size) {
  TByteBuilder b;
  b.U32le(key).U16le(fileIndex).U8(reserved).U8(packed).U32le(size);
  return b.Get();
}

// A whole table file; the trailer repeats tableReserved.
Bytes Table(uint32_t headerReserved, const std::vector<Bytes>& nameFields, uint32_t tableReserved,
            uint32_t entrySize, uint32_t count, const std::vector<Bytes>& entries) {
  // The name count comes from nameFields, but count is written as given, so a test can record a
  // count that disagrees with the entries present. With N names the entries start at byte 24 +
  // 16N.
  TByteBuilder b;
  b.Text("BFAT").U32le(headerReserved).U32le(static_cast<uint32_t>(nameFields.size()));
  for (const Bytes& field : nameFields)
    b.Raw(field);
  b.U32le(tableReserved).U32le(entrySize).U32le(count);
  for (const Bytes& entry : entries)
    b.Raw(entry);
  // The trailer is four bytes, fewer than either entry size, so (size - table start) div EntrySize
  // still counts only the entries. For example, three full entries plus the trailer are 64 bytes,
  // and 64 div 20 = 3.
  b.U32le(tableReserved);
  return b.Get();
}

// Collects what a FAT reports.
struct TEvents {
  TEventer Eventer;
  std::vector<std::pair<TLevel, std::string>> Seen;
  // The callback stores every report with its level and refers to this object, so a TEvents stays
  // where it was built while a FAT reports into it.
  TEvents() {
    Eventer.OnEvent = [this](const void*, TLevel level, const std::string& text) {
      Seen.emplace_back(level, text);
    };
  }
  // Counts only lvNote reports with exactly this text; where no other report may appear, the tests
  // also check Seen.size().
  int CountOf(const std::string& text) const {
    int n = 0;
    for (const auto& [level, seen] : Seen)
      n += seen == text && level == lvNote;
    return n;
  }
};

// Everything a caller can see of a loaded table.
void ExpectSameTable(const TkeloFAT& a, const TkeloFAT& b) {
  // Compares the counts as well as the containers. FileName and GameCode are not compared, so a
  // table loaded under another game code can match.
  EXPECT_EQ(a.HeaderReserved, b.HeaderReserved);
  EXPECT_EQ(a.NameCount(), b.NameCount());
  EXPECT_EQ(a.Names(), b.Names());
  EXPECT_EQ(a.TableReserved, b.TableReserved);
  EXPECT_EQ(a.EntrySize, b.EntrySize);
  EXPECT_EQ(a.Count(), b.Count());
  EXPECT_EQ(a.Entries(), b.Entries());
}

// Lists every directory entry, not only files, so a leftover temporary file or folder shows up in
// the comparisons after a save.
std::vector<std::string> FilesIn(const test::TScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(e.path().filename().string());
  return names;
}

// --- name keys --------------------------------------------------------------

TEST(FatKey, WorkedExampleInBothWidths) {
  // FatNameHash2("abc") is 40, which is 0x28, so the 20-byte key puts 0x28 in bits 32-39 above
  // 0x545C6BC8. The 12-byte key is the 32-bit hash alone.
  EXPECT_EQ(FatNameHash("abc"), 0x545C6BC8u);
  EXPECT_EQ(FatNameHash2("abc"), 40);
  EXPECT_EQ(FatFileKey("abc", 20), 0x28545C6BC8u);
  EXPECT_EQ(FatFileKey("abc", 12), 0x545C6BC8u);
}

TEST(FatKey, HashesOfBytesAsTheyAre) {
  struct TCase {
    std::string Name;
    uint32_t Hash;
    uint8_t Hash2;
  };
  // The empty name keeps the seed 0x47B8A2 because no byte is processed. Each case also checks how
  // the two hashes combine into both key widths.
  const TCase cases[] = {
      {"", 0x0047B8A2, 226},
      {"\xFF", 0x093EEDC1, 193},  // bytes above 127 count as unsigned
      {"data/bescene.cs", 0xB775AF04, 228},
      {"Data/bescene.cs", 0x30D0F2E4, 196},  // case is not folded
      {"data/cmn/be/script.bin", 0x45573F8A, 138},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FatNameHash(c.Name), c.Hash);
    EXPECT_EQ(FatNameHash2(c.Name), c.Hash2);
    EXPECT_EQ(FatFileKey(c.Name, 20), uint64_t{c.Hash2} << 32 | c.Hash);
    EXPECT_EQ(FatFileKey(c.Name, 12), c.Hash);
  }
}

TEST(FatKey, SecondHashMultipliersRunFromTheLastByte) {
  // Ten bytes (base 226 + 2 x 64 = 98 mod 256), all zero but a single 1 at
  // position k from the end: the hash is the base plus the k-th multiplier.
  const int multipliers[] = {97, 97, 129, 161, 193, 225, 1, 33, 65, 97};
  // Only one byte is nonzero, at position k counted from the end, so the hash differs from the
  // all-zero base by the multiplier of that position. From k = 2 each multiplier is 32 more than
  // the last, mod 256, so k = 10 repeats the 97 of k = 2.
  for (int k = 1; k <= 10; ++k) {
    std::string name(10, '\0');
    name[10 - k] = 1;
    EXPECT_EQ(FatNameHash2(name), (98 + multipliers[k - 1]) % 256) << "k=" << k;
  }
  // The length term: L mod 8 times 64.
  EXPECT_EQ(FatNameHash2(std::string(8, '\0')), 226);
  EXPECT_EQ(FatNameHash2(std::string(3, '\0')), (226 + 3 * 64) % 256);
}

TEST(FatKey, BuildPathsHashAsTheirGamePaths) {
  const std::pair<const char*, const char*> rows[] = {
      {"D:/cod/ReleasePC/PS2/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"D:/cod/ReleasePC/PS2/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"C:/Media/PS2/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"C:/Media/PS2/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"D:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"D:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"X:/cl_build/pc/build/data/bescene.cs", "data/bescene.cs"},
      {"X:/cl_build/pc/build/data/fescene.cs", "data/fescene.cs"},
      {"X:/cl_build/pc/build_demo/data/bescene.cs", "data/bescene.cs"},
      {"X:/cl_build/pc/build_demo/data/fescene.cs", "data/fescene.cs"},
      {"E:/Demo/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"E:/Demo/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"c:/FIFACG/Euro/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"c:/FIFACG/Euro/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"e:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"e:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"C:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"C:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"C:/FIFA/pc/obj/compressed/script.bin", "data/cmn/be/script.bin"},
      {"E:/PCDemo/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"E:/PCDemo/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"E:/DEMO/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"E:/DEMO/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"C:/WC-Demo/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"C:/WC-Demo/pc/obj/compressed/gfescene.cs", "data/gfescene.cs"},
      {"C:/WC-Mainline/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"C:/WC-Mainline/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
      {"C:/WC-Mainline/pc/obj/compressed/gfescene.cs", "data/gfescene.cs"},
      {"d:/cl2/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
      {"d:/cl2/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
  };
  // The table is checked row by row in its order, the order FatFileKey compares in. Each build
  // path must key exactly as its game path, in both widths.
  ASSERT_EQ(BuildPathTable.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& [build, game] = rows[i];
    SCOPED_TRACE(build);
    EXPECT_EQ(BuildPathTable[i].BuildPath, build);
    EXPECT_EQ(BuildPathTable[i].GamePath, game);
    EXPECT_EQ(FatFileKey(build, 20), FatFileKey(game, 20));
    EXPECT_EQ(FatFileKey(build, 12), FatFileKey(game, 12));
  }
  // Only exact build paths are replaced.
  for (const char* nearMiss :
       {"c:/FIFA/pc/obj/compressed/bescene.cs", "C:/FIFA/pc/obj/compressed/bescene.cs ",
        "C:/FIFA/pc/obj/compressed/"}) {
    SCOPED_TRACE(nearMiss);
    const std::string name = nearMiss;
    EXPECT_EQ(FatFileKey(name, 20), uint64_t{FatNameHash2(name)} << 32 | FatNameHash(name));
    EXPECT_NE(FatFileKey(name, 20), FatFileKey("data/bescene.cs", 20));
  }
}

TEST(FatKey, EntrySizeByGameCode) {
  // Only the exact lower-case compact code selects 12. A change of case, a trailing blank, other
  // codes and the empty code all get 20.
  const std::pair<const char*, int> cases[] = {
      {"fifa08demo", 12}, {"FIFA08DEMO", 20}, {"Fifa08demo", 20}, {"fifa08demo ", 20},
      {"fifa08", 20},     {"fifa09", 20},     {"", 20},
  };
  for (const auto& [code, size] : cases)
    EXPECT_EQ(FatEntrySize(code), size) << code;
}

// --- loading and saving -----------------------------------------------------

// Names: a plain one, 16 characters without terminator, one with blanks and a
// tab around it, one with bytes above 127.
std::vector<Bytes> FixtureNameFields() {
  // The third field holds a blank and a tab before the name and two blanks after it, nine bytes,
  // then 7 zeros to fill 16. Loading trims it to "x.big".
  TByteBuilder padded;
  padded.Text(" \tx.big  ").Zeros(7);
  return {NameField("zdata_00.big"), NameField("abcdefghijklmnop"), padded.Get(),
          NameField("\xE9t\xE9.big")};
}
// The names as LoadFromFile returns them: the 16-character name had no terminator in its field,
// and bytes above 127 are kept.
const std::vector<std::string> kFixtureNames = {"zdata_00.big", "abcdefghijklmnop", "x.big",
                                                "\xE9t\xE9.big"};

std::vector<Bytes> FullFixtureEntries() {
  // The first and third entries share the key of "abc", so lookups must return the first. The
  // second key is that of "data/bescene.cs", with 0xE4 = 228 above 0xB775AF04. 0xBEEF fills the
  // full entry's 16 reserved bits.
  return {FullEntry(0x28545C6BC8, 7, 1234, 3, 1, 0xBEEF),
          FullEntry(0xE4B775AF04, 0, 0x01020304, 0, 0, 0), FullEntry(0x28545C6BC8, 9, 5, 2, 0, 1)};
}

TEST(FatLoad, FullTableByteByByte) {
  test::TScratchDir dir;
  const std::string path = dir.File("fifa.fat");
  test::WriteFileBytes(
      path, Table(0x04030201, FixtureNameFields(), 0xDEADBEEF, 20, 3, FullFixtureEntries()));
  TEvents events;
  TkeloFAT fat(path, "fifa09");
  fat.Eventer = &events.Eventer;
  fat.LoadFromFile();
  // A sound file produces no report at all.
  EXPECT_TRUE(events.Seen.empty());
  EXPECT_EQ(fat.HeaderReserved, 0x04030201u);
  EXPECT_EQ(fat.NameCount(), 4u);
  EXPECT_EQ(fat.Names(), kFixtureNames);
  EXPECT_EQ(fat.TableReserved, 0xDEADBEEFu);
  EXPECT_EQ(fat.EntrySize, 20u);
  ASSERT_EQ(fat.Count(), 3u);
  ASSERT_EQ(fat.Entries().size(), 3u);
  EXPECT_EQ(fat.Entries()[0], (TFatEntry{0x28545C6BC8, 7, 1234, 3, 1, 0xBEEF}));
  EXPECT_EQ(fat.Entries()[1], (TFatEntry{0xE4B775AF04, 0, 0x01020304, 0, 0, 0}));
  EXPECT_EQ(fat.Entries()[2], (TFatEntry{0x28545C6BC8, 9, 5, 2, 0, 1}));

  EXPECT_EQ(fat.IndexOfName("abc"), 0);  // the first of two entries with its key
  EXPECT_EQ(fat.IndexOfName("data/bescene.cs"), 1);
  // A build path finds the entry stored under the key of its game path.
  EXPECT_EQ(fat.IndexOfName("C:/FIFA/pc/obj/compressed/bescene.cs"), 1);
  EXPECT_EQ(fat.IndexOfName("abd"), -1);
  // A position lookup must match both fields: (3, 9) pairs the archive of entry 0 with the
  // position of entry 2 and finds nothing.
  EXPECT_EQ(fat.IndexOfPosition(2, 9), 2);
  EXPECT_EQ(fat.IndexOfPosition(3, 7), 0);
  EXPECT_EQ(fat.IndexOfPosition(3, 9), -1);

  // Saved again: the same bytes, but the names as they were loaded.
  fat.SaveToFile();
  // The padded name is written back in its trimmed form, so only that field differs from the
  // loaded bytes. The reserved fields and the trailer come back as read.
  std::vector<Bytes> savedNames = FixtureNameFields();
  savedNames[2] = NameField("x.big");
  EXPECT_EQ(test::ToHex(test::ReadFileBytes(path)),
            test::ToHex(Table(0x04030201, savedNames, 0xDEADBEEF, 20, 3, FullFixtureEntries())));
  // The replacement left no temporary file beside the table.
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"fifa.fat"});
}

std::vector<Bytes> CompactFixtureEntries() {
  // 0x80 | 5 is archive 5, compressed; 127 is the largest archive, uncompressed; 0x80 is archive
  // 0, compressed. The reserved bytes 0xAB and 0xFF and the maxima 0xFFFF and 0xFFFFFFFF show that
  // no bit is lost.
  return {CompactEntry(0x545C6BC8, 0x1234, 0xAB, 0x80 | 5, 1234),
          CompactEntry(0xB775AF04, 0xFFFF, 0x00, 127, 0xFFFFFFFF),
          CompactEntry(0x00000001, 0, 0xFF, 0x80, 0)};
}

TEST(FatLoad, CompactTableKeepsEveryByte) {
  test::TScratchDir dir;
  const std::string path = dir.File("fifa.fat");
  const Bytes original = Table(0, {NameField("zdata_00.big"), NameField("zdata_01.big")},
                               0xFFFFFFFF, 12, 3, CompactFixtureEntries());
  test::WriteFileBytes(path, original);
  TkeloFAT fat(path, "fifa08demo");
  fat.LoadFromFile();
  EXPECT_EQ(fat.EntrySize, 12u);
  ASSERT_EQ(fat.Entries().size(), 3u);
  EXPECT_EQ(fat.Entries()[0], (TFatEntry{0x545C6BC8, 0x1234, 1234, 5, 1, 0xAB}));
  EXPECT_EQ(fat.Entries()[1], (TFatEntry{0xB775AF04, 0xFFFF, 0xFFFFFFFF, 127, 0, 0}));
  // The packed byte 0x80 reads as BigNumber 0 with Compressed 1.
  EXPECT_EQ(fat.Entries()[2], (TFatEntry{1, 0, 0, 0, 1, 0xFF}));
  EXPECT_EQ(fat.IndexOfName("abc"), 0);
  EXPECT_EQ(fat.IndexOfName("E:/DEMO/pc/obj/compressed/bescene.cs"), 1);
  fat.SaveToFile();
  // Saving reproduces every byte as read, including the reserved bytes and the trailer.
  EXPECT_EQ(test::ToHex(test::ReadFileBytes(path)), test::ToHex(original));
}

TEST(FatLoad, EntryCountIsTakenFromTheFileSize) {
  struct TCase {
    uint32_t Recorded;
    size_t Present;  // entries in the file
    size_t Extra;    // stray bytes after the trailer
    size_t Expected;
  };
  // With one name the entries start at byte 40. Three entries, the 4-byte trailer and 15 stray
  // bytes leave 79 bytes, and 79 div 20 = 3. In the last case they leave 84 bytes, so a fourth
  // entry is read from the trailer and the stray bytes.
  const TCase cases[] = {
      {3, 3, 0, 3},                          // sound: no repair
      {3, 3, 15, 3},                         // stray bytes shorter than an entry beside the trailer
      {5, 3, 0, 3},                          // claims more
      {1, 3, 0, 3},                          // claims fewer
      {0xFFFFFFFF, 3, 0, 3},                 // never trusted for allocation
      {3, 0, 0, 0},          {0, 3, 20, 4},  // a whole entry's worth more: read as an entry
  };
  const std::vector<Bytes> all = FullFixtureEntries();
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Recorded << " " << c.Present << " " << c.Extra);
    test::TScratchDir dir;
    const std::string path = dir.File("fifa.fat");
    Bytes bytes = Table(0, {NameField("zdata_00.big")}, 0, 20, c.Recorded,
                        std::vector<Bytes>(all.begin(), all.begin() + c.Present));
    bytes.resize(bytes.size() + c.Extra, 0x5A);
    test::WriteFileBytes(path, bytes);
    TEvents events;
    TkeloFAT fat(path, "fifa09");
    fat.Eventer = &events.Eventer;
    fat.LoadFromFile();
    EXPECT_EQ(fat.Count(), c.Expected);
    EXPECT_EQ(fat.Entries().size(), c.Expected);
    // A note is expected exactly when the recorded count differs from the count derived from the
    // file size.
    const bool repaired = c.Recorded != c.Expected;
    EXPECT_EQ(events.CountOf(kDamaged), repaired ? 1 : 0);
    EXPECT_EQ(events.Seen.size(), repaired ? 1u : 0u);
    // The repair reaches the disk with the next save.
    fat.SaveToFile();
    // Reloading reports nothing, since the save wrote the count of the entries held.
    TkeloFAT again(path, "fifa09");
    TEvents quiet;
    again.Eventer = &quiet.Eventer;
    again.LoadFromFile();
    EXPECT_TRUE(quiet.Seen.empty());
    ExpectSameTable(fat, again);
  }
}

TEST(FatLoad, RefusesWhatIsNoTable) {
  test::TScratchDir dir;
  const std::string path = dir.File("fifa.fat");
  const std::string notFat = path + " is not a valid FAT file";
  struct TCase {
    Bytes File;
    std::string Message;  // exact, or a prefix when it ends in ':'
  };
  // The cases expecting the exact message fail the magic check. Those ending in ':' get past it
  // and fail later, on a cut-short header or name list, with a reason appended.
  const TCase cases[] = {
      {{}, notFat},
      {test::FromHex("42 46 41"), notFat},
      {test::FromHex("42 46 41 54"), notFat + ":"},
      {test::FromHex("62 66 61 74 00 00 00 00 00 00 00 00"), notFat},  // lower case
      {test::FromHex("42 49 47 46 00 00 00 00 00 00 00 00"), notFat},
      // Four billion names in a file of 40 bytes.
      {TByteBuilder().Text("BFAT").U32le(0).U32le(0xFFFFFFFF).Zeros(28).Get(), notFat + ":"},
      // 2^28 names: their byte count wraps to 0 in 32 bits.
      {TByteBuilder().Text("BFAT").U32le(0).U32le(0x10000000).Zeros(28).Get(), notFat + ":"},
  };
  // Both name counts are far larger than the 28 bytes that follow. The 2^28 case must be refused
  // even though 2^28 x 16 = 2^32 is 0 in 32-bit arithmetic.
  for (const TCase& c : cases) {
    SCOPED_TRACE(test::ToHex(c.File));
    test::WriteFileBytes(path, c.File);
    TkeloFAT fat(path, "fifa09");
    try {
      fat.LoadFromFile();
      ADD_FAILURE() << "loaded";
    } catch (const TError& e) {
      if (c.Message.back() == ':')
        EXPECT_EQ(std::string(e.what()).rfind(c.Message, 0), 0u) << e.what();
      else
        EXPECT_EQ(std::string(e.what()), c.Message);
    }
    // A fresh object stays empty after a refused load.
    EXPECT_TRUE(fat.Names().empty());
    EXPECT_TRUE(fat.Entries().empty());
  }
  // A missing file gives the platform's error, which is also caught as TError.
  TkeloFAT missing(dir.File("missing.fat"), "fifa09");
  EXPECT_THROW(missing.LoadFromFile(), TError);
}

TEST(FatLoad, RefusesEntrySizesItCannotHold) {
  test::TScratchDir dir;
  const std::string good = dir.File("good.fat");
  // The good table is loaded first so the test can show that a refused load keeps the earlier
  // names, entry size, entries and lookup index.
  test::WriteFileBytes(good, Table(1, {NameField("a.big")}, 2, 20, 3, FullFixtureEntries()));
  for (uint32_t entrySize : {0u, 1u, 4u, 16u, 24u, 26u, 27u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(entrySize);
    const std::string path = dir.File("bad.fat");
    // One 40-byte entry body: any tested size up to 27 would find a whole entry, so the refusal
    // comes from the size check itself.
    test::WriteFileBytes(path, Table(0, {NameField("b.big")}, 0, entrySize, 1, {Bytes(40, 1)}));
    TEvents events;
    TkeloFAT fat(good, "fifa09");
    fat.Eventer = &events.Eventer;
    fat.LoadFromFile();
    // Only FileName changes; the same object then reloads from the bad file.
    fat.FileName = path;
    try {
      fat.LoadFromFile();
      ADD_FAILURE() << "loaded";
    } catch (const TError& e) {
      EXPECT_EQ(std::string(e.what()), path + " is not a valid FAT file: entry size " +
                                           std::to_string(entrySize) +
                                           " is not supported (12 or 20)");
    }
    // Nothing of the refused file was taken over, and no repair was reported.
    EXPECT_TRUE(events.Seen.empty());
    EXPECT_EQ(fat.Names(), std::vector<std::string>{"a.big"});
    EXPECT_EQ(fat.EntrySize, 20u);
    EXPECT_EQ(fat.Entries().size(), 3u);
    // The lookup still answers from the good table, so the failed load left the index as it was.
    EXPECT_EQ(fat.IndexOfName("abc"), 0);
  }
}

// Every prefix of a valid table either is refused (it ends before the first
// entry) or loads the whole entries it holds, reporting the repair.
TEST(FatLoad, EveryTruncatedPrefix) {
  struct TWidth {
    uint32_t EntrySize;
    std::vector<Bytes> Entries;
  };
  // Both widths are loaded under a game code that selects 20; a compact table still loads, so the
  // entry size comes from the file.
  const TWidth widths[] = {{20, FullFixtureEntries()}, {12, CompactFixtureEntries()}};
  for (const TWidth& w : widths) {
    SCOPED_TRACE(w.EntrySize);
    test::TScratchDir dir;
    const std::string path = dir.File("fifa.fat");
    const std::vector<Bytes> names = FixtureNameFields();
    const Bytes whole = Table(7, names, 9, w.EntrySize, 3, w.Entries);
    // Magic, HeaderReserved and NameCount take 12 bytes, four names take 64, and the three
    // table-header words take 12: entries start at 88.
    const size_t tableStart = 24 + 16 * names.size();

    TkeloFAT reference(path, "fifa09");
    test::WriteFileBytes(path, whole);
    reference.LoadFromFile();
    ASSERT_EQ(reference.Count(), 3u);

    // The full table is 88 + 60 + 4 = 152 bytes and the compact one 88 + 36 + 4 = 128. The last
    // four prefixes of each hold all three entries and only part of the trailer, so they load with
    // no note.
    for (size_t length = 0; length < whole.size(); ++length) {
      SCOPED_TRACE(length);
      test::WriteFileBytes(path, Bytes(whole.begin(), whole.begin() + length));
      TEvents events;
      TkeloFAT fat(path, "fifa09");
      fat.Eventer = &events.Eventer;
      // Below 88 bytes the table header is incomplete, so the load is refused and nothing is
      // reported.
      if (length < tableStart) {
        try {
          fat.LoadFromFile();
          ADD_FAILURE() << "loaded";
        } catch (const TError& e) {
          EXPECT_EQ(std::string(e.what()).rfind(path + " is not a valid FAT file", 0), 0u);
        }
        EXPECT_TRUE(events.Seen.empty());
        continue;
      }
      fat.LoadFromFile();
      // For example, a 130-byte full prefix gives (130 - 88) div 20 = 2 entries and one note,
      // since 3 was recorded.
      const size_t expected = (length - tableStart) / w.EntrySize;
      ASSERT_EQ(fat.Count(), expected);
      EXPECT_EQ(fat.Entries(),
                TFatEntryAr(reference.Entries().begin(), reference.Entries().begin() + expected));
      EXPECT_EQ(fat.Names(), reference.Names());
      EXPECT_EQ(events.CountOf(kDamaged), expected == 3 ? 0 : 1);
    }
  }
}

TEST(FatCreateEmpty, ByteExactForBothWidths) {
  for (const auto& [code, entrySize] :
       std::vector<std::pair<std::string, uint32_t>>{{"fifa08demo", 12}, {"fifa09", 20}}) {
    SCOPED_TRACE(code);
    test::TScratchDir dir;
    const std::string path = dir.File("fifa.fat");
    // An existing read-only file is replaced.
    test::WriteFileBytes(path, Bytes(5000, 0xEE));
    ASSERT_TRUE(SetReadOnly(path));
    // Builds the 100 names that the default pattern produces, each in its 16-byte field.
    std::vector<Bytes> names;
    for (int i = 0; i < 100; ++i) {
      char name[20];
      std::snprintf(name, sizeof name, "zdata_%02d.big", i);
      names.push_back(NameField(name));
    }
    const Bytes expected = Table(0, names, 0xFFFFFFFF, entrySize, 0, {});
    // 24 header and table-header bytes, 100 x 16 name bytes and the 4-byte trailer make 1,628
    // bytes with no entries.
    ASSERT_EQ(expected.size(), 1628u);

    TkeloFAT fat(path, code);
    fat.CreateEmpty();
    EXPECT_EQ(test::ToHex(test::ReadFileBytes(path)), test::ToHex(expected));
    // The save cleared the read-only attribute it found.
    EXPECT_FALSE(IsReadOnly(path));
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"fifa.fat"});
    EXPECT_EQ(fat.EntrySize, entrySize);
    EXPECT_EQ(fat.Count(), 0u);
    EXPECT_EQ(fat.Names().size(), 100u);
    EXPECT_EQ(fat.IndexOfName("abc"), -1);

    TEvents events;
    // Loaded under an unrelated game code, the entry size, names and counts all come from the
    // file.
    TkeloFAT loaded(path, "other");
    loaded.Eventer = &events.Eventer;
    loaded.LoadFromFile();
    EXPECT_TRUE(events.Seen.empty());
    ExpectSameTable(fat, loaded);
  }
}

TEST(FatSave, RoundTripOfBuiltTables) {
  for (const char* code : {"fifa08demo", "fifa10"}) {
    SCOPED_TRACE(code);
    test::TScratchDir dir;
    const std::string path = dir.File("fifa.fat");
    TkeloFAT fat(path, code);
    fat.CreateEmpty();
    const bool compact = fat.EntrySize == 12;
    for (int i = 0; i < 1000; ++i) {
      TFatEntry e;
      e.Key = FatFileKey("data/file" + std::to_string(i), fat.EntrySize);
      // Compact positions i x 65 stay at most 999 x 65 = 64,935, within 16 bits; full positions
      // from 0xFFFF0000 need all 32 bits.
      e.FileIndex = compact ? static_cast<uint32_t>(i * 65) : 0xFFFF0000u + i;
      // The product is computed in unsigned arithmetic and wraps modulo 2^32, which spreads the
      // sizes over the whole 32-bit range.
      e.Size = static_cast<uint32_t>(i * 2654435761u);
      e.Compressed = i % 3 == 0;
      // Reserved values stay within the bytes each layout keeps, one compact and two full, so they
      // survive the round trip.
      e.Reserved = compact ? i % 256 : i % 65536;
      e.BigNumber = 200;  // replaced by AddEntry
      // Archive numbers stay within 0-127 in a compact table and 0-255 in a full one, so the
      // save's compact check passes.
      fat.AddEntry(compact ? i % 128 : i % 256, e);
    }
    EXPECT_EQ(fat.Count(), 1000u);
    EXPECT_EQ(fat.Entries()[999].BigNumber, compact ? 999 % 128 : 999 % 256);
    fat.SaveToFile();
    // The entries follow the 1,628 bytes of the empty table, which already count the trailer.
    EXPECT_EQ(test::ReadFileBytes(path).size(), 1628u + 1000 * fat.EntrySize);

    TEvents events;
    TkeloFAT loaded(path, "fifa09");
    loaded.Eventer = &events.Eventer;
    loaded.LoadFromFile();
    EXPECT_TRUE(events.Seen.empty());
    ExpectSameTable(fat, loaded);
    for (int i : {0, 1, 500, 999}) {
      EXPECT_EQ(loaded.IndexOfName("data/file" + std::to_string(i)), i);
      EXPECT_EQ(
          loaded.IndexOfPosition(loaded.Entries()[i].BigNumber, loaded.Entries()[i].FileIndex), i);
    }
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"fifa.fat"});
  }
}

// Whatever a save refuses, it refuses before writing: the old table stays as
// it was and no temporary file is left.
TEST(FatSave, RefusalsLeaveTheOldTable) {
  struct TCase {
    const char* What;
    std::string GameCode;
    void (*Break)(TkeloFAT&);
    std::string Message;  // after "Cannot save <file>: "
  };
  const TCase cases[] = {
      {"archive 128 in a compact table", "fifa08demo",
       [](TkeloFAT& f) {
         // The first entry fits, so the message must name entry 1 by its index in the table.
         f.AddEntry(0, TFatEntry{1, 0, 0, 0, 0, 0});
         f.AddEntry(128, TFatEntry{2, 5, 0, 0, 0, 0});
       },
       "entry 1 (archive 128, file position 5) does not fit a 12-byte FAT entry (archive at "
       "most 127, position at most 65535)"},
      {"file position 65536 in a compact table", "fifa08demo",
       [](TkeloFAT& f) {
         f.AddEntry(3, TFatEntry{2, 65536, 0, 0, 0, 0});
       },
       "entry 0 (archive 3, file position 65536) does not fit a 12-byte FAT entry (archive at "
       "most 127, position at most 65535)"},
      {"entry size 16", "fifa09", [](TkeloFAT& f) { f.EntrySize = 16; },
       "FAT entry size 16 is not supported (12 or 20)"},
      {"entry size 0", "fifa09", [](TkeloFAT& f) { f.EntrySize = 0; },
       "FAT entry size 0 is not supported (12 or 20)"},
      {"a name too long", "fifa09",
       [](TkeloFAT& f) {
         std::vector<std::string> names = f.Names();
         // This name is 17 bytes, one over the field.
         names[4] = "zdata_0000000.big";
         f.SetNames(names);
       },
       "archive name \"zdata_0000000.big\" is longer than 16 characters"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    test::TScratchDir dir;
    const std::string path = dir.File("fifa.fat");
    const Bytes old = Table(0, {NameField("keep.big")}, 0, 20, 0, {});
    test::WriteFileBytes(path, old);
    TkeloFAT fat(path, c.GameCode);
    // CreateEmpty fills the object with 100 names, so names[4] exists. The old bytes are then
    // written again, and the refused save must leave exactly them.
    fat.CreateEmpty();
    test::WriteFileBytes(path, old);
    c.Break(fat);
    try {
      fat.SaveToFile();
      ADD_FAILURE() << "saved";
    } catch (const TError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot save " + path + ": " + c.Message);
    }
    EXPECT_EQ(test::ReadFileBytes(path), old);
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"fifa.fat"});
  }
}

TEST(FatSave, CompactLimitsThemselvesAreStored) {
  test::TScratchDir dir;
  const std::string path = dir.File("fifa.fat");
  TkeloFAT fat(path, "fifa08demo");
  fat.CreateEmpty();
  // One entry holds every compact limit at once: archive 127, position 65,535, all 32 key bits and
  // all 8 reserved bits.
  fat.AddEntry(127, TFatEntry{0xFFFFFFFF, 65535, 7, 0, 1, 0xFF});
  fat.SaveToFile();
  TkeloFAT loaded(path, "fifa08demo");
  loaded.LoadFromFile();
  ExpectSameTable(fat, loaded);
}

// The counts written are those of the names and entries held, whatever the
// loaded file recorded and however the table was changed since.
TEST(FatSave, CountsWrittenFollowNamesAndEntries) {
  test::TScratchDir dir;
  const std::string path = dir.File("fifa.fat");
  // Recorded: 9 entries, 3 present.
  test::WriteFileBytes(path, Table(5, {NameField("a.big")}, 6, 20, 9, FullFixtureEntries()));
  TkeloFAT fat(path, "fifa09");
  // Nine entries are recorded but only three are present, so the loaded count is 3, and the
  // recorded 9 must not reach the save.
  fat.LoadFromFile();
  fat.SetNames({"a.big", "b.big", "c.big"});
  EXPECT_EQ(fat.NameCount(), 3u);
  std::vector<TFatEntry> entries = fat.Entries();
  entries.pop_back();
  fat.SetEntries(entries);
  EXPECT_EQ(fat.Count(), 2u);
  // AddEntry sets BigNumber to 4, which is why the expected third entry carries 4 where the struct
  // holds 0.
  fat.AddEntry(4, TFatEntry{0x0102030405, 6, 7, 0, 1, 8});
  EXPECT_EQ(fat.Count(), 3u);
  fat.SaveToFile();
  std::vector<Bytes> expectedEntries = FullFixtureEntries();
  expectedEntries[2] = FullEntry(0x0102030405, 6, 7, 4, 1, 8);
  EXPECT_EQ(test::ToHex(test::ReadFileBytes(path)),
            test::ToHex(Table(5, {NameField("a.big"), NameField("b.big"), NameField("c.big")}, 6,
                              20, 3, expectedEntries)));

  // Emptied: both counts written as 0.
  fat.SetNames({});
  fat.ClearEntries();
  fat.SaveToFile();
  // With no names and no entries the file is the 12-byte header, the 12-byte table header and the
  // trailer: 28 bytes.
  EXPECT_EQ(test::ToHex(test::ReadFileBytes(path)), test::ToHex(Table(5, {}, 6, 20, 0, {})));
}

TEST(FatSave, FailedReplaceLeavesTheTargetAndNoTemporaryFile) {
  test::TScratchDir dir;
  // The target is a directory: the new table is written, then cannot replace it.
  const std::string path = dir.File("fifa.fat");
  // A directory stands where the table should go.
  std::filesystem::create_directory(path);
  TkeloFAT fat(path, "fifa09");
  EXPECT_THROW(fat.CreateEmpty(), TError);
  // The directory stays in place and no temporary file remains.
  EXPECT_TRUE(DirectoryExists(path));
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"fifa.fat"});

  // A table another stream holds (reading, denying writers) is not replaced.
  const std::string held = dir.File("held.fat");
  const Bytes old = Table(0, {NameField("keep.big")}, 0, 20, 0, {});
  test::WriteFileBytes(held, old);
  {
    // The reader stays open to the end of the block, so the save meets a file that refuses
    // writers.
    TFileStream reader(held, TFileMode::OpenRead, TShareMode::DenyWrite);
    TkeloFAT other(held, "fifa09");
    EXPECT_THROW(other.CreateEmpty(), TError);
  }
  EXPECT_EQ(test::ReadFileBytes(held), old);
  // Only the directory and held.fat remain.
  EXPECT_EQ(FilesIn(dir).size(), 2u);

  // A missing folder: nothing is created.
  TkeloFAT nowhere(dir.File("none/fifa.fat"), "fifa09");
  EXPECT_THROW(nowhere.CreateEmpty(), TError);
  // No folder or file was created.
  EXPECT_EQ(FilesIn(dir).size(), 2u);
}

TEST(FatSave, TemporaryNameAvoidsExistingFiles) {
  test::TScratchDir dir;
  const std::string path = dir.File("fifa.fat");
  // Both names are taken beforehand; the save must choose a temporary name that leaves these files
  // untouched.
  test::WriteFileBytes(path + ".~tmp", Bytes{1});
  test::WriteFileBytes(path + ".~tmp1", Bytes{2});
  TkeloFAT fat(path, "fifa09");
  fat.CreateEmpty();
  EXPECT_EQ(test::ReadFileBytes(path).size(), 1628u);
  EXPECT_EQ(test::ReadFileBytes(path + ".~tmp"), Bytes{1});
  EXPECT_EQ(test::ReadFileBytes(path + ".~tmp1"), Bytes{2});
  // The table and the two existing files remain, so the temporary file used was removed.
  EXPECT_EQ(FilesIn(dir).size(), 3u);
}

// --- lookups ----------------------------------------------------------------

TEST(FatLookup, EntriesChangedThroughTheTable) {
  TkeloFAT fat("unused.fat", "fifa09");
  // An empty table answers -1 to both lookups.
  EXPECT_EQ(fat.IndexOfName("abc"), -1);
  EXPECT_EQ(fat.IndexOfPosition(0, 0), -1);
  TFatEntry abc{FatFileKey("abc", 20), 4, 0, 0, 0, 0};
  fat.AddEntry(1, abc);
  EXPECT_EQ(fat.IndexOfName("abc"), 0);
  EXPECT_EQ(fat.IndexOfPosition(1, 4), 0);
  fat.AddEntry(2, abc);  // a duplicate key: the first stays the answer
  fat.AddEntry(1, TFatEntry{FatFileKey("data/bescene.cs", 20), 4, 0, 0, 0, 0});
  EXPECT_EQ(fat.Count(), 3u);
  EXPECT_EQ(fat.IndexOfName("abc"), 0);
  EXPECT_EQ(fat.IndexOfName("C:/FIFA/pc/obj/compressed/bescene.cs"), 2);
  EXPECT_EQ(fat.IndexOfPosition(1, 4), 0);  // a duplicate position too
  EXPECT_EQ(fat.IndexOfPosition(2, 4), 1);
  // Values outside a byte or outside 32 bits find nothing: archives -1, 256 and 257, position -1,
  // and 4 + 2^32, which would equal 4 if cut to 32 bits.
  for (const auto& [big, index] : std::vector<std::pair<int, int64_t>>{
           {-1, 4}, {256, 4}, {257, 4}, {1, -1}, {1, 4 + (int64_t{1} << 32)}, {1, 5}})
    EXPECT_EQ(fat.IndexOfPosition(big, index), -1) << big << " " << index;

  // The 12-byte key of a name does not find a 20-byte key.
  fat.EntrySize = 12;
  EXPECT_EQ(fat.IndexOfName("abc"), -1);
  fat.EntrySize = 20;

  // After ClearEntries the cleared keys are no longer found, while keys added afterwards are.
  fat.ClearEntries();
  EXPECT_EQ(fat.Count(), 0u);
  EXPECT_EQ(fat.IndexOfName("abc"), -1);
  EXPECT_EQ(fat.IndexOfPosition(1, 4), -1);
  fat.AddEntry(0, TFatEntry{FatFileKey("data/bescene.cs", 20), 0, 0, 0, 0, 0});
  EXPECT_EQ(fat.IndexOfName("data/bescene.cs"), 0);
  EXPECT_EQ(fat.IndexOfName("abc"), -1);

  // Archive numbers outside a byte throw and nothing is appended, so the count stays 1.
  EXPECT_THROW(fat.AddEntry(256, abc), TError);
  EXPECT_THROW(fat.AddEntry(-1, abc), TError);
  EXPECT_EQ(fat.Count(), 1u);
}

TEST(FatLookup, EntriesReplacedAsAWholeOrOneByOne) {
  TkeloFAT fat("unused.fat", "fifa09");
  fat.AddEntry(0, TFatEntry{FatFileKey("a", 20), 0, 0, 0, 0, 0});
  EXPECT_EQ(fat.IndexOfName("a"), 0);
  // Grown, shrunk and refilled as a whole.
  fat.SetEntries({TFatEntry{FatFileKey("a", 20), 0, 0, 0, 0, 0},
                  TFatEntry{FatFileKey("b", 20), 1, 0, 0, 0, 0}});
  EXPECT_EQ(fat.IndexOfName("b"), 1);
  fat.SetEntries({});
  EXPECT_EQ(fat.IndexOfName("a"), -1);
  fat.SetEntries({TFatEntry{FatFileKey("c", 20), 0, 0, 0, 0, 0}});
  EXPECT_EQ(fat.IndexOfName("c"), 0);
  // The indexed entry's key changed.
  fat.SetEntry(0, TFatEntry{FatFileKey("d", 20), 0, 0, 0, 0, 0});
  EXPECT_EQ(fat.IndexOfName("c"), -1);
  EXPECT_EQ(fat.IndexOfName("d"), 0);
  fat.SetEntry(0, TFatEntry{FatFileKey("e", 20), 0, 0, 0, 0, 0});
  EXPECT_EQ(fat.IndexOfName("e"), 0);
  EXPECT_EQ(fat.IndexOfName("d"), -1);
  EXPECT_EQ(fat.Count(), 1u);

  // A replaced entry moves in the position lookup too, BigNumber as given;
  // an entry before it with the same key now answers first.
  fat.SetEntries({TFatEntry{FatFileKey("x", 20), 3, 0, 1, 0, 0},
                  TFatEntry{FatFileKey("y", 20), 4, 0, 1, 0, 0}});
  EXPECT_EQ(fat.IndexOfPosition(1, 4), 1);
  EXPECT_EQ(fat.IndexOfName("y"), 1);
  // SetEntry keeps BigNumber 200 as given, whereas AddEntry overwrites it.
  fat.SetEntry(1, TFatEntry{FatFileKey("x", 20), 9, 0, 200, 0, 0});
  EXPECT_EQ(fat.Entries()[1].BigNumber, 200);
  EXPECT_EQ(fat.IndexOfPosition(1, 4), -1);
  EXPECT_EQ(fat.IndexOfPosition(200, 9), 1);
  EXPECT_EQ(fat.IndexOfName("y"), -1);
  EXPECT_EQ(fat.IndexOfName("x"), 0);
  // Once entry 0 becomes "z", the first entry keyed "x" is index 1.
  fat.SetEntry(0, TFatEntry{FatFileKey("z", 20), 3, 0, 1, 0, 0});
  EXPECT_EQ(fat.IndexOfName("x"), 1);

  // Out of range: refused, nothing changed.
  for (size_t index : {size_t{2}, size_t{1000}}) {
    EXPECT_THROW(fat.SetEntry(index, TFatEntry{}), TError) << index;
  }
  EXPECT_EQ(fat.Count(), 2u);
  EXPECT_EQ(fat.IndexOfName("z"), 0);
  EXPECT_EQ(fat.IndexOfName("x"), 1);
}

// Builds the names "n0", "n1" and onward that serve as keys in the scan test.
std::string NumberedName(int n) {
  return std::string("n").append(std::to_string(n));
}

TEST(FatLookup, AgreesWithAScanFromTheStart) {
  // Many duplicate keys and positions, in an order that is not sorted.
  TkeloFAT fat("unused.fat", "fifa09");
  // The fixed seed 42 gives the same noise on every run. Each entry uses three bytes: name,
  // position and archive.
  const Bytes noise = test::RandomBytes(3 * 5000, 42);
  for (size_t i = 0; i < 5000; ++i) {
    TFatEntry e;
    // Only 97 names, 50 positions and 4 archives spread over 5,000 entries, so keys and positions
    // repeat heavily and the first-match rule is exercised.
    e.Key = FatFileKey(NumberedName(noise[3 * i] % 97), 20);
    e.FileIndex = noise[3 * i + 1] % 50;
    fat.AddEntry(noise[3 * i + 2] % 4, e);
  }
  // n runs to 99, so the names n97 to n99, never added, must give -1.
  for (int n = 0; n < 100; ++n) {
    const uint64_t key = FatFileKey(NumberedName(n), 20);
    int first = -1;
    for (size_t i = 0; i < fat.Entries().size() && first < 0; ++i)
      if (fat.Entries()[i].Key == key) first = static_cast<int>(i);
    EXPECT_EQ(fat.IndexOfName(NumberedName(n)), first) << n;
  }
  // Archive 4 and positions 50 and 51 are never used and must give -1; the reference scan stops at
  // the first match.
  for (int big = 0; big < 5; ++big) {
    for (int index = 0; index < 52; ++index) {
      int first = -1;
      for (size_t i = 0; i < fat.Entries().size() && first < 0; ++i)
        if (fat.Entries()[i].BigNumber == big && fat.Entries()[i].FileIndex == uint32_t(index))
          first = static_cast<int>(i);
      EXPECT_EQ(fat.IndexOfPosition(big, index), first) << big << " " << index;
    }
  }
}

}  // namespace
}  // namespace kelofs
