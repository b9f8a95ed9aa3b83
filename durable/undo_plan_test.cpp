#include "durable/undo_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "durable/file_replace.h"
#include "durable/transaction.h"
#include "durable/undo_apply.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::RandomBytes;
using test::ReadFileBytes;
using test::TScratchDir;
using test::WriteFileBytes;

Bytes B(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

TUndoKeeping Keeping(const std::string& what) {
  TUndoKeeping keeping;
  keeping.Active = true;
  keeping.Keep = 10;
  keeping.What = what;
  return keeping;
}

// A run that writes bytes at offset of file in place (and then sets its
// size, unless size is negative), journaled, committed with its record.
void InPlaceRun(const std::string& file, int64_t offset, const Bytes& bytes, int64_t size,
                const std::string& what) {
  TTransaction transaction(file, "a.big", nullptr);
  transaction.KeepUndo(Keeping(what));
  {
    TFileStream stream(file, TFileMode::OpenReadWrite);
    std::vector<TByteRange> ranges = {{offset, static_cast<int64_t>(bytes.size())}};
    if (size >= 0 && size < stream.Size()) ranges.push_back({size, stream.Size() - size});
    transaction.Journal().SaveRanges(file, stream, ranges);
    stream.Seek(offset);
    stream.Write(bytes);
    if (size >= 0) stream.SetSize(size);
    transaction.Journal().NoteFinalState(file, &stream);
    stream.Flush();
  }
  transaction.Commit();
}

// Three runs on one archive: a patch, a patch that grows it, a cut.
void ThreeRuns(const std::string& file) {
  InPlaceRun(file, 10, Bytes(20, 'a'), -1, "run 1");
  InPlaceRun(file, 90, Bytes(30, 'b'), -1, "run 2");
  InPlaceRun(file, 0, Bytes(5, 'c'), 50, "run 3");
}

TEST(UndoPlan, InPlaceRunsUndoneTogetherBringBackEveryByte) {
  TScratchDir dir;
  const std::string file = dir.File("a.big");
  const Bytes original = RandomBytes(100, 7);
  WriteFileBytes(file, original);
  ThreeRuns(file);
  ASSERT_EQ(ReadFileBytes(file).size(), 50u);
  const TUndoPlan plan = PlanUndo(file, 3);
  ASSERT_EQ(plan.Refusal, "");
  const std::vector<std::string> lines = DescribeUndoPlan(plan);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].substr(0, 18), "Undo record 3 of 2");
  EXPECT_EQ(lines[0].substr(lines[0].size() - 9), " (run 3):");
  // The cut took 70 bytes; the first 5 were overwritten.
  EXPECT_EQ(lines[1],
            "  a.big: 2 ranges of old bytes (75 bytes) written back in place, 120 bytes long");
  EXPECT_EQ(lines[3],
            "  a.big: 1 range of old bytes (10 bytes) written back in place, 100 bytes long");
  EXPECT_EQ(lines[5],
            "  a.big: 1 range of old bytes (20 bytes) written back in place, 100 bytes long");
  int undone = 0;
  ApplyUndo(plan, "a.big", nullptr, [&undone](const TUndoRecordPlan&) { ++undone; });
  EXPECT_EQ(undone, 3);
  EXPECT_EQ(ReadFileBytes(file), original);
  EXPECT_FALSE(DirectoryExists(UndoFolderName(file)));
  EXPECT_FALSE(FileExists(JournalFileName(file)));
}

// A byte changed after the runs refuses every undo that would overwrite
// it, counted through the undos planned before: the byte at 15 was written
// by run 1 alone, so undoing run 2 passes and undoing both does not.
TEST(UndoPlan, AFileChangedSinceARunRefusesItsUndo) {
  struct TCase {
    int64_t Offset;
    int Count;
    const char* Refused;  // the record refused, or nothing
  };
  const TCase cases[] = {
      {95, 1, "Undo record 2 of "},
      {15, 1, nullptr},
      {15, 2, "Undo record 1 of "},
      {60, 2, nullptr},  // written by neither run
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + " " + std::to_string(c.Count));
    TScratchDir dir;
    const std::string file = dir.File("a.big");
    WriteFileBytes(file, RandomBytes(100, 7));
    InPlaceRun(file, 10, Bytes(20, 'a'), -1, "run 1");
    InPlaceRun(file, 90, Bytes(30, 'b'), -1, "run 2");
    Bytes now = ReadFileBytes(file);
    now[static_cast<size_t>(c.Offset)] ^= 1;
    WriteFileBytes(file, now);
    const TUndoPlan plan = PlanUndo(file, c.Count);
    if (!c.Refused) {
      EXPECT_EQ(plan.Refusal, "");
      continue;
    }
    EXPECT_EQ(plan.Refusal.rfind(c.Refused, 0), 0u) << plan.Refusal;
    EXPECT_NE(plan.Refusal.find("a.big was changed after that run left it"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(file), now);
  }
}

TEST(UndoPlan, FilesReplacedWholeComeBackAndFilesMadeGo) {
  TScratchDir dir;
  const std::string anchor = dir.File("fifa.fat");
  const std::string header = dir.File("zdata_01.bh");
  WriteFileBytes(anchor, B("old table"));
  {
    TTransaction transaction(anchor, "game", nullptr);
    transaction.KeepUndo(Keeping("-fix game"));
    ReplaceContentInRun(&transaction.Journal(), anchor, B("new table, longer"));
    ReplaceContentInRun(&transaction.Journal(), header, B("header"));
    transaction.Commit();
  }
  TUndoPlan plan = PlanUndo(anchor, 1);
  ASSERT_EQ(plan.Refusal, "");
  const std::vector<std::string> lines = DescribeUndoPlan(plan);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "  fifa.fat: its old content restored from the record (9 bytes)");
  EXPECT_EQ(lines[2], "  zdata_01.bh: deleted (the run created it)");
  // Changed between the plan and its undo: refused under the lock, unchanged.
  WriteFileBytes(header, B("HEADER"));
  EXPECT_THROW(ApplyUndo(plan, "game", nullptr, nullptr), TError);
  EXPECT_EQ(ReadFileBytes(header), B("HEADER"));
  EXPECT_EQ(ReadFileBytes(anchor), B("new table, longer"));
  WriteFileBytes(header, B("header"));
  ApplyUndo(PlanUndo(anchor, 1), "game", nullptr, nullptr);
  EXPECT_EQ(ReadFileBytes(anchor), B("old table"));
  EXPECT_FALSE(FileExists(header));
  EXPECT_FALSE(DirectoryExists(UndoFolderName(anchor)));
}

}  // namespace
}  // namespace kelofs
