/*
 * Checks on a scratch folder that a replacement leaves the target either old or new and never
 * leaves a temporary: replacing and creating, skipping names in use, abandoning, discarding, a
 * refused commit, adopting a caller's temporary, and on POSIX keeping permission bits and copying
 * across devices.
 */
#include "durable/replacement_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Counts every entry of the folder, files and folders alike, so a leftover temporary shows as one
// entry too many.
size_t EntriesIn(const test::TScratchDir& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path()))
    ++n;
  return n;
}

TEST(ReplacementFile, ReplacesOrCreatesTheTargetAndLeavesNoTemporary) {
  struct {
    const char* what;
    bool targetExists;
  } cases[] = {{"existing target", true}, {"missing target", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TScratchDir dir;
    const std::string target = dir.File("fifa.fat");
    if (c.targetExists) test::WriteFileBytes(target, Bytes{9, 9, 9, 9, 9});
    const Bytes content = test::RandomBytes(3000, 7);
    {
      TReplacementFile replacement(target);
      // The first candidate name is the target's name plus the suffix when nothing holds it.
      EXPECT_EQ(replacement.TemporaryName(), target + ".~tmp");
      replacement.Stream().Write(content);
      // Until the commit the old file stays as it was.
      if (c.targetExists) {
        EXPECT_EQ(test::ReadFileBytes(target), (Bytes{9, 9, 9, 9, 9}));
      }
      replacement.Commit();
    }
    EXPECT_EQ(test::ReadFileBytes(target), content);
    // Only the target remains: the temporary was renamed onto it.
    EXPECT_EQ(EntriesIn(dir), 1u);
  }
}

TEST(ReplacementFile, TemporaryNameSkipsNamesInUse) {
  test::TScratchDir dir;
  const std::string target = dir.File("a.big");
  test::WriteFileBytes(target + ".~tmp", Bytes{1});
  fs::create_directory(target + ".~tmp0");
  // The file and the folder already holding candidate names are skipped and left untouched.
  ReplaceFileContent(target, Bytes{4, 5});
  EXPECT_EQ(test::ReadFileBytes(target), (Bytes{4, 5}));
  EXPECT_EQ(test::ReadFileBytes(target + ".~tmp"), Bytes{1});
  EXPECT_TRUE(DirectoryExists(target + ".~tmp0"));
  // The target, the old file and the folder; the temporary used in between is gone.
  EXPECT_EQ(EntriesIn(dir), 3u);
}

TEST(ReplacementFile, AbandonedOrFailedReplacementLeavesTheTarget) {
  test::TScratchDir dir;
  const std::string target = dir.File("t.bin");
  test::WriteFileBytes(target, Bytes{1, 2, 3});
  {
    TReplacementFile replacement(target);
    replacement.Stream().Write(Bytes{7});
  }
  EXPECT_EQ(test::ReadFileBytes(target), (Bytes{1, 2, 3}));
  EXPECT_EQ(EntriesIn(dir), 1u);

  TReplacementFile discarded(target);
  discarded.Discard();
  // After Discard the stream is closed, so Stream throws.
  EXPECT_THROW(discarded.Stream(), TError);
  EXPECT_EQ(EntriesIn(dir), 1u);

  // A folder in the target's place cannot be replaced by a file.
  const std::string folder = dir.File("folder");
  fs::create_directory(folder);
  test::WriteFileBytes(folder + "/inside", Bytes{5});
  TReplacementFile refused(folder);
  refused.Stream().Write(Bytes{8});
  // The rename onto a non-empty folder fails, and Commit deletes the temporary before throwing.
  EXPECT_THROW(refused.Commit(), TError);
  EXPECT_TRUE(DirectoryExists(folder));
  EXPECT_FALSE(FileExists(refused.TemporaryName()));
  // Only t.bin and the folder remain; the refused temporary is gone.
  EXPECT_EQ(EntriesIn(dir), 2u);
}

TEST(ReplacementFile, AdoptsATemporaryWrittenElsewhere) {
  test::TScratchDir dir;
  fs::create_directory(dir.Path() / "game");
  const std::string target = dir.File("game/data.big");
  test::WriteFileBytes(target, Bytes{1});
  const std::string temporary = dir.File("~tmp");
  auto stream = std::make_unique<TFileStream>(temporary, TFileMode::Create);
  stream->Write(Bytes{6, 6});
  TReplacementFile replacement(target, std::move(stream));
  EXPECT_EQ(replacement.TemporaryName(), temporary);
  replacement.Commit();
  EXPECT_EQ(test::ReadFileBytes(target), (Bytes{6, 6}));
  EXPECT_FALSE(FileExists(temporary));
  // A null stream is refused at construction.
  EXPECT_THROW(TReplacementFile(target, nullptr), TError);
}

#ifndef _WIN32
TEST(ReplacementFile, KeepsThePermissionsOfTheFileItReplaces) {
  test::TScratchDir dir;
  const std::string target = dir.File("user.reg");
  test::WriteFileBytes(target, Bytes{1});
  // Narrowed to owner read and write, so the check at the end can tell that these bits were
  // carried over to the new file.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ReplaceFileContent(target, Bytes{2});
  EXPECT_EQ(test::ReadFileBytes(target), Bytes{2});
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// /dev/shm is a memory file system, another device than the scratch folder:
// the rename cannot cross it, so the copy beside the target is used.
TEST(ReplacementFile, TemporaryOnAnotherDeviceIsCopiedBesideTheTarget) {
  // The device case cannot be set up without a second file system.
  if (!DirectoryExists("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  test::TScratchDir dir;
  const std::string target = dir.File("data.big");
  test::WriteFileBytes(target, Bytes{1});
  // Uses the scratch folder's name, so the temporary differs for each scratch folder.
  const std::string temporary =
      "/dev/shm/kelofs_replacement_" + fs::path(dir.Path()).filename().string();
  const Bytes content = test::RandomBytes(5000, 3);
  auto stream = std::make_unique<TFileStream>(temporary, TFileMode::Create);
  stream->Write(content);
  TReplacementFile(target, std::move(stream)).Commit();
  EXPECT_EQ(test::ReadFileBytes(target), content);
  EXPECT_FALSE(FileExists(temporary));
  // The copy beside the target was renamed in, so only the target is in the folder, and the
  // adopted temporary was removed from /dev/shm too.
  EXPECT_EQ(EntriesIn(dir), 1u);
}
#endif

}  // namespace
}  // namespace kelofs
