#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/engine_pass.h"
#include "driver/run_flow.h"
#include "platform/error.h"
#include "platform/files.h"
#include "script/scnparser.h"
#include "tests/unit/kfs_test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using S = TEngineStep;

// The program's own pass over a game root laid out byte by byte: archive 1
// holds a.dat and b.dat, the FAT records a.dat with a stale size.
class DriverEnginePass : public test::KfsFixture {
 protected:
  void SetUp() override {
    WriteBig("zdata_01.big", {{"a.dat", Bytes{1, 1}}, {"b.dat", Bytes{2, 2, 2}}});
    WriteFat(test::ZdataNames(2), {{"a.dat", 1, 0, 7, 0}, {"b.dat", 1, 1, 3, 0}});
    WriteSource("new.bin", Bytes(600, 9));
    run_.Eventer = std::make_unique<TEventer>();
    run_.Eventer->OnEvent = [this](const void*, TLevel level, const std::string& text) {
      lines_.push_back(std::to_string(level) + "|" + text);
    };
    run_.Parser = std::make_unique<scnparser>();
    run_.Parser->RootDir = Root();
  }

  TTask Replace(const std::string& name, bool compress) {
    TTask task = Task(tkReplace, name, "new.bin");
    task.Compress = compress ? 1 : 0;
    return task;
  }

  TRun run_;
  std::vector<std::string> lines_;
};

TEST_F(DriverEnginePass, StepsRunInThePlansOrderAndNoneOther) {
  run_.Parser->Tasks = {Replace("b.dat", false)};
  const Bytes archiveBefore = test::ReadFileBytes(root_.File("zdata_01.big"));
  TEnginePassPlan plan;
  plan.RootDir = Root();
  // Mounting and the rebuild only: the task is not carried out.
  plan.Steps = {S::CopyGame, S::MountFileSystem, S::RebuildFat};
  EXPECT_TRUE(KfsEnginePass(run_, plan).empty());
  EXPECT_EQ(test::ReadFileBytes(root_.File("zdata_01.big")), archiveBefore);
  EXPECT_EQ(test::ReadFileBytes(root_.File("fifa.fat")),
            test::FatBytes(test::ZdataNames(2), {{"a.dat", 1, 0, 2, 0}, {"b.dat", 1, 1, 3, 0}}));
  EXPECT_FALSE(FileExists(root_.File("zdata_01.bh")));
  EXPECT_EQ(lines_.front(), "0|Mounting FS at '" + Root() + "'");
  EXPECT_EQ(std::count(lines_.begin(), lines_.end(), "0|Mounting BIGs"), 0);

  // The whole script plan: the task list stays with the script engine.
  lines_.clear();
  plan = ScriptEnginePlan(*run_.Parser);
  KfsEnginePass(run_, plan);
  const auto files = ReadBig("zdata_01.big");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].Data, Bytes(600, 9));
  EXPECT_TRUE(FileExists(root_.File("zdata_01.bh")));
  ASSERT_EQ(run_.Parser->Tasks.size(), 1u);
  EXPECT_EQ(run_.Parser->Tasks[0].Stream, nullptr);
}

TEST_F(DriverEnginePass, FileListComesBackFromThePass) {
  TEnginePassPlan plan;
  plan.RootDir = Root();
  plan.Steps = {S::CopyGame, S::MountFileSystem, S::FileList};
  plan.AllFiles = false;
  const std::vector<std::string> list = KfsEnginePass(run_, plan);
  // Only a.dat differs from its FAT entry.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].rfind("01 ; a.dat ; 2 ; 7 ; raw ; raw ; ", 0), 0u) << list[1];
}

TEST_F(DriverEnginePass, AnErrorLeavesThePassWithTheEngineFreed) {
  // The compressed replacement makes a temporary copy; the header file
  // that follows fails on a directory in its place. The engine's teardown
  // deletes the copy and closes the archives before the error reaches the
  // caller.
  run_.Parser->Tasks = {Replace("a.dat", true)};
  std::filesystem::create_directory(root_.File("zdata_01.bh"));
  TEnginePassPlan plan;
  plan.RootDir = Root();
  plan.Steps = {S::MountFileSystem, S::ProcessTasks, S::WriteHeaderFiles};
  const Bytes archiveBefore = test::ReadFileBytes(root_.File("zdata_01.big"));
  EXPECT_THROW(KfsEnginePass(run_, plan), TError);
  EXPECT_TRUE(TempFilesLeft().empty());
  // Closed: the archive can be replaced at once.
  RemoveFile(root_.File("zdata_01.big"));
  EXPECT_FALSE(FileExists(root_.File("zdata_01.big")));
  test::WriteFileBytes(root_.File("zdata_01.big"), archiveBefore);
}

}  // namespace
}  // namespace kelofs
