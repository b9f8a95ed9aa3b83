/*
 * Exercises RebuildFat, WriteHeaderFiles, ApplyFatExceptions, FileList and UnpackFileSystem
 * against archives and FAT tables written by the fixture. The saved table is parsed back with
 * ReadFatRows after Commit, since RebuildFat alone only prepares it. Game rules come either from
 * the built-in configuration through scnparser or from a hand-made TGame.
 */
#include <gtest/gtest.h>

#include "codec/refpack.h"
#include "fs/kfs.h"
#include "platform/files.h"
#include "script/scnparser.h"
#include "tests/unit/kfs_test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::TFatRow;
using test::WriteFileBytes;

// The fixture's own reader of a saved FAT (20-byte entries).
std::vector<TFatRow> ReadFatRows(const Bytes& bytes, std::vector<uint64_t>* keys = nullptr) {
  // Reads a little-endian 32-bit value; at() throws when the bytes run short instead of reading
  // past the end.
  auto u32 = [&bytes](size_t at) {
    return uint32_t{bytes.at(at)} | uint32_t{bytes.at(at + 1)} << 8 |
           uint32_t{bytes.at(at + 2)} << 16 | uint32_t{bytes.at(at + 3)} << 24;
  };
  const size_t names = u32(8);
  // After a 12-byte head, the names take 16 bytes each; the entry table starts right after them.
  const size_t table = 12 + 16 * names;
  EXPECT_EQ(u32(table + 4), 20u);
  std::vector<TFatRow> rows;
  // Entries begin 12 bytes into the table: an 8-byte key, then index at +8, size at +12, archive
  // at +16 and compressed flag at +17.
  for (size_t i = 0, at = table + 12; i < u32(table + 8); ++i, at += 20) {
    rows.push_back({"", bytes.at(at + 16), u32(at + 8), u32(at + 12), bytes.at(at + 17)});
    if (keys) keys->push_back(uint64_t{u32(at)} | uint64_t{u32(at + 4)} << 32);
  }
  return rows;
}

// Loads the shipped configuration and selects the game by codename, so the test uses the real
// built-in FAT rules.
TGame BuiltInGame(const std::string& codename) {
  scnparser parser;
  parser.LoadConfiguration();
  parser.GameType = codename;
  return parser.GetCurrentGame();
}

class KfsRebuild : public test::KfsFixture {};

TEST_F(KfsRebuild, BuiltInRulesOfFifa10) {
  const Bytes packed = CompressBuffer(Bytes(1000, 'a'));
  WriteBig("zdata_01.big", {{"m228__morph_target.o", Bytes(10, 1)},
                            {"m228__12.o", Bytes(10, 2)},
                            {"setplays.big", packed},
                            {"other.o", packed},
                            {"plain", Bytes(7, 3)}});
  WriteFat(test::ZdataNames(3), {});
  const TGame game = BuiltInGame("fifa10");
  ASSERT_EQ(game.Title, "FIFA 10");
  auto kfs = Mounted(game);
  kfs->RebuildFat();
  // The new table takes its place at the commit, with the pass's other files.
  kfs->Commit();
  std::vector<uint64_t> keys;
  const auto rows = ReadFatRows(test::ReadFileBytes(root_.File("fifa.fat")), &keys);
  ASSERT_EQ(rows.size(), 5u);
  const uint32_t packedSize = static_cast<uint32_t>(packed.size());
  const std::vector<std::tuple<uint32_t, uint32_t, uint8_t>> expected = {
      {0, 10, 0}, {1, 564752, 0}, {2, packedSize, 0}, {3, 1000, 1}, {4, 7, 0}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].Big, 1);
    EXPECT_EQ(rows[i].Index, std::get<0>(expected[i]));
    EXPECT_EQ(rows[i].Size, std::get<1>(expected[i]));
    EXPECT_EQ(rows[i].Compressed, std::get<2>(expected[i]));
  }
  // Keys in the 20-byte table are FatFileKey with width 20.
  EXPECT_EQ(keys[1], FatFileKey("m228__12.o", 20));
  EXPECT_TRUE(Logged(lvMessage, "Creating new fifa.fat"));
  EXPECT_TRUE(Logged(lvNote, "We use FIFA 10 FAT"));
  EXPECT_TRUE(Logged(lvDetail, "Rewriting fifa.fat"));
}

TEST_F(KfsRebuild, AnArchiveThatExistsButDidNotOpenKeepsItsOldEntries) {
  WriteBig("zdata_01.big", {{"a.dat", Bytes(10, 1)}});
  WriteFileBytes(root_.File("zdata_02.big"), Bytes{'n', 'o', 't', ' ', 'b', 'i', 'g'});
  // Archive 2 exists but is no archive; archive 3 does not exist at all.
  WriteFat(test::ZdataNames(4), {{"old1.dat", 1, 0, 4, 0},
                                 {"kept0.dat", 2, 0, 33, 1},
                                 {"kept1.dat", 2, 1, 44, 0},
                                 {"gone.dat", 3, 0, 55, 0}});
  auto kfs = Mounted();
  ASSERT_FALSE(kfs->Bigs[2]);
  kfs->RebuildFat();
  kfs->Commit();
  const auto rows = ReadFatRows(test::ReadFileBytes(root_.File("fifa.fat")));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(std::make_tuple(rows[0].Big, rows[0].Index, rows[0].Size), std::make_tuple(1, 0u, 10u));
  EXPECT_EQ(std::make_tuple(rows[1].Big, rows[1].Index, rows[1].Size, rows[1].Compressed),
            std::make_tuple(2, 0u, 33u, 1));
  EXPECT_EQ(std::make_tuple(rows[2].Big, rows[2].Index, rows[2].Size), std::make_tuple(2, 1u, 44u));
  EXPECT_TRUE(Logged(lvWarning,
                     "Keeping the old entries of zdata_02.big: the archive exists but could not "
                     "be opened"));
}

TEST_F(KfsRebuild, ApplyFatExceptionsFirstMatchDecides) {
  TKFS kfs("");
  // Rule 0 matches the morph target first and changes nothing, so rule 1 applies only to other
  // m228__ names.
  kfs.Game.FatExceptions = {{"m228__morph_target.o", 0, kFatCompressionNoChange, 0},
                            {"M228__*.O", 564704, kFatCompressionNoChange, 0},
                            {"*.dat", 0, kFatCompressionOn, 0},
                            {"*.raw", 5, kFatCompressionOff, 1}};
  struct TCase {
    const char* Name;
    uint32_t Size;
    uint8_t Compressed;
  };
  // "M228__*.O" still matches "m228__0.o", so matching ignores case.
  const TCase cases[] = {{"m228__morph_target.o", 10, 0},
                         {"m228__0.o", 564704, 0},
                         {"x.dat", 10, 1},
                         {"x.raw", 77, 0},
                         {"none", 10, 1}};
  for (const TCase& c : cases) {
    TFatEntry entry;
    entry.Size = 10;
    // Starting with the flag set for "none" and "x.raw" makes both NoChange and an explicit Off
    // visible.
    entry.Compressed = std::string(c.Name) == "none" || std::string(c.Name) == "x.raw";
    kfs.ApplyFatExceptions(c.Name, entry, 77);
    EXPECT_EQ(entry.Size, c.Size) << c.Name;
    EXPECT_EQ(entry.Compressed, c.Compressed) << c.Name;
  }
}

TEST_F(KfsRebuild, OnlyOpenArchivesFeedTheTableAndGetHeaders) {
  WriteBig("zdata_01.big", {{"a", Bytes{1}}});
  WriteBig("zdata_02.big", {{"b", Bytes{2, 2}}, {"c", Bytes{3}}});
  // The old table also lists a file of archive 7, which does not exist.
  WriteFat(test::ZdataNames(100), {{"old", 7, 0, 1, 0}});
  auto kfs = Mounted();
  {
    test::TProgressRecorder recorder(log_.Hub, work_.File("calls.txt"));
    kfs->RebuildFat();
    EXPECT_EQ(recorder.Progress(), (std::vector<std::string>{"1,2", "2,2"}));
  }
  kfs->WriteHeaderFiles();
  kfs->Commit();
  const auto rows = ReadFatRows(test::ReadFileBytes(root_.File("fifa.fat")));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Big, 1);
  EXPECT_EQ(rows[1].Big, 2);
  EXPECT_EQ(rows[2].Big, 2);
  EXPECT_EQ(rows[2].Index, 1u);
  std::vector<std::string> headers;
  for (const auto& e : std::filesystem::directory_iterator(root_.Path()))
    if (e.path().extension() == ".bh") headers.push_back(e.path().filename().string());
  std::sort(headers.begin(), headers.end());
  EXPECT_EQ(headers, (std::vector<std::string>{"zdata_01.bh", "zdata_02.bh"}));
  EXPECT_TRUE(Logged(lvNote, "Writing zdata_02.bh..."));
  // The header file: "BINF", then the entries' offsets and sizes.
  const Bytes bh = test::ReadFileBytes(root_.File("zdata_02.bh"));
  ASSERT_GE(bh.size(), 4u);
  // Only the head is checked; the rest holds each entry's offset and size.
  EXPECT_EQ(std::string(bh.begin(), bh.begin() + 4), "BINF");
}

TEST_F(KfsRebuild, ArchiveNameWithoutBigGetsNoHeader) {
  WriteBig("plain", {{"a", Bytes{1}}});
  WriteBig("zdata_01.BIG", {{"b", Bytes{1}}});
  WriteFat({"plain", "zdata_01.BIG"}, {});
  const Bytes before = test::ReadFileBytes(root_.File("plain"));
  auto kfs = Mounted();
  kfs->WriteHeaderFiles();
  kfs.reset();
  // An archive without a header name is read but never rewritten.
  EXPECT_EQ(test::ReadFileBytes(root_.File("plain")), before);
  EXPECT_TRUE(Logged(lvWarning, "No header file for plain: its name has no \".big\""));
  EXPECT_TRUE(Logged(lvWarning, "No header file for zdata_01.BIG: its name has no \".big\""));
}

TEST_F(KfsRebuild, NotMountedDoesNothing) {
  auto kfs = Mounted();
  kfs->RebuildFat();
  kfs->WriteHeaderFiles();
  EXPECT_EQ(kfs->FileList(true).size(), 1u);
  // Only the mount's four lines remain: neither call logs or writes anything, and FileList holds
  // only its header line.
  EXPECT_EQ(log_.Lines.size(), 4u);  // mounting lines only
}

TEST_F(KfsRebuild, WholePassIncludesACreatedArchive) {
  WriteBig("zdata_01.big", {{"a", Bytes{1}}});
  WriteFat(test::ZdataNames(4), {{"a", 1, 0, 1, 0}});
  WriteSource("n.bin", Bytes{5, 5});
  auto kfs = Mounted();
  // Archive 3 is named but does not exist yet; BigWork creates it, and the rebuild then lists it
  // and writes its header.
  kfs->ProcessTasks({Task(tkAdd, "n", "n.bin", 3)});
  kfs->BigWork();
  kfs->RebuildFat();
  kfs->WriteHeaderFiles();
  kfs->Commit();
  const auto rows = ReadFatRows(test::ReadFileBytes(root_.File("fifa.fat")));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Big, 3);
  EXPECT_EQ(rows[1].Size, 2u);
  EXPECT_TRUE(FileExists(root_.File("zdata_03.bh")));
  EXPECT_TRUE(TempFilesLeft().empty());
}

class KfsFileList : public test::KfsFixture {};

TEST_F(KfsFileList, LinesAgainstTheFat) {
  const Bytes packed = CompressBuffer(Bytes(500, 'z'));
  WriteBig("zdata_03.big", {{"abc", Bytes(1234, 1)},
                            {"pos", Bytes(4, 2)},
                            {"packed", packed},
                            {"lost", Bytes(3, 3)},
                            {"differs", Bytes(8, 4)}});
  WriteFat(test::ZdataNames(4), {{"abc", 3, 0, 1234, 0},
                                 {"other", 3, 1, 4, 0},
                                 {"packed", 3, 2, 500, 1},
                                 {"differs", 3, 4, 9, 0}});
  auto kfs = Mounted();
  char key[32];
  auto hex = [&key](const std::string& name) {
    std::snprintf(key, sizeof key, "%llX", static_cast<unsigned long long>(FatFileKey(name, 20)));
    return std::string(key);
  };
  // Columns run archive, name, size, FAT size, compression, FAT compression, then the archive's
  // key and the FAT's key; "*" flags a key mismatch or a name the table lacks.
  const std::vector<std::string> all = kfs->FileList(true);
  EXPECT_EQ(all,
            (std::vector<std::string>{
                "BigNo ; FileName ; Size ; FAT Size ; Compr ; FAT Compr ; FSH Hash",
                "03 ; abc ; 1234 ; 1234 ; raw ; raw ; 28545C6BC8 ; 28545C6BC8",
                "03 ; pos ; 4 ; 4 ; raw ; raw ; " + hex("pos") + " ; " + hex("other") + " ; *",
                "03 ; packed ; 500 ; 500 ; cpr ; cpr ; " + hex("packed") + " ; " + hex("packed"),
                "03 ; lost ; 3 ; -1 ; raw ; ??? ; " + hex("lost") + " ; 0 ; *",
                "03 ; differs ; 8 ; 9 ; raw ; raw ; " + hex("differs") + " ; " + hex("differs")}));
  const std::vector<std::string> differing = kfs->FileList(false);
  // The list without "true" still keeps "differs", whose sizes disagree though it has no "*".
  EXPECT_EQ(differing, (std::vector<std::string>{all[0], all[2], all[4], all[5]}));
}

TEST_F(KfsFileList, CompactTableKeysAndArchiveNumbers) {
  WriteBig("zdata_05.big", {{"abc", Bytes(2, 1)}});
  // 12-byte entries; the fifa08demo codename makes keys come out as FatNameHash, printed with %X.
  WriteFat(test::ZdataNames(6), {{"abc", 5, 0, 2, 0}}, 12);
  TGame game;
  game.Codename = "fifa08demo";
  auto kfs = Mounted(game);
  const auto list = kfs->FileList(true);
  ASSERT_EQ(list.size(), 2u);
  char expected[96];
  std::snprintf(expected, sizeof expected, "05 ; abc ; 2 ; 2 ; raw ; raw ; %X ; %X",
                FatNameHash("abc"), FatNameHash("abc"));
  EXPECT_EQ(list[1], expected);
}

TEST_F(KfsFileList, UnpackWritesEveryArchiveIntoOneDirectory) {
  WriteBig("zdata_01.big", {{"a/b", Bytes{1}}, {"same", Bytes{1}}});
  WriteBig("zdata_02.big", {{"same", Bytes{2}}});
  WriteFat(test::ZdataNames(3), {});
  auto kfs = Mounted();
  const std::string out = Source();
  kfs->UnpackFileSystem(out, false);
  // A slash in an entry name becomes "[slash]", so every file lands in the one output directory.
  EXPECT_EQ(test::ReadFileBytes(out + "a[slash]b"), Bytes{1});
  // Both archives share one directory, so archive 2's "same" overwrites archive 1's.
  EXPECT_EQ(test::ReadFileBytes(out + "same"), Bytes{2});
  EXPECT_TRUE(Logged(lvMessage, "Unpacking FS"));
  EXPECT_TRUE(Logged(lvDetail, "Extracting " + Root() + "zdata_02.big"));
}

}  // namespace
}  // namespace kelofs
