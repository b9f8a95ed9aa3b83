/*
 * Tests for the read-only checker of a game's file system and of lone archives. The fixture keeps
 * the archives and FAT rows as members, writes them to a folder as two archives with their .bh
 * header files and a FAT, and the tests damage one thing at a time before running VerifyFileSystem
 * or VerifyArchive. Each case follows the same order: Reset, change the members, WriteGame, change
 * the written bytes, then verify. Members changed before writing alter the archive and the FAT
 * together, while byte edits after writing touch only one file. The tests compare exact problem
 * lines, entry subjects, counts, listings and the folder's state afterwards.
 */
#include "fs/kfs_verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "codec/refpack.h"
#include "durable/journal.h"
#include "script/scnparser.h"
#include "tests/unit/kfs_test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::TByteBuilder;
using test::TFatRow;
using test::TFixtureEntry;
using test::TFixtureFile;
using test::WriteFileBytes;

// The .bh file of an archive, from the fixture's own directory reader.
Bytes HeaderBytes(const Bytes& archive) {
  // Builds the .bh form from the archive's own directory: "BINF", a little-endian total size, a
  // big-endian count and the size again, then a big-endian offset and size per entry. The total is
  // 16 + 8 per entry, so 4 entries give 48 and 1 entry gives 24, the numbers the size messages
  // quote.
  const std::vector<TFixtureEntry> entries = test::ReadBigDirectory(archive);
  const auto size = static_cast<uint32_t>(16 + 8 * entries.size());
  TByteBuilder b;
  b.Text("BINF").U32le(size).U32be(static_cast<uint32_t>(entries.size())).U32be(size);
  for (const TFixtureEntry& e : entries)
    b.U32be(e.Offset).U32be(e.Size);
  return b.Get();
}

// The .bh file of an archive without entries.
Bytes EmptyHeader() {
  // A header with zero entries is just the 16-byte head, which is the "holds 16 bytes" of the
  // lone-archive test.
  return TByteBuilder().Text("BINF").U32le(16).U32be(0).U32be(16).Get();
}

// Problems turned into the exact strings a user reads, so tests check wording and order together.
std::vector<std::string> Lines(const TVerifyResult& result) {
  std::vector<std::string> lines;
  for (const TVerifyProblem& p : result.Problems)
    lines.push_back(ProblemLine(p));
  return lines;
}

// Writes v big-endian at byte offset at. at() throws std::out_of_range instead of writing outside
// the buffer if an offset is computed wrong.
void PutU32be(Bytes& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    bytes.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A healthy FIFA 10 file system: archive 0 missing (as in the games),
// archive 1 with a plain file, a compressed one, one under a size rule and
// an FSH image, archive 2 with one file; a FAT and header files that agree.
class KfsVerify : public test::KfsFixture {
 public:  // the damage table's steps reach into the fixture
  // The fifa10 game type brings the size rule for m228__*.o and the 20-byte entry form that the
  // healthy FAT is written in.
  KfsVerify() {
    parser_.LoadConfiguration();
    parser_.GameType = "fifa10";
    game_ = parser_.GetCurrentGame();
    Reset();
  }

  // Resets only archives_ and rows_; entrySize_ and keyWidth_ keep whatever a test last set.
  void Reset() {
    archives_.clear();
    // No zdata_00.big is written, yet the FAT still names archive number 0.
    archives_["zdata_01.big"] = {{"a.dat", Bytes(10, 1)},
                                 {"packed.dat", packed_},
                                 {"m228__12.o", Bytes(10, 2)},
                                 {"img.fsh", test::FshImage()}};
    archives_["zdata_02.big"] = {{"b.dat", Bytes(5, 3)}};
    // Each row is name, archive number, directory index, size and compressed flag. packed.dat
    // records its decompressed 1000 bytes with the flag set, and m228__12.o records 564752, the
    // size the game's rule gives it rather than the 10 bytes stored.
    rows_ = {{"a.dat", 1, 0, 10, 0},
             {"packed.dat", 1, 1, 1000, 1},
             {"m228__12.o", 1, 2, 564752, 0},
             {"img.fsh", 1, 3, static_cast<uint32_t>(test::FshImage().size()), 0},
             {"b.dat", 2, 0, 5, 0}};
  }

  std::string GameFile(const std::string& name) const { return root_.File(name); }

  // Writes the game as the members describe it, header files included.
  void WriteGame() {
    // Each .bh name is the archive name with its four-character ".big" swapped for ".bh".
    for (const auto& [name, files] : archives_) {
      const Bytes bytes = test::StandardBig(files);
      WriteFileBytes(root_.File(name), bytes);
      WriteFileBytes(root_.File(name.substr(0, name.size() - 4) + ".bh"), HeaderBytes(bytes));
    }
    // The FAT names three archive numbers, so number 0 is listed even though no file exists for
    // it.
    WriteFat(test::ZdataNames(3), rows_, entrySize_, keyWidth_);
  }
  void WriteFat(const std::vector<std::string>& names, const std::vector<TFatRow>& rows,
                uint32_t entrySize, uint32_t keyWidth) {
    WriteFileBytes(root_.File("fifa.fat"), test::FatBytes(names, rows, entrySize, keyWidth));
  }

  // Threads 0 lets the checker use one thread per core; tests pass a count only to show the result
  // does not depend on it.
  TVerifyResult Verify(bool full = false, size_t threads = 0) {
    TVerifyOptions options;
    options.Full = full;
    options.Threads = threads;
    return VerifyFileSystem(Root(), "fifa.fat", game_, parser_.Configuration.Games, options);
  }

  // The same compressed bytes serve as a stored entry and as the start of the damaged copy in the
  // full-decoding test.
  Bytes packed_ = CompressBuffer(Bytes(1000, 'a'));
  scnparser parser_;
  TGame game_;
  std::map<std::string, std::vector<TFixtureFile>> archives_;
  std::vector<TFatRow> rows_;
  uint32_t entrySize_ = 20;
  uint32_t keyWidth_ = 0;
};

// Without and with Full, the counts match the fixture: 5 FAT rows, 2 archives opened (zdata_00 is
// absent but no row points into it), 5 entries and 2 header files. Only packed.dat is compressed
// and only img.fsh is an image, which gives 1 each in full mode.
TEST_F(KfsVerify, AHealthyGameHasNoProblemsAndSaysWhatWasChecked) {
  WriteGame();
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    const TVerifyResult result = Verify(full);
    EXPECT_EQ(Lines(result), std::vector<std::string>{});
    EXPECT_EQ(result.FatEntries, 5);
    EXPECT_EQ(result.Archives, 2);
    EXPECT_EQ(result.Entries, 5);
    EXPECT_EQ(result.HeaderFiles, 2);
    EXPECT_EQ(result.Decoded, full ? 1 : 0);
    EXPECT_EQ(result.Images, full ? 1 : 0);
  }
  // Checks the whole summary sentence, including the singular "entry" and "image" for counts of 1.
  EXPECT_EQ(Verify(true).Summary("G", "FIFA 10"),
            "Checked G: the FAT (5 entries, 20 bytes each) for FIFA 10, 2 archives with 5 entries, "
            "2 header files, 0 journals; 1 compressed entry decoded, 1 FSH image parsed: no "
            "problems");
}

// One damage at a time, each giving exactly its line.
TEST_F(KfsVerify, EachKindOfDamageGivesItsLine) {
  // Before edits members so the archive and FAT stay consistent except for the one damage; After
  // edits files already written. An empty Line sends the case to its own branch in the loop.
  struct TCase {
    const char* Name;
    std::function<void(KfsVerify&)> Before;  // changes the members
    std::function<void(KfsVerify&)> After;   // changes the files written
    std::string Line;
  };
  auto none = [](KfsVerify&) {};
  const std::vector<TCase> cases = {
      {"size", [](KfsVerify& t) { t.rows_[0].Size = 11; }, none,
       "zdata_01.big: a.dat: fifa.fat records 11 bytes, the archive holds 10; run -fix"},
      {"size under a rule", [](KfsVerify& t) { t.rows_[2].Size = 10; }, none,
       "zdata_01.big: m228__12.o: fifa.fat records 10 bytes, the game's rule m228__*.o makes it "
       "564752; run -fix"},
      {"compression flag", [](KfsVerify& t) { t.rows_[1].Compressed = 0; }, none,
       "zdata_01.big: packed.dat: fifa.fat records it as not compressed, its data is "
       "compressed; run -fix"},
      {"missing from the FAT", [](KfsVerify& t) { t.rows_.pop_back(); }, none,
       "zdata_02.big: b.dat: is not in fifa.fat; run -fix"},
      {"stale position",
       [](KfsVerify& t) {
         // Swapping two indices gives two lines, one for each entry whose FAT row points at the
         // other.
         t.rows_[0].Index = 1;
         t.rows_[1].Index = 0;
       },
       none, ""},  // two lines, checked below
      {"past the directory",
       [](KfsVerify& t) {
         // Index 7 in archive 2, which has 1 entry. It is reported against fifa.fat as entry 5,
         // its 0-based position in the table.
         t.rows_.push_back({"gone.dat", 2, 7, 1, 0});
       },
       none, "fifa.fat: entry 5: points to entry 7 of zdata_02.big, which has 1; run -fix"},
      {"archive missing",
       [](KfsVerify& t) {
         // The only row in archive 0, whose file is absent, so the missing archive becomes a
         // problem.
         t.rows_.push_back({"lost.dat", 0, 0, 1, 0});
       },
       none,
       "zdata_00.big: is missing, and fifa.fat lists 1 file in it; restore the archive, or run "
       "-fix to drop its files from the game"},
      {"archive does not open", none,
       [](KfsVerify& t) {
         // Four bytes that do not open as an archive. Its zdata_02.bh still belongs to a named
         // archive and must not be called extra.
         WriteFileBytes(t.GameFile("zdata_02.big"), Bytes{'n', 'o', 'p', 'e'});
       },
       ""},  // the message is the archive's: checked below
      {"same name twice",
       [](KfsVerify& t) {
         // The same name in a later archive gets its own FAT row, so only the duplication is
         // reported.
         t.archives_["zdata_02.big"].push_back({"a.dat", Bytes(10, 1)});
         t.rows_.push_back({"a.dat", 2, 1, 10, 0});
       },
       none,
       "zdata_02.big: a.dat: is also in zdata_01.big; the game finds only the first; delete the "
       "copy the game does not use (-del)"},
      {"position twice",
       [](KfsVerify& t) {
         // A second row for b.dat's position, which fifa.fat then holds twice.
         t.rows_.push_back({"b.dat", 2, 0, 5, 0});
       },
       none, "zdata_02.big: b.dat: fifa.fat holds 2 entries for it; run -fix"},
      {"header file missing", none,
       [](KfsVerify& t) { std::filesystem::remove(t.GameFile("zdata_02.bh")); },
       "zdata_02.bh: is missing; run -fix"},
      {"header file disagrees", none,
       [](KfsVerify& t) {
         // The size field of the third pair (m228__12.o) sits at 16 + 8 * 2 + 4: the head, two
         // earlier pairs, then past its offset.
         Bytes bh = test::ReadFileBytes(t.GameFile("zdata_01.bh"));
         PutU32be(bh, 16 + 8 * 2 + 4, 99);
         WriteFileBytes(t.GameFile("zdata_01.bh"), bh);
       },
       ""},  // names the offset: checked below
      {"header file of another size", none,
       [](KfsVerify& t) {
         // zdata_01's four-entry header placed beside the one-entry archive: 16 + 8 * 4 = 48 bytes
         // against 16 + 8 * 1 = 24.
         WriteFileBytes(t.GameFile("zdata_02.bh"),
                        HeaderBytes(test::StandardBig(t.archives_["zdata_01.big"])));
       },
       "zdata_02.bh: holds 48 bytes, the directory of zdata_02.big (1 entry) makes 24; run "
       "-fix"},
      {"extra header file", none,
       [](KfsVerify& t) { WriteFileBytes(t.GameFile("zdata_05.bh"), EmptyHeader()); },
       "zdata_05.bh: belongs to no archive of fifa.fat; delete it, or restore its archive"},
      {"head count", none,
       [](KfsVerify& t) {
         // Overwrites one byte of the table's head so that it records 9 entries while the file
         // still holds 5, as the expected line states.
         Bytes fat = test::ReadFileBytes(t.GameFile("fifa.fat"));
         fat.at(20 + 16 * 3) = 9;
         WriteFileBytes(t.GameFile("fifa.fat"), fat);
       },
       "fifa.fat: its head records 9 entries, the file holds 5; run -fix"},
      {"not ASCII",
       [](KfsVerify& t) {
         // The same non-ASCII name goes into the archive and the FAT, so only the name itself is a
         // problem; ProblemLine shows the byte as \xE9.
         t.archives_["zdata_02.big"][0].Name = "b\xE9.dat";
         t.rows_[4].Name = "b\xE9.dat";
       },
       none,
       "zdata_02.big: b\\xE9.dat: the name is not ASCII; give it an ASCII name (-e, -del, -a)"},
      {"damaged journal", none,
       [](KfsVerify& t) {
         // Bytes that are no journal, left where the FAT's journal would be.
         WriteFileBytes(t.GameFile("fifa.fat.kfsjournal"), Bytes{'j', 'u', 'n', 'k'});
       },
       ""},  // names the journal: checked below
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The lambdas take the fixture by reference because they change its members and files.
    KfsVerify& t = *this;
    // A fresh game for every case.
    for (const auto& entry : std::filesystem::directory_iterator(root_.Path()))
      std::filesystem::remove(entry.path());
    // The folder was emptied just above; Reset then restores the healthy members before the case's
    // own change.
    Reset();
    c.Before(t);
    WriteGame();
    c.After(t);
    const std::vector<std::string> lines = Lines(Verify());
    const std::string name = c.Name;
    if (!c.Line.empty()) {
      // Exactly one line: the damage reports itself and nothing else.
      EXPECT_EQ(lines, std::vector<std::string>{c.Line});
    } else if (name == "stale position") {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "zdata_01.big: a.dat: fifa.fat finds it at entry 1 of zdata_01.big "
                           "instead of entry 0 of zdata_01.big; run -fix",
                           "zdata_01.big: packed.dat: fifa.fat finds it at entry 0 of "
                           "zdata_01.big instead of entry 1 of zdata_01.big; run -fix"}));
    } else if (name == "archive does not open") {
      // Its header file belongs to an archive that is there: not extra.
      ASSERT_EQ(lines.size(), 1u);
      // The middle of this line is the archive reader's own error text, so only its start and end
      // are fixed.
      EXPECT_TRUE(lines[0].starts_with("zdata_02.big: does not open: ")) << lines[0];
      EXPECT_TRUE(
          lines[0].ends_with("; restore the archive from a copy (fifa.fat lists 1 file "
                             "in it)"))
          << lines[0];
    } else if (name == "header file disagrees") {
      // The offset comes from the fixture's directory reader rather than a constant, so the line
      // stays right if the archive layout changes.
      EXPECT_EQ(
          lines,
          std::vector<std::string>{
              "zdata_01.bh: m228__12.o: records 99 bytes at " +
              std::to_string(
                  test::ReadBigDirectory(test::StandardBig(archives_["zdata_01.big"]))[2].Offset) +
              ", zdata_01.big holds 10 bytes at " +
              std::to_string(
                  test::ReadBigDirectory(test::StandardBig(archives_["zdata_01.big"]))[2].Offset) +
              "; run -fix"});
    } else if (name == "damaged journal") {
      // The journal reader's reason sits inside the parentheses; only the surrounding wording is
      // checked.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(
          lines[0].starts_with("fifa.fat.kfsjournal: a stopped run left a damaged "
                               "journal ("))
          << lines[0];
      EXPECT_TRUE(
          lines[0].ends_with("recovery refuses it: check the game against a copy before "
                             "removing it"))
          << lines[0];
    } else {
      // A case with an empty Line must have a branch here; this catches one added without it.
      ADD_FAILURE() << "no expectation";
    }
  }
}

// Each problem of one entry names it, with what it says of the FAT's
// agreement; problems of whole files name none.
TEST_F(KfsVerify, ProblemsNameTheirEntryAndTheFatsAgreement) {
  using A = TFatAgreement;
  struct TCase {
    const char* Name;
    std::function<void(KfsVerify&)> Change;
    TVerifySubject Subject;
  };
  // Subjects are {Archive, Index, FatEntry, Agreement}. Archive is the FAT's archive number, so
  // zdata_02 is 2. A FatOnly problem has no archive index but FatEntry 5, the name problem is not
  // the FAT's (None), and the missing archive concerns a whole file, so every field is -1.
  const std::vector<TCase> cases = {
      {"size", [](KfsVerify& t) { t.rows_[0].Size = 11; }, {1, 0, -1, A::Disagrees}},
      {"compression flag",
       [](KfsVerify& t) { t.rows_[1].Compressed = 0; },
       {1, 1, -1, A::Disagrees}},
      {"missing from the FAT", [](KfsVerify& t) { t.rows_.pop_back(); }, {2, 0, -1, A::NotInFat}},
      {"past the directory",
       [](KfsVerify& t) {
         t.rows_.push_back({"gone.dat", 2, 7, 1, 0});
       },
       {2, -1, 5, A::FatOnly}},
      {"not ASCII",
       [](KfsVerify& t) {
         t.archives_["zdata_02.big"][0].Name = "b\xE9.dat";
         t.rows_[4].Name = "b\xE9.dat";
       },
       {2, 0, -1, A::None}},
      {"archive missing",
       [](KfsVerify& t) {
         t.rows_.push_back({"lost.dat", 0, 0, 1, 0});
       },
       {-1, -1, -1, A::None}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : std::filesystem::directory_iterator(root_.Path()))
      std::filesystem::remove(entry.path());
    Reset();
    c.Change(*this);
    WriteGame();
    const TVerifyResult result = Verify();
    // Each case must give exactly one problem for its subject to be the one checked.
    ASSERT_EQ(result.Problems.size(), 1u) << Lines(result).at(1);
    const TVerifySubject& got = result.Problems[0].Subject;
    EXPECT_EQ(got.Archive, c.Subject.Archive);
    EXPECT_EQ(got.Index, c.Subject.Index);
    EXPECT_EQ(got.FatEntry, c.Subject.FatEntry);
    EXPECT_EQ(got.Agreement, c.Subject.Agreement);
  }
}

// With List, the archives in the FAT's order with their entries as stored,
// and the table itself; a lone archive lists itself.
TEST_F(KfsVerify, ListingHoldsEveryArchiveEntryAndTheTable) {
  WriteGame();
  TVerifyOptions options;
  options.List = true;
  const TVerifyResult result =
      VerifyFileSystem(Root(), "fifa.fat", game_, parser_.Configuration.Games, options);
  // One listing per archive number of the FAT, in its order, including zdata_00 that never opened.
  ASSERT_EQ(result.Listing.size(), 3u);
  EXPECT_EQ(result.Listing[0].Name, "zdata_00.big");
  EXPECT_FALSE(result.Listing[0].Opened);
  ASSERT_TRUE(result.Listing[1].Opened);
  const std::vector<TListedEntry>& one = result.Listing[1].Entries;
  ASSERT_EQ(one.size(), 4u);
  EXPECT_EQ(one[1].Name, "packed.dat");
  EXPECT_EQ(one[1].StoredSize, static_cast<int64_t>(packed_.size()));
  // StoredSize counts the compressed bytes in the archive; Size is the 1000 the compression header
  // declares.
  EXPECT_EQ(one[1].Size, 1000);
  EXPECT_TRUE(one[1].Compressed);
  EXPECT_EQ(one[0].Size, 10);
  EXPECT_FALSE(one[0].Compressed);
  // The listing shows what the archive holds, not what a rule makes of it.
  EXPECT_EQ(one[2].Size, 10);
  EXPECT_EQ(result.Listing[2].Entries.size(), 1u);
  EXPECT_FALSE(result.Listing[1].WholeCompressed);
  // FatTable holds the rows as the table stores them, one per row written.
  EXPECT_EQ(result.FatTable.size(), rows_.size());
  // The same check without List leaves Listing empty.
  EXPECT_EQ(Verify().Listing.size(), 0u);

  const TVerifyResult lone = VerifyArchive(root_.File("zdata_01.big"), options);
  ASSERT_EQ(lone.Listing.size(), 1u);
  EXPECT_EQ(lone.Listing[0].Name, "zdata_01.big");
  ASSERT_EQ(lone.Listing[0].Entries.size(), 4u);
  EXPECT_EQ(lone.Listing[0].Entries[1].Size, 1000);
  // A lone archive has no FAT, so FatTable stays empty even with List.
  EXPECT_TRUE(lone.FatTable.empty());
}

// A FAT that -fix made with the game type of the other width is named as
// such once, not entry by entry.
TEST_F(KfsVerify, AFatMadeForAnotherGameTypeIsNamedAsSuch) {
  struct TCase {
    uint32_t EntrySize;
    uint32_t KeyWidth;
    std::string Line;
  };
  const std::vector<TCase> cases = {
      {20, 12,
       "fifa.fat: holds 32-bit keys in 20-byte entries, keys made for fifa08demo; the game type "
       "fifa10 uses 64-bit keys in 20-byte entries; if the game is fifa10, run -fix "
       "-gametype=fifa10; otherwise check it with the -gametype of the game it is"},
      {12, 12, ""},  // names both widths: checked below
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.EntrySize);
    // Reset leaves entrySize_ and keyWidth_ alone, so each case sets both itself.
    Reset();
    entrySize_ = c.EntrySize;
    keyWidth_ = c.KeyWidth;
    WriteGame();
    const std::vector<std::string> lines = Lines(Verify());
    // Exactly one line for the whole table, not one per entry whose key differs.
    ASSERT_EQ(lines.size(), 1u) << lines.at(1);
    if (!c.Line.empty()) {
      EXPECT_EQ(lines[0], c.Line);
    } else {
      EXPECT_TRUE(
          lines[0].starts_with("fifa.fat: holds 32-bit keys in 12-byte entries, the form "
                               "of a table for fifa08demo; the game type fifa10 uses "
                               "64-bit keys in 20-byte entries; check it with the "
                               "-gametype of the game it is; -fix keeps"))
          << lines[0];
    }
  }
  // Checked as the game it was made for, the same table is clean.
  parser_.GameType = "fifa08demo";
  // Switching the checked game type to the one the table was made for.
  game_ = parser_.GetCurrentGame();
  rows_[2].Size = 75920;  // fifa08demo's rule for m228__*.o
  // keyWidth_ is still 12 from the loop's last case, so this writes the same 12-byte table as that
  // case, now with fifa08demo's size rule.
  entrySize_ = 12;
  WriteGame();
  EXPECT_EQ(Lines(Verify()), std::vector<std::string>{});
}

// "xaB" and "xb!" share their 32-bit key: (h + 'a') * 33 + 'B' equals
// (h + 'b') * 33 + '!'.
TEST_F(KfsVerify, TwoNamesOfOneKeyAreReportedWithBothNames) {
  // Holds the collision as a precondition, so a changed key function fails here rather than as an
  // unexplained missing line.
  ASSERT_EQ(FatFileKey("xaB", 12), FatFileKey("xb!", 12));
  parser_.GameType = "fifa08demo";
  game_ = parser_.GetCurrentGame();
  archives_.clear();
  archives_["zdata_01.big"] = {{"xaB", Bytes(4, 1)}, {"xb!", Bytes(6, 2)}};
  rows_ = {{"xaB", 1, 0, 4, 0}, {"xb!", 1, 1, 6, 0}};
  entrySize_ = 12;
  WriteGame();
  char key[16];
  // The key appears in the line as uppercase hex without leading zeros, which is what %X prints.
  std::snprintf(key, sizeof key, "%X", static_cast<unsigned>(FatFileKey("xaB", 12)));
  EXPECT_EQ(Lines(Verify()),
            std::vector<std::string>{"zdata_01.big: xb!: has the key " + std::string(key) +
                                     " of xaB in zdata_01.big; the game finds only one of them; "
                                     "rename one of them"});
}

TEST_F(KfsVerify, DirectoriesThatOverlapOrRunPastTheirFile) {
  // Only zdata_01 remains, so every line comes from its directory or FAT rows.
  archives_.erase("zdata_02.big");
  rows_.pop_back();
  WriteGame();
  Bytes big = test::ReadFileBytes(root_.File("zdata_01.big"));
  const std::vector<TFixtureEntry> dir = test::ReadBigDirectory(big);
  // Directory entries: 16 + (9 + name) each; the offset of entry k.
  size_t at = 16;
  std::vector<size_t> offsetAt;
  for (const TFixtureEntry& e : dir) {
    // offsetAt holds where each entry's offset field starts; after the loop at is the end of the
    // directory, the number the overlap message quotes.
    offsetAt.push_back(at);
    at += 9 + e.Name.size();
  }
  // packed.dat now starts 4 bytes into a.dat's data.
  PutU32be(big, offsetAt[1], dir[0].Offset + 4);  // packed.dat inside a.dat
  // Offset 20 lies inside the 16-byte head plus directory, which ends at at.
  PutU32be(big, offsetAt[2], 20);                 // m228__12.o inside the directory
  // The size field follows the 4-byte offset field; 100000 runs past the end of the file.
  PutU32be(big, offsetAt[3] + 4, 100000);         // img.fsh past the end
  WriteFileBytes(root_.File("zdata_01.big"), big);
  // The .bh is rebuilt from the damaged archive so it agrees and adds no lines of its own.
  WriteFileBytes(root_.File("zdata_01.bh"), HeaderBytes(big));
  const std::vector<std::string> lines = Lines(Verify());
  const std::string fileSize = std::to_string(big.size());
  const std::vector<std::string> expected = {
      "zdata_01.big: m228__12.o: its data at 20 overlaps the directory (which ends at " +
          std::to_string(at) + "); restore the archive from a copy",
      "zdata_01.big: img.fsh: its data (100000 bytes at " + std::to_string(dir[3].Offset) +
          ") runs past the end of the file (" + fileSize +
          " bytes); restore the archive from a "
          "copy",
      "zdata_01.big: packed.dat: its data overlaps that of a.dat; replace one of them (-r) or "
      "restore the archive from a copy"};
  // The moved entries also change what the FAT should hold (packed.dat
  // now starts inside a.dat's data); the directory's own lines come first.
  ASSERT_GE(lines.size(), expected.size());
  // Only the first three lines are fixed, in the order the checker reports directory problems.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), expected);
}

// One entry whose data covers the next two: both are reported against it.
TEST_F(KfsVerify, AnEntryCoveringSeveralOthersOverlapsEachOfThem) {
  archives_.erase("zdata_02.big");
  rows_.pop_back();
  WriteGame();
  Bytes big = test::ReadFileBytes(GameFile("zdata_01.big"));
  const std::vector<TFixtureEntry> dir = test::ReadBigDirectory(big);
  // a.dat is the first entry, so its size field sits right after its offset field at 16.
  const size_t sizeOfFirst = 16 + 4;                              // the size field of a.dat
  // The size is chosen so a.dat's data ends one byte into m228__12.o: a.dat's offset plus this
  // size equals m228__12.o's offset + 1, covering packed.dat on the way.
  PutU32be(big, sizeOfFirst, dir[2].Offset + 1 - dir[0].Offset);  // reaches into m228__12.o
  WriteFileBytes(GameFile("zdata_01.big"), big);
  WriteFileBytes(GameFile("zdata_01.bh"), HeaderBytes(big));
  const std::vector<std::string> lines = Lines(Verify());
  for (const char* name : {"packed.dat", "m228__12.o"}) {
    const std::string line = std::string("zdata_01.big: ") + name +
                             ": its data overlaps that of a.dat; replace one of them (-r) or "
                             "restore the archive from a copy";
    // The overlap lines can be anywhere, because the moved sizes also produce FAT lines.
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

TEST_F(KfsVerify, FullDecodesEveryCompressedEntryAndParsesEveryImage) {
  Bytes broken = packed_;
  // The damaged copy still starts like packed_, so it is still seen as compressed.
  broken[2] = 0x7F;  // declares far more than its codes make
  archives_["zdata_02.big"] = {{"b.dat", Bytes(5, 3)},
                               {"bad.dat", broken},
                               {"bad.fsh", Bytes{'S', 'H', 'P', 'X', 0, 0, 0, 0}}};
  // This row records the size the damaged data declares, so without Full the FAT agrees with it
  // and no line appears.
  rows_.push_back({"bad.dat", 2, 1, 0x7F03E8, 1});
  rows_.push_back({"bad.fsh", 2, 2, 8, 0});
  WriteGame();
  // Without Full nothing is decoded or parsed, so the bad data goes unreported.
  EXPECT_EQ(Lines(Verify(false)), std::vector<std::string>{});
  // A header file one byte short: the structure is checked beside the
  // decoding, and its problems still come first.
  const Bytes header = test::ReadFileBytes(GameFile("zdata_02.bh"));
  // One byte short of 16 + 8 * 3 = 40 gives the 39 bytes expected below.
  WriteFileBytes(GameFile("zdata_02.bh"), Bytes(header.begin(), header.end() - 1));
  // A single thread gives the reference report that the three-thread run must equal.
  const std::vector<std::string> one = Lines(Verify(true, 1));
  ASSERT_EQ(one.size(), 3u);
  // Header-file problems come before the decoding problems of the same archive.
  EXPECT_TRUE(one[0].starts_with("zdata_02.bh: holds 39 bytes")) << one[0];
  EXPECT_TRUE(
      one[1].starts_with("zdata_02.big: bad.dat: its compressed data does not decode "
                         "(Corrupt compressed data"))
      << one[1];
  EXPECT_EQ(one[2],
            "zdata_02.big: bad.fsh: the FSH image does not parse (Not a FSH file); replace it "
            "with a good image (-r)");
  // The same report for any number of threads.
  EXPECT_EQ(Lines(Verify(true, 3)), one);
}

TEST_F(KfsVerify, APendingJournalIsReportedAndLeftAlone) {
  WriteGame();
  {
    // The block destroys the journal object before the check runs; the file it flushed stays on
    // disk.
    TJournal journal(root_.File("fifa.fat.kfsjournal"));
    journal.NoteChange(root_.File("fifa.fat"));
    journal.Flush();
  }
  const TVerifyResult result = Verify();
  const std::vector<std::string> lines = Lines(result);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("fifa.fat.kfsjournal: a stopped run (started ")) << lines[0];
  // The line ends with the command to run, naming the game's folder.
  EXPECT_TRUE(lines[0].ends_with(") left its changes half made; run -recover " + Root()))
      << lines[0];
  EXPECT_EQ(result.Journals, 1);
  // The journal is still there after the check.
  EXPECT_TRUE(std::filesystem::exists(root_.File("fifa.fat.kfsjournal")));
}

// Nothing in the game's folder changes: bytes, times, attributes, names.
TEST_F(KfsVerify, ChangesNothingInTheGame) {
  // One wrong size plus the junk journal below give the two problems expected.
  rows_[0].Size = 1;
  WriteGame();
  WriteFileBytes(root_.File("fifa.fat.kfsjournal"), Bytes{'j', 'u', 'n', 'k'});
  // A read-only archive must still be checked in full.
  std::filesystem::permissions(root_.File("zdata_01.big"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  using TState = std::tuple<Bytes, std::filesystem::file_time_type, std::filesystem::perms>;
  auto snapshot = [this] {
    std::map<std::string, TState> files;
    for (const auto& e : std::filesystem::directory_iterator(root_.Path()))
      files[e.path().filename().string()] = {test::ReadFileBytes(e.path().string()),
                                             std::filesystem::last_write_time(e.path()),
                                             std::filesystem::status(e.path()).permissions()};
    return files;
  };
  // Times older than the run, so that a write would show.
  for (const auto& e : std::filesystem::directory_iterator(root_.Path()))
    std::filesystem::last_write_time(
        e.path(), std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  // Bytes, write times and permissions of every file, taken after the times were moved a day back
  // so any write would change one.
  const auto before = snapshot();
  EXPECT_EQ(Verify(true).Problems.size(), 2u);
  EXPECT_TRUE(before == snapshot());
  // Gives the archive back the write permission taken away above.
  std::filesystem::permissions(root_.File("zdata_01.big"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
}

TEST_F(KfsVerify, OneArchiveWithTheHeaderFileBesideIt) {
  WriteGame();
  TVerifyOptions options;
  options.Full = true;
  // The lone check reads the .bh beside the archive and decodes its one compressed entry.
  const TVerifyResult clean = VerifyArchive(root_.File("zdata_01.big"), options);
  EXPECT_EQ(Lines(clean), std::vector<std::string>{});
  EXPECT_EQ(clean.Entries, 4);
  EXPECT_EQ(clean.HeaderFiles, 1);
  EXPECT_EQ(clean.Decoded, 1);
  // An empty header beside the four-entry archive: 16 bytes against 16 + 8 * 4 = 48.
  WriteFileBytes(root_.File("zdata_01.bh"), EmptyHeader());
  EXPECT_EQ(Lines(VerifyArchive(root_.File("zdata_01.big"), options)),
            std::vector<std::string>{"zdata_01.bh: holds 16 bytes, the directory of zdata_01.big "
                                     "(4 entries) makes 48; run -fix"});
  // Three bytes that cannot open as an archive give one "does not open" line.
  WriteFileBytes(root_.File("x.big"), Bytes{'B', 'I', 'G'});
  const std::vector<std::string> refused = Lines(VerifyArchive(root_.File("x.big"), options));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("x.big: does not open: ")) << refused[0];
}

}  // namespace
}  // namespace kelofs
