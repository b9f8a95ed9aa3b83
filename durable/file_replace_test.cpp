#include "durable/file_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "durable/transaction.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/run_lock.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::TScratchDir;
using test::WriteFileBytes;

Bytes B(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

size_t EntriesIn(const TScratchDir& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    ++n;
  return n;
}

// A file replaced whole, once or twice, with or without a journal: the new
// content is in place at once; a commit leaves nothing else, a rollback the
// file as it was (or no file, when the run made it).
TEST(FileReplace, ReplacedWholeThenCommittedOrRolledBack) {
  struct TCase {
    const char* Label;
    bool Existed;
    int Times;
    bool Rollback;
  };
  const TCase cases[] = {
      {"existing, committed", true, 1, false},  {"existing, rolled back", true, 1, true},
      {"new, rolled back", false, 1, true},     {"twice, rolled back", true, 2, true},
      {"twice, committed", true, 2, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TScratchDir dir;
    const std::string target = dir.File("a.bh");
    if (c.Existed) WriteFileBytes(target, B("old"));
    const std::string journalName = dir.File("a.big.kfsjournal");
    {
      TJournal journal(journalName);
      for (int n = 1; n <= c.Times; ++n)
        ReplaceContentInRun(&journal, target, B("new " + std::to_string(n)));
      EXPECT_EQ(ReadFileBytes(target), B("new " + std::to_string(c.Times)));
      if (!c.Rollback) journal.Commit();
    }
    if (c.Rollback) RecoverJournal(journalName);
    if (c.Rollback && !c.Existed) {
      EXPECT_FALSE(FileExists(target));
    } else {
      EXPECT_EQ(ReadFileBytes(target), B(c.Rollback ? "old" : "new " + std::to_string(c.Times)));
    }
    // Nothing but the file itself is left.
    EXPECT_EQ(EntriesIn(dir), c.Rollback && !c.Existed ? 0u : 1u);
  }
}

// Files replaced with others keep their old content until the journal puts
// them in place together; a second replacement of a pending file takes the
// first one's place. A rollback leaves every file as it was, whether the
// batch was put in place or not; a commit leaves the new files alone.
TEST(FileReplace, ReplacedWithOthersAllTakeTheirPlacesTogether) {
  struct TCase {
    const char* Label;
    bool Finish;    // FinishReplacements before the end
    bool Rollback;  // else committed
  };
  const TCase cases[] = {
      {"finished, committed", true, false},
      {"committed without finishing", false, false},
      {"finished, rolled back", true, true},
      {"rolled back before finishing", false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TScratchDir dir;
    const std::string table = dir.File("fifa.fat");
    const std::string header = dir.File("zdata_00.bh");
    const std::string created = dir.File("zdata_01.bh");
    WriteFileBytes(table, B("old table"));
    WriteFileBytes(header, B("old header"));
    const std::string journalName = dir.File("fifa.fat.kfsjournal");
    {
      TJournal journal(journalName);
      ReplaceContentInRun(&journal, table, B("first table"), TReplaceWhen::WithOthers);
      ReplaceContentInRun(&journal, header, B("new header"), TReplaceWhen::WithOthers);
      ReplaceContentInRun(&journal, created, B("made"), TReplaceWhen::WithOthers);
      ReplaceContentInRun(&journal, table, B("new table"), TReplaceWhen::WithOthers);
      EXPECT_EQ(ReadFileBytes(table), B("old table"));
      EXPECT_EQ(ReadFileBytes(header), B("old header"));
      EXPECT_FALSE(FileExists(created));
      EXPECT_FALSE(journal.ChangesGame());
      if (c.Finish) {
        journal.FinishReplacements();
        EXPECT_EQ(ReadFileBytes(table), B("new table"));
        EXPECT_EQ(ReadFileBytes(header), B("new header"));
        EXPECT_EQ(ReadFileBytes(created), B("made"));
        EXPECT_TRUE(journal.ChangesGame());
      }
      if (!c.Rollback) journal.Commit();
    }
    if (c.Rollback) RecoverJournal(journalName);
    EXPECT_EQ(ReadFileBytes(table), B(c.Rollback ? "old table" : "new table"));
    EXPECT_EQ(ReadFileBytes(header), B(c.Rollback ? "old header" : "new header"));
    EXPECT_EQ(FileExists(created), !c.Rollback);
    // No temporary, backup or journal is left.
    EXPECT_EQ(EntriesIn(dir), c.Rollback ? 2u : 3u);
  }
}

// A file pending in a batch is put in place before the journal acts on it
// otherwise: a file replaced with others, then at once, ends as the last.
TEST(FileReplace, APendingFileIsInPlaceBeforeItIsReplacedAtOnce) {
  TScratchDir dir;
  const std::string target = dir.File("a.big");
  WriteFileBytes(target, B("old"));
  const std::string journalName = dir.File("a.big.kfsjournal");
  {
    TJournal journal(journalName);
    ReplaceContentInRun(&journal, target, B("pending"), TReplaceWhen::WithOthers);
    ReplaceContentInRun(&journal, target, B("at once"));
    EXPECT_EQ(ReadFileBytes(target), B("at once"));
  }
  RecoverJournal(journalName);
  EXPECT_EQ(ReadFileBytes(target), B("old"));
  EXPECT_EQ(EntriesIn(dir), 1u);
}

TEST(FileReplace, WithoutAJournalTheFileIsStillReplacedInOneStep) {
  TScratchDir dir;
  const std::string target = dir.File("fifa.fat");
  WriteFileBytes(target, B("old"));
  ReplaceContentInRun(nullptr, target, B("new"));
  EXPECT_EQ(ReadFileBytes(target), B("new"));
  EXPECT_EQ(EntriesIn(dir), 1u);
}

// The scan finds the journals of a file system and of the archives beside
// it, and the lock files of runs stopped before they wrote anything.
TEST(RecoveryScan, EveryStoppedRunBesideTheGameIsFinished) {
  TScratchDir dir;
  const std::string folder = dir.File("");
  const std::string archive = dir.File("zdata_01.big");
  const std::string created = dir.File("zdata_05.big");
  WriteFileBytes(archive, B("changed"));
  WriteFileBytes(dir.File("zdata_02.big.kfslock"), {});
  WriteFileBytes(dir.File("notes.kfsjournal.txt"), B("not a journal"));
  {
    TJournal fs(dir.File("fifa.fat.kfsjournal"));
    fs.KeepBackup(created);
    WriteFileBytes(created, B("made by the run"));
    TJournal one(dir.File("zdata_01.big.kfsjournal"));
    TFileStream file(archive, TFileMode::OpenReadWrite);
    one.SaveRanges(archive, file, {{0, 7}});
  }
  WriteFileBytes(archive, B("CHANGED"));
  std::vector<std::string> warnings;
  const auto report = [&warnings](const std::string& w) { warnings.push_back(w); };
  EXPECT_EQ(RecoverJournalsIn(folder, report), 2);
  EXPECT_EQ(ReadFileBytes(archive), B("changed"));
  EXPECT_FALSE(FileExists(created));
  // The archive is named by its file, the file system by its folder.
  ASSERT_EQ(warnings.size(), 2u);
  std::string shownFolder = folder;
  while (shownFolder.back() == '/' || shownFolder.back() == '\\')
    shownFolder.pop_back();
  for (const std::string& shown : {archive, shownFolder})
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [&](const std::string& w) {
                              return w.find(" on " + shown + " was interrupted") !=
                                     std::string::npos;
                            }),
              1)
        << shown;
  // Without locks the stale one stays; with them it goes.
  EXPECT_TRUE(FileExists(dir.File("zdata_02.big.kfslock")));
  EXPECT_EQ(RecoverJournalsIn(folder, report, true), 0);
  EXPECT_FALSE(FileExists(dir.File("zdata_02.big.kfslock")));
  EXPECT_TRUE(FileExists(dir.File("notes.kfsjournal.txt")));

  // A journal whose run still holds its lock is that run's business.
  WriteFileBytes(dir.File("zdata_03.big.kfsjournal"), B("KFSJ"));
  {
    auto held = TRunLock::TryAcquire(dir.File("zdata_03.big.kfslock"));
    ASSERT_NE(held, nullptr);
    EXPECT_THROW(RecoverJournalsIn(folder, report), TError);
  }
  // The process's own transaction is left to it.
  TTransaction own(dir.File("zdata_03.big"), "own", report);
  own.Journal().NoteChange(dir.File("zdata_03.big"));
  ASSERT_TRUE(FileExists(dir.File("zdata_03.big.kfsjournal")));
  EXPECT_EQ(RecoverJournalsIn(folder, report), 0);
  EXPECT_TRUE(FileExists(dir.File("zdata_03.big.kfsjournal")));
}

}  // namespace
}  // namespace kelofs
