/*
 * Exercises TKFS::ProcessTasks, which sorts add, replace, add-or-replace, extract and delete tasks
 * into one group per archive: BigTasks for a mounted file system and MountedBigTasks for archives
 * mounted one by one. Each test uses the fixture to write archives and a FAT, mounts them, runs a
 * task list, and then checks the groups, each task's kind and the note and warning lines logged.
 * The cases cover where new files go when the last archive reaches 501 files, how tasks are
 * weighed against the FAT, wildcard expansion, a mask that does not parse, separately mounted
 * archives, and a last archive that is missing or out of range.
 */
#include <gtest/gtest.h>

#include "fs/kfs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "tests/unit/kfs_test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::TFatRow;
using test::TFixtureFile;
using test::WriteFileBytes;

class KfsGrouping : public test::KfsFixture {
 protected:
  // n files named <prefix><i> in archive big, with their FAT rows.
  void FillArchive(const std::string& name, uint8_t big, int n, const std::string& prefix,
                   std::vector<TFatRow>& rows) {
    // Each file holds the one byte i cut to 8 bits, so with 600 files file 300 holds 44; its FAT
    // row puts it in archive big at file index i.
    std::vector<TFixtureFile> files;
    for (int i = 0; i < n; ++i) {
      files.push_back({prefix + std::to_string(i), Bytes{static_cast<uint8_t>(i)}});
      rows.push_back({files.back().Name, big, static_cast<uint32_t>(i), 1, 0});
    }
    WriteBig(name, files);
  }
  // Each task becomes name and numeric kind, so a replace of old0 shows as "old0:0" in these
  // expectations.
  static std::vector<std::string> Names(const TTaskArray& group) {
    std::vector<std::string> names;
    for (const TTask& t : group)
      names.push_back(t.Name + ":" + std::to_string(t.Kind));
    return names;
  }
};

// Archive 7 holds 498 files, so three more bring it to 501 and the last two adds roll over to
// archive 8, keeping their order.
TEST_F(KfsGrouping, NewFilesFillTheLastArchiveUpTo501) {
  std::vector<TFatRow> rows;
  FillArchive("zdata_07.big", 7, 498, "f", rows);
  WriteFat(test::ZdataNames(10), rows);
  auto kfs = Mounted();
  TTaskArray tasks;
  for (int i = 0; i < 5; ++i)
    tasks.push_back(Task(tkAdd, "new" + std::to_string(i), "missing"));
  kfs->ProcessTasks(tasks);
  EXPECT_EQ(Names(kfs->BigTasks[7]), (std::vector<std::string>{"new0:10", "new1:10", "new2:10"}));
  EXPECT_EQ(Names(kfs->BigTasks[8]), (std::vector<std::string>{"new3:10", "new4:10"}));
  EXPECT_TRUE(Logged(lvNote, "Last big is #7"));
  EXPECT_TRUE(Logged(lvNote, "It is " + Root() + "zdata_07.big"));
  EXPECT_TRUE(Logged(lvNote, "It has 498 files"));
  // The external files do not exist: loading sets them aside.
  EXPECT_TRUE(Logged(lvNote, "Loading missing"));
  // The source "missing" does not exist, so each of the five adds logs one warning.
  EXPECT_EQ(CountLevel(lvWarning), 5u);
}

// An empty FAT starts new files at archive 1: n0 to n500 fill it to 501, and n501 and n502 open
// archive 2.
TEST_F(KfsGrouping, EmptyFatStartsAtArchiveOneAndRollsOverAfter501) {
  WriteFat(test::ZdataNames(4), {});
  auto kfs = Mounted();
  TTaskArray tasks;
  for (int i = 0; i < 503; ++i)
    tasks.push_back(Task(tkAdd, std::string("n") + std::to_string(i), "x"));
  // An add with its own archive number is not counted; an add-or-replace
  // that adds goes to the current last archive, uncounted.
  tasks.push_back(Task(tkAdd, "own", "x", 3));
  // This add-or-replace has no archive number and its name is not in the FAT, so it joins the
  // current last archive, 2, after n501 and n502.
  tasks.push_back(Task(tkAddOrReplace, "aor", "x"));
  kfs->ProcessTasks(tasks);
  EXPECT_EQ(kfs->BigTasks[1].size(), 501u);
  ASSERT_EQ(kfs->BigTasks[2].size(), 3u);
  EXPECT_EQ(kfs->BigTasks[2][0].Name, "n501");
  EXPECT_EQ(kfs->BigTasks[2][2].Name, "aor");
  EXPECT_TRUE(Logged(lvNote, "File 'aor' will be added in zdata_02.big"));
  ASSERT_EQ(kfs->BigTasks[3].size(), 1u);
  EXPECT_EQ(kfs->BigTasks[3][0].Name, "own");
  // No archive 0 is taken as the last one when the FAT has no rows.
  EXPECT_FALSE(Logged(lvNote, "Last big is #0"));
}

TEST_F(KfsGrouping, AFullArchiveGetsOneFileOnlyWhenTheFirstTaskIsAnAdd) {
  // Both runs start from archive 1 holding 600 files, already past 501.
  for (bool addFirst : {true, false}) {
    SCOPED_TRACE(addFirst);
    std::vector<TFatRow> rows;
    FillArchive("zdata_01.big", 1, 600, "f", rows);
    WriteFat(test::ZdataNames(3), rows);
    auto kfs = Mounted();
    TTaskArray tasks{Task(tkAdd, "a", "x"), Task(tkAdd, "b", "x")};
    // With the extract first, neither add lands in archive 1: a and b both go to archive 2; with
    // an add first, a goes to 1 and only b rolls over.
    if (!addFirst) tasks.insert(tasks.begin(), Task(tkExtract, "f0", ""));
    kfs->ProcessTasks(tasks);
    // Both branches expect one task in archive 1: the add a, or the extract of f0.
    EXPECT_EQ(kfs->BigTasks[1].size(), addFirst ? 1u : 1u /* the extract */);
    EXPECT_EQ(kfs->BigTasks[2].size(), addFirst ? 1u : 2u);
  }
}

// Archive 2 holds old0 to old2; of the nine tasks, the four that name gone or add the existing
// old1 fail.
TEST_F(KfsGrouping, KindsAgainstTheFat) {
  std::vector<TFatRow> rows;
  FillArchive("zdata_02.big", 2, 3, "old", rows);
  WriteFat(test::ZdataNames(4), rows);
  WriteSource("src", Bytes{1});
  auto kfs = Mounted();
  kfs->ProcessTasks({
      Task(tkReplace, "old0", "src"),
      Task(tkReplace, "gone", "src"),
      Task(tkAdd, "old1", "src"),
      Task(tkAddOrReplace, "old2", "src"),
      Task(tkAddOrReplace, "fresh", "src", 3),
      Task(tkExtract, "old0", ""),
      Task(tkExtract, "gone", ""),
      Task(tkDelete, "old1"),
      Task(tkDelete, "gone"),
  });
  // Tasks keep their list order within a group; a found add-or-replace gets the replace's kind 0,
  // extract is 3 and delete is 4, and failed tasks leave no entry.
  EXPECT_EQ(Names(kfs->BigTasks[2]),
            (std::vector<std::string>{"old0:0", "old2:0", "old0:3", "old1:4"}));
  // fresh is not in the FAT and names archive 3, so it is grouped there with kind 1.
  EXPECT_EQ(Names(kfs->BigTasks[3]), (std::vector<std::string>{"fresh:1"}));
  EXPECT_TRUE(Logged(lvWarning, "Error replacing gone: no such file found in bigs"));
  EXPECT_TRUE(Logged(lvWarning, "Error adding old1: file exists in zdata_02.big"));
  EXPECT_TRUE(Logged(lvNote, "File 'old2' found in zdata_02.big and will be replaced"));
  EXPECT_TRUE(Logged(lvNote, "File 'fresh' will be added in zdata_03.big"));
  EXPECT_TRUE(Logged(lvWarning, "Error extracting 'gone': no such file found in bigs"));
  EXPECT_TRUE(Logged(lvWarning, "Error deleting 'gone': no such file found in bigs"));
  // The four failures are replace gone, add old1, extract gone and delete gone.
  EXPECT_EQ(CountLevel(lvWarning), 4u);
  // The stored files are open; extract and delete tasks carry no stream.
  EXPECT_TRUE(kfs->BigTasks[2][0].Stream);
  // Index 2 of archive 2 is the extract of old0, which carries no stream.
  EXPECT_FALSE(kfs->BigTasks[2][2].Stream);
}

// The mask matches by ending regardless of case and below a folder: c.FSH and data/a.fsh match,
// data/b.dat does not.
TEST_F(KfsGrouping, WildcardsExpandAcrossArchivesAndAreSetAside) {
  std::vector<TFatRow> rows;
  WriteBig("zdata_02.big", {{"data/a.fsh", Bytes{1}}, {"data/b.dat", Bytes{2}}});
  WriteBig("zdata_05.big", {{"c.FSH", Bytes{3}}, {"d.fsh", Bytes{4}}});
  rows = {{"data/a.fsh", 2, 0, 1, 0},
          {"data/b.dat", 2, 1, 1, 0},
          {"c.FSH", 5, 0, 1, 0},
          {"d.fsh", 5, 1, 1, 0}};
  WriteFat(test::ZdataNames(6), rows);
  auto kfs = Mounted();
  // The target directory ends with the platform's separator and does not exist yet.
  TTask extract = Task(tkExtract, "*.fsh", "ignored");
  extract.Directory =
      Source() + "made" + static_cast<char>(std::filesystem::path::preferred_separator);
  kfs->ProcessTasks({extract, Task(tkDelete, "*.none")});
  ASSERT_EQ(kfs->BigTasks[2].size(), 1u);
  EXPECT_EQ(kfs->BigTasks[2][0].Name, "data/a.fsh");
  // The expanded extract does not keep the task's source name "ignored".
  EXPECT_EQ(kfs->BigTasks[2][0].FileName, "");
  EXPECT_EQ(Names(kfs->BigTasks[5]), (std::vector<std::string>{"c.FSH:3", "d.fsh:3"}));
  // ProcessTasks creates the extract directory while grouping.
  EXPECT_TRUE(DirectoryExists(extract.Directory));
  // The pattern that matches nothing is a task not carried out.
  EXPECT_TRUE(Logged(lvWarning, "Error deleting '*.none': no file matches"));
  EXPECT_EQ(CountLevel(lvWarning), 1u);
  // The delete that matches nothing counts once as not carried out.
  EXPECT_EQ(log_.Hub.Counted(TOutcome::NotCarriedOut), 1);
}

TEST_F(KfsGrouping, BadMaskIsNotCaught) {
  WriteFat(test::ZdataNames(2), {});
  auto kfs = Mounted();
  // The parse error of the mask "a[*" escapes ProcessTasks as a TError instead of becoming a
  // warning.
  EXPECT_THROW(kfs->ProcessTasks({Task(tkDelete, "a[*")}), TError);
}

TEST_F(KfsGrouping, SeparateArchives) {
  WriteFileBytes(source_.File("one.big"),
                 test::StandardBig({{"x", Bytes{1}}, {"y.fsh", Bytes{2}}}));
  WriteFileBytes(source_.File("two.big"), test::StandardBig({{"x", Bytes{1}}}));
  WriteSource("src", Bytes{5});
  // An empty root mounts no file system; the two archives are then mounted by path under the names
  // one and two.
  TKFS kfs("");
  kfs.Eventer = &log_.Hub;
  kfs.MountFileSystem();
  kfs.MountBigs({{source_.File("one.big"), "one", 0}, {source_.File("two.big"), "two", 0}});
  kfs.ProcessTasks({
      Task(tkReplace, "x", "src", -1, "one"), Task(tkReplace, "q", "src", -1, "one"),
      Task(tkAdd, "x", "src", -1, "two"), Task(tkAddOrReplace, "x", "src", -1, "two"),
      Task(tkAddOrReplace, "z", "src", -1, "two"), Task(tkExtract, "q", "", -1, "two"),
      Task(tkDelete, "*", "", -1, "two"), Task(tkDelete, "*", "", -1, "nobody"),
      Task(tkReplace, "x", "src"),  // no file system: not carried out
  });
  // In one, replace q fails, so only the replace of x remains.
  EXPECT_EQ(Names(kfs.MountedBigTasks[0]), (std::vector<std::string>{"x:0"}));
  // In two, add-or-replace x becomes kind 0 and z becomes kind 1; delete * expands to the one
  // stored file x; add x and extract q fail.
  EXPECT_EQ(Names(kfs.MountedBigTasks[1]), (std::vector<std::string>{"x:0", "z:1", "x:4"}));
  const std::string one = source_.File("one.big"), two = source_.File("two.big");
  EXPECT_TRUE(Logged(lvWarning, "Error replacing 'q' - file not found in " + one));
  EXPECT_TRUE(Logged(lvWarning, "Error adding 'x' - file already exists in " + two));
  EXPECT_TRUE(Logged(lvNote, "File 'x' will be replaced in " + two));
  EXPECT_TRUE(Logged(lvNote, "File 'z' will be added in " + two));
  EXPECT_TRUE(Logged(lvWarning, "Error extracting 'q' file not found in " + two));
  EXPECT_TRUE(Logged(lvWarning, "Error deleting '*': archive nobody is not open"));
  EXPECT_TRUE(Logged(lvWarning, "Skipping 'x': no file system is mounted"));
  EXPECT_EQ(CountLevel(lvWarning), 5u);
  // Each of the five warnings also counts as a task not carried out.
  EXPECT_EQ(log_.Hub.Counted(TOutcome::NotCarriedOut), 5);
}

// New files go to the archive named by the FAT's last entry even when that archive's file is
// absent.
TEST_F(KfsGrouping, LastArchiveMissingStillReceivesNewFiles) {
  // The FAT's last entry names archive 3, whose file is gone.
  WriteBig("zdata_01.big", {{"a", Bytes{1}}});
  WriteFat(test::ZdataNames(5), {{"a", 1, 0, 1, 0}, {"b", 3, 0, 1, 0}});
  auto kfs = Mounted();
  kfs->ProcessTasks({Task(tkAdd, "n", "x")});
  EXPECT_EQ(kfs->BigTasks[3].size(), 1u);
  EXPECT_TRUE(Logged(lvNote, "Last big is #3"));
  EXPECT_TRUE(Logged(lvNote, "It is " + Root() + "zdata_03.big, which is not open"));
  EXPECT_TRUE(Logged(lvNote, "It has 0 files"));
}

// n takes archive 9 from the FAT's last entry, m asks for 5 and far lives in 9; all three lie past
// the table's three names, so only k, sent to 2, is grouped.
TEST_F(KfsGrouping, ArchiveNumbersBeyondTheFatNamesAreRefused) {
  // A damaged FAT: the last entry names archive 9 of a table of 3 names.
  WriteBig("zdata_01.big", {{"a", Bytes{1}}});
  WriteFat(test::ZdataNames(3), {{"a", 1, 0, 1, 0}, {"far", 9, 0, 1, 0}});
  auto kfs = Mounted();
  kfs->ProcessTasks({Task(tkAdd, "n", "x"), Task(tkAdd, "m", "x", 5), Task(tkReplace, "far", "x"),
                     Task(tkAddOrReplace, "k", "x", 2)});
  // Every grouped task in every archive must be k.
  for (const TTaskArray& group : kfs->BigTasks)
    for (const TTask& t : group)
      EXPECT_EQ(t.Name, "k");
  EXPECT_EQ(kfs->BigTasks[2].size(), 1u);
  EXPECT_TRUE(Logged(lvNote, "It is beyond the 3 archive names of fifa.fat"));
  EXPECT_TRUE(Logged(lvWarning, "Error grouping 'n': archive #9 is not named in fifa.fat"));
  EXPECT_TRUE(Logged(lvWarning, "Error grouping 'm': archive #5 is not named in fifa.fat"));
  EXPECT_TRUE(Logged(lvWarning, "Error grouping 'far': archive #9 is not named in fifa.fat"));
}

}  // namespace
}  // namespace kelofs
