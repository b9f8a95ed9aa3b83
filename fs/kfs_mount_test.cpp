/*
 * Checks TKFS mounting against files the fixture writes: the mode with no root directory, a FAT
 * that is missing or malformed, archives that are absent or fail to open, mounting extra archives,
 * and how temporary files are named and cleaned up. Each engine is built directly with an empty
 * root or through Engine(), with its Eventer on the fixture's log hub. Each test then compares the
 * hub's lines, written as a level number, a bar and the text, together with its per-outcome
 * counts.
 */
#include <gtest/gtest.h>

#include "fs/kfs.h"
#include "platform/error.h"
#include "platform/files.h"
#include "tests/unit/kfs_test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::WriteFileBytes;

class KfsMount : public test::KfsFixture {};

// With no root, MountFileSystem writes only its note and counts no failure; MountBigs does not
// depend on it, and Mounted stays false.
TEST_F(KfsMount, NoRootDirectoryOnlyNotesAndMountBigsStillOpens) {
  WriteFileBytes(source_.File("own.big"), test::StandardBig({{"a", Bytes{1}}}));
  TKFS kfs("");
  kfs.Eventer = &log_.Hub;
  kfs.MountFileSystem();
  EXPECT_EQ(log_.Lines, std::vector<std::string>{"2|No_file_system mode"});
  // The mount's fields are the file, its id and whether it is new; 0 here opens the existing
  // archive.
  kfs.MountBigs({{source_.File("own.big"), "own", 0}});
  EXPECT_FALSE(kfs.Mounted);
  ASSERT_EQ(kfs.MountedBigs.size(), 1u);
  ASSERT_TRUE(kfs.MountedBigs[0]);
  EXPECT_EQ(kfs.MountedBigs[0]->MountId, "own");
  EXPECT_EQ(kfs.MountedBigs[0]->Count(), 1u);
}

TEST_F(KfsMount, NoFatFile) {
  auto kfs = Engine();
  kfs->MountFileSystem();
  EXPECT_FALSE(kfs->Mounted);
  // The note, and the counted warning naming the missing table.
  EXPECT_EQ(log_.Lines,
            (std::vector<std::string>{"0|Mounting FS at '" + Root() + "'", "2|No file system found",
                                      "4|Mounting failed: " + Root() + "fifa.fat not found"}));
  // Only the final line of the three is counted as not carried out.
  EXPECT_EQ(log_.Hub.Counted(TOutcome::NotCarriedOut), 1);
}

// Six names: 00 holds bytes that are not an archive, 02 is a valid archive, 05 is filler bytes,
// and 01, 03 and 04 do not exist.
TEST_F(KfsMount, MissingAndBrokenArchives) {
  WriteFat(test::ZdataNames(6), {});
  WriteFileBytes(root_.File("zdata_00.big"), Bytes{'n', 'o', 'p', 'e'});
  WriteBig("zdata_02.big", {{"b", Bytes{2}}});
  WriteFileBytes(root_.File("zdata_05.big"), Bytes(20, 0x33));
  auto kfs = Engine();
  kfs->MountFileSystem();
  ASSERT_TRUE(kfs->Mounted);
  ASSERT_EQ(kfs->Bigs.size(), 6u);
  EXPECT_EQ(kfs->BigTasks.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(static_cast<bool>(kfs->Bigs[i]), i == 2) << i;
  EXPECT_TRUE(Logged(lvDetail, "Loading fifa.fat"));
  EXPECT_TRUE(Logged(lvDetail, "Loading zdata_xx.big"));
  EXPECT_TRUE(Logged(lvNote, "zdata_02.big"));
  // A name whose file is absent is skipped without a note.
  EXPECT_FALSE(Logged(lvNote, "zdata_01.big"));
  // Archive 0 failing is a note; every other one a warning.
  EXPECT_EQ(CountLevel(lvWarning), 1u);
  bool note0 = false, warning5 = false;
  // rfind(prefix, 0) == 0 tests for a prefix; the size check guards substr, since " (as usual)" is
  // 11 characters.
  for (const std::string& l : log_.Lines) {
    note0 |= l.rfind("2|Error opening zdata_00.big: ", 0) == 0 && l.size() > 11 &&
             l.substr(l.size() - 11) == " (as usual)";
    warning5 |= l.rfind("4|Error opening zdata_05.big: ", 0) == 0;
  }
  EXPECT_TRUE(note0);
  EXPECT_TRUE(warning5);
}

// Three names, one of them absent, give a total of 4 steps: one for the FAT and one for each name,
// the absent one included.
TEST_F(KfsMount, ProgressCountsEveryTableName) {
  WriteFat(test::ZdataNames(3), {});
  WriteBig("zdata_01.big", {{"a", Bytes{1}}});
  WriteBig("zdata_02.big", {{"b", Bytes{2}}});
  test::TProgressRecorder recorder(log_.Hub, work_.File("calls.txt"));
  ASSERT_TRUE(recorder.Active());
  auto kfs = Engine();
  kfs->MountFileSystem();
  EXPECT_FALSE(kfs->Bigs[0]);
  EXPECT_FALSE(Logged(lvNote, "zdata_00.big"));
  EXPECT_EQ(recorder.Progress(), (std::vector<std::string>{"1,4", "2,4", "3,4", "4,4"}));
}

// The bytes are an archive header, not a FAT: LoadFromFile throws, MountFileSystem lets it
// through, and Mounted stays false.
TEST_F(KfsMount, FatThatIsNoFatIsNotCaught) {
  WriteFileBytes(root_.File("fifa.fat"), Bytes{'B', 'I', 'G', 'F', 0, 0});
  auto kfs = Engine();
  EXPECT_THROW(kfs->MountFileSystem(), TError);
  EXPECT_FALSE(kfs->Mounted);
}

// old.big opens with its one entry; new.big, marked new, is created empty over the existing file;
// missing.big fails and leaves its slot null.
TEST_F(KfsMount, MountBigsOpensCreatesAndReportsFailures) {
  WriteFileBytes(source_.File("old.big"), test::StandardBig({{"x", Bytes{9}}}));
  WriteFileBytes(source_.File("new.big"), test::StandardBig({{"x", Bytes{9}}}));
  TKFS kfs("");
  kfs.Eventer = &log_.Hub;
  kfs.MountBigs({{source_.File("old.big"), "o", 0},
                 {source_.File("new.big"), "n", 1},
                 {source_.File("missing.big"), "m", 0}});
  ASSERT_EQ(kfs.MountedBigs.size(), 3u);
  EXPECT_EQ(kfs.MountedBigTasks.size(), 3u);
  ASSERT_TRUE(kfs.MountedBigs[0] && kfs.MountedBigs[1]);
  EXPECT_EQ(kfs.MountedBigs[0]->Count(), 1u);
  EXPECT_EQ(kfs.MountedBigs[1]->Count(), 0u);  // created anew over the old file
  EXPECT_FALSE(kfs.MountedBigs[2]);
  EXPECT_EQ(log_.Lines[0], "0|Mounting BIGs");
  EXPECT_TRUE(Logged(lvDetail, "Opening " + source_.File("old.big")));
  EXPECT_TRUE(Logged(lvDetail, "Creating " + source_.File("new.big")));
  // An archive that does not open is a warning, counted as not carried out.
  EXPECT_EQ(CountLevel(lvFatal), 0u);
  EXPECT_EQ(log_.Lines.back().rfind("4|Error opening " + source_.File("missing.big") + ": ", 0),
            0u);
  EXPECT_EQ(log_.Hub.Counted(TOutcome::NotCarriedOut), 1);
}

// An empty list returns right after the heading line.
TEST_F(KfsMount, MountBigsWithoutMountsSaysOneLine) {
  TKFS kfs("");
  kfs.Eventer = &log_.Hub;
  kfs.MountBigs({});
  EXPECT_EQ(log_.Lines, std::vector<std::string>{"0|Mounting BIGs"});
}

// ~fsc3_5 is the first call's name; the later calls skip it only while that stream is alive.
TEST_F(KfsMount, TemporaryFilesFollowTheOneNameRule) {
  TKFS kfs("");
  kfs.Eventer = &log_.Hub;
  auto first = kfs.NewTempFile("fsc", 3, 5);
  first->Write(Bytes{1, 2});
  // ~fsc3_5 is in use by this pass, so the next ones take ~fsc3_50, ~fsc3_51.
  auto second = kfs.NewTempFile("fsc", 3, 5);
  auto third = kfs.NewTempFile("fsc", 3, 5);
  ASSERT_EQ(kfs.TempFiles.size(), 3u);
  EXPECT_EQ(kfs.TempFiles[0].Name, "~fsc3_5");
  EXPECT_EQ(kfs.TempFiles[1].Name, "~fsc3_50");
  EXPECT_EQ(kfs.TempFiles[2].Name, "~fsc3_51");
  // A stale file no stream of the pass holds is deleted and its name reused.
  first.reset();
  auto fourth = kfs.NewTempFile("fsc", 3, 5);
  fourth->Write(Bytes{9});
  fourth->Release();
  EXPECT_EQ(kfs.TempFiles[3].Name, "~fsc3_5");
  // The file was removed and created anew, so after Release it holds only the byte written last.
  EXPECT_EQ(test::ReadFileBytes(work_.File("~fsc3_5")), Bytes{9});
}

TEST_F(KfsMount, TemporaryFileThatCannotBeCreatedThrows) {
  TKFS kfs("");
  kfs.Eventer = &log_.Hub;
  // A directory of that name can neither be deleted nor created as a file;
  // FileExists is false for a directory, so "~bc0_2" itself is tried.
  std::filesystem::create_directory(work_.Path() / "~bc0_2");
  EXPECT_THROW(kfs.NewTempFile("bc", 0, 2), TError);
  // A failed creation leaves no entry behind.
  EXPECT_TRUE(kfs.TempFiles.empty());
}

TEST_F(KfsMount, DestructorDeletesTemporaryFilesLeftBehind) {
  {
    TKFS kfs("");
    kfs.Eventer = &log_.Hub;
    kfs.MountBigs({});
    // MountBigs({}) returns before sizing MountedBigTasks, so the test sizes it itself.
    kfs.MountedBigTasks.resize(1);
    TTask t;
    t.Stream = kfs.NewTempFile("bc", 0, 0);
    kfs.MountedBigTasks[0].push_back(t);
    EXPECT_EQ(TempFilesLeft(), std::vector<std::string>{"~bc0_0"});
  }
  // Leaving the scope runs the destructor, which clears the tasks holding the stream and then
  // deletes the file.
  EXPECT_TRUE(TempFilesLeft().empty());
}

}  // namespace
}  // namespace kelofs
