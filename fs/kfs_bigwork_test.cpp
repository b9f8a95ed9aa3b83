/*
 * Exercises TKFS::BigWork on a fixture where only archives 1 and 3 of a four-name FAT exist on
 * disk. Each test mounts, turns tasks into per-archive groups with ProcessTasks, then runs BigWork
 * and checks archive bytes, extracted files, log lines, outcome counts and the temporary files
 * left in the work directory. The cases follow BigWork's branches: archives created or skipped,
 * ApplyGroup's ordering of extraction before rewrite, sources set aside by StillAsPrepared,
 * duplicate changes to one entry, separately mounted archives, and DeleteTempFiles.
 */
#include <gtest/gtest.h>

#include "codec/refpack.h"
#include "fs/kfs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "tests/unit/kfs_test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::TFixtureFile;
using test::WriteFileBytes;

class KfsBigWork : public test::KfsFixture {
 protected:
  void SetUp() override {
    WriteBig("zdata_01.big", {{"data/a.fsh", Bytes{1, 1}}, {"b.dat", Bytes{2, 2, 2}}});
    WriteBig("zdata_03.big", {{"c.dat", Bytes{3}}});
    // The ghost row names archive 3, whose directory holds only c.dat, so IndexOfName gives -1 for
    // it: extraction then throws "does not hold it" and a replace is reported as not found.
    WriteFat(test::ZdataNames(4), {{"data/a.fsh", 1, 0, 2, 0},
                                   {"b.dat", 1, 1, 3, 0},
                                   {"c.dat", 3, 0, 1, 0},
                                   // The FAT holds it; archive 3's directory does not.
                                   {"ghost", 3, 1, 1, 0}});
    WriteSource("new.bin", Bytes{9, 9, 9, 9});
  }
  // Ends with the platform separator so that Out() + "b.out" is already a full path.
  std::string Out() const {
    return Source() + "out" + static_cast<char>(std::filesystem::path::preferred_separator);
  }
  // Yields Lines.size() for a line never logged, so a comparison against the size checks presence
  // and comparisons between two results check order.
  size_t IndexOf(const std::string& line) const {
    return static_cast<size_t>(std::find(log_.Lines.begin(), log_.Lines.end(), line) -
                               log_.Lines.begin());
  }
};

// Extraction is read and written during RunOrdered, while ApplyChanges runs only afterwards, so
// b.out gets the old bytes 2,2,2 and the archive the new 9,9,9,9.
TEST_F(KfsBigWork, ExtractionSeesTheArchiveBeforeItsChanges) {
  auto kfs = Mounted();
  std::filesystem::create_directory(Out());
  TTask extract = Task(tkExtract, "b.dat", "b.out");
  extract.Directory = Out();
  kfs->ProcessTasks({Task(tkReplace, "b.dat", "new.bin"), extract});
  kfs->BigWork();
  EXPECT_EQ(test::ReadFileBytes(Out() + "b.out"), (Bytes{2, 2, 2}));
  const auto files = ReadBig("zdata_01.big");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].Data, (Bytes{9, 9, 9, 9}));
  EXPECT_TRUE(Logged(lvDetail, "Extracting b.dat as 'b.out'"));
  EXPECT_TRUE(Logged(lvMessage, "Processing zdata_01.big"));
  EXPECT_TRUE(Logged(lvDetail, "Freeing files loaded for zdata_01.big"));
  EXPECT_TRUE(Logged(lvDetail, "Deleting temporary files "));
  // Archive 3 had no tasks: nothing about it.
  EXPECT_FALSE(Logged(lvMessage, "Processing zdata_03.big"));
  // FreeGroupStreams reset every stream of group 1 once its archive was written.
  EXPECT_TRUE(kfs->BigTasks[1][0].Stream == nullptr);
}

// Files are opened again when their archive is written: one that changed
// since it was loaded and prepared is an error for that file alone.
TEST_F(KfsBigWork, AFileChangedAfterPreparationIsNotStored) {
  WriteSource("add.bin", Bytes{5, 5});
  WriteSource("gone.bin", Bytes{6});
  WriteSource("packed.bin", Bytes(300, 7));
  auto kfs = Mounted();
  TTask packed = Task(tkReplace, "c.dat", "packed.bin");
  packed.Compress = 1;
  kfs->ProcessTasks({Task(tkReplace, "b.dat", "new.bin"), Task(tkAdd, "x.dat", "add.bin"),
                     Task(tkAdd, "y.dat", "gone.bin"), packed});
  // Three changes behind the run's back: a source rewritten, a source
  // deleted, and the compressed copy of a third rewritten.
  WriteSource("new.bin", Bytes{8, 8, 8, 8, 8});
  std::filesystem::remove(source_.File("gone.bin"));
  // Overwrites the compressed temporary copy of packed.bin, so CheckUnchanged fails for c.dat too.
  WriteFileBytes(work_.File("~fsc3_2"), Bytes{1});
  log_.Lines.clear();
  kfs->BigWork();

  // New files go to archive 3, the FAT's last one.
  const auto first = ReadBig("zdata_01.big");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].Data, (Bytes{2, 2, 2}));  // b.dat as it was
  const auto third = ReadBig("zdata_03.big");
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[0].Data, Bytes{3});  // c.dat as it was
  EXPECT_EQ(third[1].Name, "x.dat");
  EXPECT_EQ(third[1].Data, (Bytes{5, 5}));
  // One warning per changed source, each from StillAsPrepared, which sets the task aside instead
  // of storing it.
  EXPECT_EQ(CountLevel(lvWarning), 3u);
  EXPECT_TRUE(Logged(lvWarning, "Error replacing b.dat: File \"" + Source() +
                                    "new.bin\" has changed since it was loaded"));
  EXPECT_TRUE(Logged(lvWarning,
                     "Error replacing c.dat: File \"~fsc3_2\" has changed since "
                     "it was loaded"));
  // The reason after the file name comes from the platform, so only the prefix is matched; each
  // log line starts with its level number.
  bool goneReported = false;
  for (const std::string& line : log_.Lines)
    goneReported =
        goneReported ||
        line.rfind("4|Error adding y.dat: Cannot open file \"" + Source() + "gone.bin\". ", 0) == 0;
  EXPECT_TRUE(goneReported);
  // The warning comes in its archive's work, after the headline.
  EXPECT_LT(IndexOf("0|Processing zdata_01.big"),
            IndexOf("4|Error replacing b.dat: File \"" + Source() +
                    "new.bin\" has changed since it was loaded"));
  // DeleteTempFiles removes the copies whether or not their entries were stored.
  EXPECT_TRUE(TempFilesLeft().empty());
}

TEST_F(KfsBigWork, ProgressForEveryArchiveNumber) {
  auto kfs = Mounted();
  kfs->ProcessTasks({Task(tkDelete, "c.dat")});
  log_.Lines.clear();
  test::TProgressRecorder recorder(log_.Hub, work_.File("calls.txt"));
  kfs->BigWork();
  // Progress(i, last) is called for every FAT index, even empty groups and the missing archives 0
  // and 2; last is 4 - 1 = 3.
  EXPECT_EQ(recorder.Progress(), (std::vector<std::string>{"0,3", "1,3", "2,3", "3,3"}));
  // Only archive 3 had tasks (the archive object adds its own lines).
  EXPECT_EQ(log_.Lines.front(), "0|Processing zdata_03.big");
  EXPECT_EQ(log_.Lines.back(), "1|Deleting temporary files ");
  // The two finds agree only if every mention of a zdata archive is of archive 3 (both are npos
  // when there is none).
  for (const std::string& line : log_.Lines)
    EXPECT_EQ(line.find("zdata_0"), line.find("zdata_03")) << line;
}

TEST_F(KfsBigWork, WildcardExtractWritesFlatNames) {
  auto kfs = Mounted();
  TTask extract = Task(tkExtract, "data/*", "");
  extract.Directory = Out();
  kfs->ProcessTasks({extract});
  kfs->BigWork();
  // The entry's '/' is expected as "[slash]", so the file lands directly in Out() and not in a
  // subdirectory.
  EXPECT_EQ(test::ReadFileBytes(Out() + "data[slash]a.fsh"), (Bytes{1, 1}));
  EXPECT_TRUE(Logged(lvDetail, "Extracting data/a.fsh"));
}

TEST_F(KfsBigWork, FailedExtractionIsAWarningWithTheReason) {
  auto kfs = Mounted();
  TTask extract = Task(tkExtract, "ghost", "g");
  kfs->ProcessTasks({extract, Task(tkDelete, "c.dat")});
  kfs->BigWork();
  EXPECT_TRUE(
      Logged(lvWarning, "Error extracting ghost: the archive's directory does not hold it"));
  // Only ghost's failed extraction counts as not carried out; deleting the single entry of archive
  // 3 leaves it empty.
  EXPECT_EQ(log_.Hub.Counted(TOutcome::NotCarriedOut), 1);
  EXPECT_EQ(log_.Hub.Counted(TOutcome::Deleted), 1);
  EXPECT_TRUE(ReadBig("zdata_03.big").empty());
}

TEST_F(KfsBigWork, MissingArchiveIsCreated) {
  auto kfs = Mounted();
  // The last argument aims the task at archive 2, which is not on disk, so BigWork takes the
  // creation branch.
  kfs->ProcessTasks({Task(tkAdd, "fresh", "new.bin", 2)});
  kfs->BigWork();
  // The note is logged before CreateNew and the headline only after the archive is stored in Bigs.
  const size_t note = IndexOf("2|File will be created: zdata_02.big");
  const size_t processing = IndexOf("0|Processing zdata_02.big");
  ASSERT_LT(note, log_.Lines.size());
  EXPECT_LT(note, processing);
  ASSERT_TRUE(kfs->Bigs[2]);
  const auto files = ReadBig("zdata_02.big");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Name, "fresh");
  EXPECT_EQ(files[0].Data, (Bytes{9, 9, 9, 9}));
}

TEST_F(KfsBigWork, ArchiveNamesThatLeaveTheRootAreNotCreated) {
  // Names 1 to 3 fail NameStaysUnderRoot (a ".." component, and an empty name); name 4 passes, and
  // its directory is made so that creation can succeed.
  WriteFat({"zdata_00.big", "../escape.big", "a/../../b.big", "", "ok/fine.big"}, {});
  std::filesystem::create_directory(root_.Path() / "ok");
  auto kfs = Mounted();
  TTaskArray tasks;
  for (int big = 1; big <= 4; ++big)
    tasks.push_back(Task(tkAdd, "f" + std::to_string(big), "new.bin", big));
  kfs->ProcessTasks(tasks);
  kfs->BigWork();
  EXPECT_FALSE(kfs->Bigs[1] || kfs->Bigs[2] || kfs->Bigs[3]);
  EXPECT_TRUE(kfs->Bigs[4]);
  // Nothing was written beside the root directory for "../escape.big".
  EXPECT_FALSE(FileExists((root_.Path().parent_path() / "escape.big").string()));
  EXPECT_TRUE(
      Logged(lvWarning, "Failed creating ../escape.big: the name leaves the root directory"));
  EXPECT_TRUE(
      Logged(lvWarning, "Failed creating a/../../b.big: the name leaves the root directory"));
  EXPECT_TRUE(Logged(lvWarning, "Failed creating : the name leaves the root directory"));
}

TEST_F(KfsBigWork, ArchiveThatFailedToOpenIsNeverOverwritten) {
  // Bytes that do not mount as an archive, so Bigs[2] stays empty while the file exists.
  const Bytes broken(40, 0x55);
  WriteFileBytes(root_.File("zdata_02.big"), broken);
  auto kfs = Mounted();
  ASSERT_FALSE(kfs->Bigs[2]);
  TTask add = Task(tkAdd, "fresh", "new.bin", 2);
  add.Compress = 1;
  kfs->ProcessTasks({add});
  kfs->BigWork();
  EXPECT_EQ(test::ReadFileBytes(root_.File("zdata_02.big")), broken);
  EXPECT_FALSE(kfs->Bigs[2]);
  EXPECT_TRUE(
      Logged(lvWarning,
             "Skipping the tasks for zdata_02.big: the archive exists but could not be opened"));
  // The skipped group's streams were freed and its compressed copy deleted all the same.
  EXPECT_FALSE(kfs->BigTasks[2][0].Stream);
  EXPECT_TRUE(TempFilesLeft().empty());
}

TEST_F(KfsBigWork, ReplaceOfANameOnlyTheFatHoldsChangesNothing) {
  const Bytes before = test::ReadFileBytes(root_.File("zdata_03.big"));
  auto kfs = Mounted();
  // The FAT still routes the task to group 3; replace reports it not found and adds nothing to the
  // lists.
  kfs->ProcessTasks({Task(tkReplace, "ghost", "new.bin")});
  ASSERT_EQ(kfs->BigTasks[3].size(), 1u);
  kfs->BigWork();
  EXPECT_EQ(test::ReadFileBytes(root_.File("zdata_03.big")), before);
}

TEST_F(KfsBigWork, TwoTasksForOneEntryTheLastOneWins) {
  WriteSource("other.bin", Bytes{7});
  auto kfs = Mounted();
  // try_emplace finds c.dat's index already present, so the second stream replaces the first in
  // its slot and one warning is logged.
  kfs->ProcessTasks({Task(tkReplace, "c.dat", "new.bin"), Task(tkReplace, "c.dat", "other.bin")});
  kfs->BigWork();
  const auto files = ReadBig("zdata_03.big");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Data, Bytes{7});
  EXPECT_TRUE(Logged(lvWarning, "More than one task changes c.dat: the last one is applied"));
}

TEST_F(KfsBigWork, SeparateArchive) {
  WriteFileBytes(source_.File("own.big"), test::StandardBig({{"x", Bytes{1}}, {"y", Bytes{2}}}));
  TKFS kfs("");
  kfs.Eventer = &log_.Hub;
  kfs.MountFileSystem();
  kfs.MountBigs({{source_.File("own.big"), "own", 0}});
  // Archive number -1 with the mount's name puts the tasks in MountedBigTasks, handled by
  // BigWork's second loop with the "Extracting: " prefix.
  TTask extract = Task(tkExtract, "x", "", -1, "own");
  extract.Directory = Out();
  std::filesystem::create_directory(Out());
  TTask add = Task(tkAdd, "z", "new.bin", -1, "own");
  add.Compress = 1;
  kfs.ProcessTasks({extract, Task(tkDelete, "y", "", -1, "own"), add});
  // The compressed add leaves one temporary file before BigWork and none after it.
  EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{"~bc0_2"});
  kfs.BigWork();
  EXPECT_TRUE(TempFilesLeft().empty());
  EXPECT_TRUE(Logged(lvDetail, "Extracting: x"));
  EXPECT_TRUE(Logged(lvMessage, "Processing " + source_.File("own.big")));
  EXPECT_EQ(test::ReadFileBytes(Out() + "x"), Bytes{1});
  // Releasing the archive lets its file be read back whole.
  kfs.MountedBigs[0].reset();  // closes the archive
  const Bytes bytes = test::ReadFileBytes(source_.File("own.big"));
  const auto entries = test::ReadBigDirectory(bytes);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, "x");
  EXPECT_EQ(entries[1].Name, "z");
  EXPECT_EQ(bytes[entries[1].Offset], 0x10);  // compressed
}

TEST_F(KfsBigWork, NoTemporaryFileSurvivesAFailedRewrite) {
  // Entry data out of order: the rewrite refuses the archive.
  test::TByteBuilder b = test::BigHead("BIGF", 1024, {{512, 1, "late"}, {256, 1, "early"}});
  b.Zeros(1024 - b.Size());
  WriteFileBytes(root_.File("zdata_03.big"), b.Get());
  WriteFat(test::ZdataNames(4), {{"late", 3, 0, 1, 0}, {"early", 3, 1, 1, 0}});
  {
    auto kfs = Mounted();
    TTask t = Task(tkReplace, "late", "new.bin");
    t.Compress = 1;
    kfs->ProcessTasks({t});
    ASSERT_TRUE(kfs->Bigs[3]);
    EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{"~fsc3_0"});
    EXPECT_THROW(kfs->BigWork(), TError);
  }
  EXPECT_TRUE(TempFilesLeft().empty());
}

// Someone else holds the temporary copy when it is due for deletion: the
// archive is written all the same, and the file left behind is reported.
TEST_F(KfsBigWork, TemporaryFileThatCannotBeDeletedIsReported) {
  auto kfs = Mounted();
  TTask t = Task(tkReplace, "b.dat", "new.bin");
  t.Compress = 1;
  kfs->ProcessTasks({t});
  ASSERT_EQ(TempFilesLeft(), std::vector<std::string>{"~fsc1_0"});
  {
    // DenyNone lets the archive read the copy while this handle keeps it from being deleted.
    TFileStream holder(work_.File("~fsc1_0"), TFileMode::OpenRead, TShareMode::DenyNone);
    kfs->BigWork();
  }
  // RemoveFile failed, so DeleteTempFiles counts it as not carried out and still clears TempFiles.
  EXPECT_TRUE(Logged(lvWarning, "Error deleting temporary file: ~fsc1_0"));
  EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{"~fsc1_0"});
  const auto files = ReadBig("zdata_01.big");
  ASSERT_EQ(files.size(), 2u);
  // The entry was stored compressed and decodes to the new source bytes.
  EXPECT_EQ(DecompressBuffer(files[1].Data), (Bytes{9, 9, 9, 9}));
}

}  // namespace
}  // namespace kelofs
