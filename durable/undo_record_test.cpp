/*
 * Checks the undo records against their on-disk layout, each test in its own scratch folder. The
 * first keeps a run's journal and backups, then checks that they were moved into the record
 * folder, that the description matches one built field by field, and that recovery ignores the
 * kept journal. The second builds record 3 by hand, damages it in several ways and checks the
 * state and problem text read back. The third keeps four records plus a torn fifth and checks, for
 * each keep value, what pruning leaves, the bytes it reports and the spare journal.
 */
#include "durable/undo_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "durable/journal.h"
#include "durable/transaction.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::TByteBuilder;
using test::TScratchDir;
using test::WriteFileBytes;

Bytes B(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Mirrors one kept-file entry of the description; Size is 64 bits so that Description can write it
// as two u32 halves.
struct TKept {
  std::string Name;
  std::string Of;
  uint64_t Size;
};

// A description spelled out field by field, as the layout gives it.
Bytes Description(const std::string& date, const std::string& what, const std::string& folder,
                  const std::vector<std::string>& changed, const std::vector<TKept>& kept) {
  TByteBuilder out;
  // The layout's text form: a u32 little-endian length, then the bytes with no terminator.
  auto text = [&out](const std::string& s) { out.U32le(static_cast<uint32_t>(s.size())).Text(s); };
  out.Text("KFSU").U32le(1);
  text(date);
  text(what);
  text(folder);
  out.U32le(static_cast<uint32_t>(changed.size()));
  for (const std::string& name : changed)
    text(name);
  out.U32le(static_cast<uint32_t>(kept.size()));
  for (const TKept& k : kept) {
    text(k.Name);
    text(k.Of);
    // Low half first, so the u64 size comes out little-endian as the layout asks.
    out.U32le(static_cast<uint32_t>(k.Size)).U32le(static_cast<uint32_t>(k.Size >> 32));
  }
  Bytes bytes = out.Get();
  // The check covers every byte written so far and is appended little-endian, last in the
  // description.
  const uint32_t check = JournalPieceCheck(bytes);
  for (int i = 0; i < 4; ++i)
    bytes.push_back(static_cast<uint8_t>(check >> (8 * i)));
  return bytes;
}

// The scratch folder with a trailing separator, the form the description's folder field and the
// recovery calls use.
std::string Folder(const TScratchDir& dir) {
  return dir.Path().string() + static_cast<char>(std::filesystem::path::preferred_separator);
}

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    ++n;
  return n;
}

TEST(UndoRecord, KeepsTheJournalAndBackupsByRenamingAndDescribesTheRun) {
  TScratchDir dir;
  const std::string anchor = dir.File("fifa.fat");
  WriteFileBytes(anchor + ".kfsjournal", B("journal bytes"));
  WriteFileBytes(dir.File("fifa.fat.kfsold"), B("old table"));
  WriteFileBytes(dir.File("zdata_01.big.kfsold"), B("old archive!"));
  // gone.bh.kfsold is never written, and the expected description below lists only the two backups
  // that exist, so a missing backup is passed over rather than failing the keep.
  KeepUndoRecord(
      anchor, anchor + ".kfsjournal",
      {dir.File("fifa.fat.kfsold"), dir.File("zdata_01.big.kfsold"), dir.File("gone.bh.kfsold")},
      {dir.File("fifa.fat"), dir.File("zdata_01.big")}, "-fix game");
  // Moved, not copied: nothing of the run is left beside the game.
  EXPECT_FALSE(FileExists(anchor + ".kfsjournal"));
  EXPECT_FALSE(FileExists(dir.File("fifa.fat.kfsold")));
  const std::string folder = UndoFolderName(anchor);
  // A backup's name in the record is the game file's name after the "0001-" prefix, without
  // ".kfsold".
  EXPECT_EQ(ReadFileBytes(folder + "/0001-zdata_01.big"), B("old archive!"));
  EXPECT_EQ(ReadFileBytes(folder + "/0001.journal"), B("journal bytes"));
  // The description as the layout spells it; the date is the run's own.
  const Bytes written = ReadFileBytes(UndoDescriptionName(folder, 1));
  ASSERT_GT(written.size(), 31u);
  // The date starts after "KFSU" (4), the version (4) and its length (4), so at byte 12, and
  // "YYYY-MM-DD HH:MM:SS" is 19 bytes, ending at 31.
  const std::string date(written.begin() + 12, written.begin() + 31);
  // Sizes 9, 12 and 13 are the lengths of "old table", "old archive!" and "journal bytes".
  EXPECT_EQ(written, Description(date, "-fix game", Folder(dir), {"fifa.fat", "zdata_01.big"},
                                 {{"0001-fifa.fat", "fifa.fat", 9},
                                  {"0001-zdata_01.big", "zdata_01.big", 12},
                                  {"0001.journal", "", 13}}));
  const std::vector<TUndoRecord> records = ListUndoRecords(anchor);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].State, TUndoRecordState::Complete) << records[0].Problem;
  EXPECT_EQ(records[0].What, "-fix game");
  // Bytes counts every file of the record now on disk, the description itself among them.
  EXPECT_EQ(records[0].Bytes, 9 + 12 + 13 + static_cast<int64_t>(written.size()));
  EXPECT_EQ(records[0].BackupOf("zdata_01.big"), folder + kPathDelimiter + "0001-zdata_01.big");
  // No recovery takes the kept journal for a stopped run's, from the game's
  // folder or from the record's.
  EXPECT_TRUE(AnchorsIn(Folder(dir), true).empty());
  EXPECT_EQ(RecoverJournalsIn(Folder(dir), nullptr, true), 0);
  EXPECT_EQ(RecoverJournalsIn(folder + kPathDelimiter, nullptr, true), 0);
  // The recovery calls above left the record as it was.
  EXPECT_EQ(ListUndoRecords(anchor).front().State, TUndoRecordState::Complete);
  // The next record takes the next number.
  WriteFileBytes(anchor + ".kfsjournal", B("second"));
  KeepUndoRecord(anchor, anchor + ".kfsjournal", {}, {}, "s.txt");
  EXPECT_EQ(ListUndoRecords(anchor).front().Number, 2);
}

// What a record's files on disk say about it.
TEST(UndoRecord, ARecordIsCompleteOnlyWithItsDescriptionAndEveryFileItNames) {
  struct TCase {
    const char* Label;
    void (*Damage)(const std::string& folder);
    TUndoRecordState State;
    const char* Problem;
  };
  // Each case writes a whole record 3 (backup "old" of 3 bytes, journal "journal" of 7), then lets
  // Damage change it.
  const TCase cases[] = {
      {"whole", [](const std::string&) {}, TUndoRecordState::Complete, ""},
      {"no description", [](const std::string& f) { RemoveFile(f + "/0003.kfsrecord"); },
       TUndoRecordState::Unfinished, "it has no description"},
      {"description cut short",
       [](const std::string& f) {
         Bytes b = ReadFileBytes(f + "/0003.kfsrecord");
         // One byte short, the description cannot be read, so the record counts as unfinished
         // rather than damaged.
         b.pop_back();
         WriteFileBytes(f + "/0003.kfsrecord", b);
       },
       TUndoRecordState::Unfinished, "its description is incomplete"},
      {"backup missing", [](const std::string& f) { RemoveFile(f + "/0003-a.big"); },
       TUndoRecordState::Damaged, "0003-a.big is missing"},
      {"journal grown",
       [](const std::string& f) { WriteFileBytes(f + "/0003.journal", B("journal+")); },
       TUndoRecordState::Damaged, "0003.journal holds 8 bytes, the record kept 7"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TScratchDir dir;
    const std::string anchor = dir.File("a.big");
    const std::string folder = UndoFolderName(anchor);
    ForceDirectories(folder);
    WriteFileBytes(folder + "/0003.journal", B("journal"));
    WriteFileBytes(folder + "/0003-a.big", B("old"));
    WriteFileBytes(folder + "/0003.kfsrecord",
                   Description("2026-01-02 03:04:05", "-makeover a.big", Folder(dir), {"a.big"},
                               {{"0003-a.big", "a.big", 3}, {"0003.journal", "", 7}}));
    c.Damage(folder);
    const std::vector<TUndoRecord> records = ListUndoRecords(anchor);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Number, 3);
    EXPECT_EQ(records[0].State, c.State);
    EXPECT_NE(records[0].Problem.find(c.Problem), std::string::npos) << records[0].Problem;
    // An unfinished record has no readable description, so it carries no date to check.
    if (c.State != TUndoRecordState::Unfinished) {
      EXPECT_EQ(records[0].Date, "2026-01-02 03:04:05");
    }
  }
}

TEST(UndoRecord, PruningKeepsTheNewestCompleteRecordsAndDropsTheRest) {
  struct TCase {
    int Keep;
    std::vector<int> Left;  // newest first
    size_t Spare;           // bytes of the spare journal left, 0 for none
  };
  // Records 1 to 4 are complete, 5 was left unfinished. The newest complete
  // record pruned gives its journal to the next run as the spare.
  const TCase cases[] = {{1, {4}, 30}, {2, {4, 3}, 20}, {10, {4, 3, 2, 1}, 0}, {0, {}, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Keep);
    TScratchDir dir;
    const std::string anchor = dir.File("fifa.fat");
    for (int n = 1; n <= 4; ++n) {
      WriteFileBytes(anchor + ".kfsjournal", Bytes(static_cast<size_t>(10 * n), 'j'));
      KeepUndoRecord(anchor, anchor + ".kfsjournal", {}, {}, "run " + std::to_string(n));
    }
    const std::string folder = UndoFolderName(anchor);
    // A journal with no description: record 5 is unfinished and every prune removes it.
    WriteFileBytes(folder + "/0005.journal", B("torn"));
    // What a run keeping c.Keep records, its own among them, is told.
    const int64_t expected = UndoBytesPruned(anchor, c.Keep == 0 ? 0 : c.Keep + 1);
    EXPECT_EQ(PruneUndoRecords(anchor, c.Keep), expected);
    std::vector<int> left;
    for (const TUndoRecord& record : ListUndoRecords(anchor))
      left.push_back(record.Number);
    EXPECT_EQ(left, c.Left);
    EXPECT_EQ(DirectoryExists(folder), !c.Left.empty());
    const std::string spare = SpareJournalFileName(anchor);
    // A missing spare reads as empty, matching Bytes(0, 'j').
    EXPECT_EQ(FileExists(spare) ? ReadFileBytes(spare) : Bytes(), Bytes(c.Spare, 'j'));
    if (!c.Left.empty()) {
      // These runs kept no backups, so each record left holds just its journal and its
      // description.
      EXPECT_EQ(FilesIn(folder), 2 * c.Left.size());
    }
  }
}

}  // namespace
}  // namespace kelofs
