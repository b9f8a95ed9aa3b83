/*
 * Tests the POSIX host queries on real files in a scratch directory: whole-file reads at and
 * around their size limit, links taken as themselves or followed, and file identities and lock
 * queries.
 */
#include "platform/posix/host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/unit/test_support.h"

namespace kelofs::posix {
namespace {

namespace fs = std::filesystem;

TEST(Host, WholeFilesAreReadUpToTheirLimit) {
  test::TScratchDir dir;
  test::WriteFileBytes(dir.File("four"), {'a', 'b', 'c', 'd'});
  test::WriteFileBytes(dir.File("empty"), {});
  fs::create_directory(dir.Path() / "folder");
  struct TCase {
    const char* Name;
    size_t Limit;
    TWholeFileStatus Status;
    std::string Text;
  };
  // A 4-byte file reads whole at limit 4 but is TooLarge at 3 with no text; an empty file fits a
  // limit of 0.
  const TCase cases[] = {
      {"four", 4, TWholeFileStatus::Read, "abcd"},
      {"four", 3, TWholeFileStatus::TooLarge, ""},
      {"empty", 0, TWholeFileStatus::Read, ""},
      {"missing", 4, TWholeFileStatus::Missing, ""},
      {"folder", 4, TWholeFileStatus::NotRegular, ""},
  };
  for (const TCase& c : cases) {
    const TWholeFile file = ReadWholeFile(dir.File(c.Name), c.Limit);
    EXPECT_EQ(file.Status, c.Status) << c.Name << " " << c.Limit;
    EXPECT_EQ(file.Text, c.Text) << c.Name << " " << c.Limit;
    // No case here fails at the OS level, so Error stays empty in each.
    EXPECT_TRUE(file.Error.empty()) << c.Name;
  }
}

TEST(Host, LinksAreToldFromWhatTheyPointAt) {
  test::TScratchDir dir;
  // A canonical root, so that the fully resolved result of RealPath compares as text.
  const fs::path root = fs::canonical(dir.Path());
  fs::create_directory(root / "target");
  fs::create_directory_symlink("target", root / "good");
  // Points at a name that does not exist: the link itself exists, what it points to does not.
  fs::create_directory_symlink("gone", root / "dangling");
  EXPECT_TRUE(LinkExists((root / "dangling").string()));
  EXPECT_FALSE(PathExists((root / "dangling").string()));
  EXPECT_TRUE(PathExists((root / "good").string()));
  EXPECT_EQ(RealPath((root / "good").string()), (root / "target").string());
  EXPECT_FALSE(RealPath((root / "dangling").string()));
  EXPECT_EQ(LinkTarget((root / "dangling").string()), "gone");
  // A directory is no link, so it has no link target.
  EXPECT_FALSE(LinkTarget((root / "target").string()));
  EXPECT_FALSE(LinkExists((root / "missing").string()));
}

TEST(Host, FilesHaveAnIdentityAndNoLockOfAnotherProcess) {
  test::TScratchDir dir;
  test::WriteFileBytes(dir.File("a"), {1});
  const auto identity = FileIdentity(dir.File("a"));
  ASSERT_TRUE(identity);
  EXPECT_EQ(FileIdentity(dir.File("a"))->Inode, identity->Inode);
  EXPECT_FALSE(FileIdentity(dir.File("missing")));
  // This process holds no lock, and a missing file cannot be opened: both give false.
  EXPECT_FALSE(IsLockedByAnotherProcess(dir.File("a")));
  EXPECT_FALSE(IsLockedByAnotherProcess(dir.File("missing")));
}

}  // namespace
}  // namespace kelofs::posix
