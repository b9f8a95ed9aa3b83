/*
 * Exercises the deletion, rename, read-only and directory-creation helpers on files in a scratch
 * directory, checking both the change each makes and the cases where it refuses.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/stream.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;

TEST(Files, DeleteSkipsFilesThatAreHeldOpen) {
  test::TScratchDir dir;
  std::string name = dir.File("held.log");
  test::WriteFileBytes(name, Bytes{1});
  {
    // While this exclusive stream stays open, RemoveFile must refuse; once the scope closes it,
    // deletion succeeds.
    TFileStream holder(name, TFileMode::OpenReadWrite, TShareMode::Exclusive);
    EXPECT_FALSE(RemoveFile(name));
    EXPECT_TRUE(FileExists(name));
  }
  EXPECT_TRUE(RemoveFile(name));
  EXPECT_FALSE(FileExists(name));
  // A second delete finds nothing and reports false.
  EXPECT_FALSE(RemoveFile(name));
}

TEST(Files, RenameReplacesTheTarget) {
  test::TScratchDir dir;
  test::WriteFileBytes(dir.File("new"), Bytes{1, 2});
  test::WriteFileBytes(dir.File("old"), Bytes{9});
  RenameFile(dir.File("new"), dir.File("old"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("old")), (Bytes{1, 2}));
  EXPECT_FALSE(FileExists(dir.File("new")));
  // A missing source makes RenameFile throw rather than return.
  EXPECT_THROW(RenameFile(dir.File("missing"), dir.File("x")), TError);
}

TEST(Files, ReadOnlyAttribute) {
  test::TScratchDir dir;
  std::string name = dir.File("ro.bin");
  test::WriteFileBytes(name, Bytes{1});
  EXPECT_FALSE(IsReadOnly(name));
  ASSERT_TRUE(SetReadOnly(name));
  EXPECT_TRUE(IsReadOnly(name));
  ASSERT_TRUE(ClearReadOnly(name));
  EXPECT_FALSE(IsReadOnly(name));
  // Clearing the attribute of a missing file reports false.
  EXPECT_FALSE(ClearReadOnly(dir.File("missing")));
}

TEST(Files, ForceDirectoriesMakesParents) {
  test::TScratchDir dir;
  std::string deep = (dir.Path() / "a" / "b" / "c").string();
  ForceDirectories(deep);
  EXPECT_TRUE(DirectoryExists(deep));
  ForceDirectories(deep);  // existing: no error
  test::WriteFileBytes(dir.File("file"), Bytes{1});
  // A path running through an existing regular file cannot become a directory, so creation throws.
  EXPECT_THROW(ForceDirectories((dir.Path() / "file" / "sub").string()), TError);
}

}  // namespace
}  // namespace kelofs
