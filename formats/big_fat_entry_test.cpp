#include <gtest/gtest.h>

#include "formats/big_archive.h"
#include "formats/fat_file.h"
#include "tests/unit/big_fixtures.h"

namespace kelofs {
namespace {

using test::Bytes;

// Four entries: plain data, compressed data (declared size 0x012345), data
// of 3 bytes that starts with the magic, and compressed data for a build
// path. Keys of "abc" are the FAT's worked example.
TEST(BigFatEntry, KeysPositionsAndCompressedSizes) {
  test::TScratchDir dir;
  const std::string name = dir.File("a.big");
  test::TByteBuilder b = test::BigHead(
      "BIGF", 0, {{0x100, 4, "abc"}, {0x200, 6, "c"}, {0x300, 3, "d"}, {0x400, 6, "e"}});
  b.Zeros(0x100 - b.Size()).Text("data").Zeros(0x100 - 4);
  b.Raw(test::FromHex("10 FB 01 23 45 FC")).Zeros(0x100 - 6);
  b.Raw(test::FromHex("10 FB 00")).Zeros(0x100 - 3);
  b.Raw(test::FromHex("10 FB 00 00 00 FC"));
  test::WriteFileBytes(name, b.Get());

  struct {
    const char* gameCode;
    uint64_t abcKey;
  } games[] = {{"fifa08demo", 0x545C6BC8u}, {"fifa09", 0x28545C6BC8u}};
  for (const auto& game : games) {
    TkeloBIG big(name);
    big.Open();
    TFatEntry entry;
    entry.BigNumber = 9;
    entry.Reserved = 7;
    big.MakeFatEntry(0, entry, FatEntrySize(game.gameCode));
    EXPECT_EQ(entry.Key, game.abcKey);
    EXPECT_EQ(entry.FileIndex, 0u);
    EXPECT_EQ(entry.Size, 4u);
    EXPECT_EQ(entry.Compressed, 0);
    EXPECT_EQ(entry.BigNumber, 0);
    EXPECT_EQ(entry.Reserved, 0u);

    big.MakeFatEntry(1, entry, FatEntrySize(game.gameCode));
    EXPECT_EQ(entry.FileIndex, 1u);
    EXPECT_EQ(entry.Size, 0x012345u);
    EXPECT_EQ(entry.Compressed, 1);
    EXPECT_EQ(big.Stream->Position(), 0x205);

    big.MakeFatEntry(2, entry, FatEntrySize(game.gameCode));  // too short to carry a size
    EXPECT_EQ(entry.Size, 3u);
    EXPECT_EQ(entry.Compressed, 0);

    big.MakeFatEntry(3, entry, FatEntrySize(game.gameCode));  // an empty compressed file
    EXPECT_EQ(entry.Size, 0u);
    EXPECT_EQ(entry.Compressed, 1);
    EXPECT_EQ(entry.Key, FatFileKey("e", FatEntrySize(game.gameCode)));

    EXPECT_THROW(big.MakeFatEntry(4, entry, FatEntrySize(game.gameCode)), TError);
    EXPECT_THROW(big.MakeFatEntry(-1, entry, FatEntrySize(game.gameCode)), TError);
  }
}

// MakeFatEntries reads neighbouring heads together: every entry comes out
// as MakeFatEntry makes it, wherever it lies. Offsets out of order, heads
// far apart (beyond one read), one cut short by the end of the file, one
// beyond it, and two entries sharing their data.
TEST(BigFatEntry, AllEntriesAtOnceAsOneByOne) {
  test::TScratchDir dir;
  const std::string name = dir.File("a.big");
  const uint32_t far = 3 << 20;  // beyond the largest read
  test::TByteBuilder b = test::BigHead("BIGF", 0,
                                       {{0x300, 6, "late"},
                                        {0x100, 6, "packed"},
                                        {0x200, 4, "plain"},
                                        {0x200, 4, "same"},
                                        {0x8100, 6, "gap"},
                                        {far, 6, "far"},
                                        {far + 0x100, 6, "cut"},
                                        {far + 0x200, 6, "beyond"}});
  b.Zeros(0x100 - b.Size()).Raw(test::FromHex("10 FB 01 00 00 FC")).Zeros(0x100 - 6);
  b.Text("data").Zeros(0x100 - 4);
  b.Raw(test::FromHex("10 FB 00 00 07 FC")).Zeros(0x8100 - 0x306);
  b.Raw(test::FromHex("10 FB 00 02 00 FC")).Zeros(far - 0x8106);
  b.Raw(test::FromHex("10 FB 00 00 09 FC")).Zeros(0xFA);
  b.Raw(test::FromHex("10 FB 00"));  // the file ends within the head
  test::WriteFileBytes(name, b.Get());

  TkeloBIG big(name);
  big.Open();
  const uint8_t keySize = FatEntrySize("fifa09");
  const std::vector<TFatEntry> all = big.MakeFatEntries(keySize);
  ASSERT_EQ(all.size(), big.Entries().size());
  const uint32_t expectedSizes[] = {7, 0x10000, 4, 4, 0x200, 9, 6, 6};
  for (size_t e = 0; e < all.size(); ++e) {
    SCOPED_TRACE(big.Entries()[e].Name);
    TFatEntry one;
    big.MakeFatEntry(static_cast<int32_t>(e), one, keySize);
    EXPECT_EQ(all[e], one);
    EXPECT_EQ(all[e].Size, expectedSizes[e]);
    EXPECT_EQ(all[e].FileIndex, e);
  }
}

}  // namespace
}  // namespace kelofs
