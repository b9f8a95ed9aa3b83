/*
 * Tests of ShellCopyFiles, ShellDeletePath and IsProtectedDeletePath, each run against a fresh
 * scratch directory. Build lays out a tree of files and folders from a table, the function under
 * test runs on paths inside it, and Content and std::filesystem then check what is left. Most copy
 * and protection checks are table-driven, with one case per row. The delete tests that depend on
 * the home directory set it with THomeOverride for the length of its scope.
 */
#include "platform/shell_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/stream.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::THomeOverride;

namespace fs = std::filesystem;

// Relative path -> content; a path ending in "/" is a directory.
using Tree = std::vector<std::pair<std::string, std::string>>;

// Names ending in "/" become empty directories. Every other name becomes a file, written after its
// parent folders are made, so a table can list a deep file without listing its folders.
void Build(const test::TScratchDir& dir, const Tree& tree) {
  for (const auto& [name, content] : tree) {
    if (name.back() == '/') {
      fs::create_directories(dir.Path() / name);
      continue;
    }
    fs::create_directories((dir.Path() / name).parent_path());
    test::WriteFileBytes(dir.File(name), test::Bytes(content.begin(), content.end()));
  }
}

// Nothing for a missing file, so an EXPECT_EQ against a string tells "absent" apart from "present
// but empty".
std::optional<std::string> Content(const test::TScratchDir& dir, const std::string& name) {
  if (!FileExists(dir.File(name))) return std::nullopt;
  test::Bytes bytes = test::ReadFileBytes(dir.File(name));
  return std::string(bytes.begin(), bytes.end());
}

// After names only the files that must hold a given content, and other files may exist. Absent is
// checked with fs::exists, so it can name directories too.
struct TCopyCase {
  const char* Title;
  Tree Before;
  std::string Source, Dest;  // relative to the scratch directory
  bool Ok;
  Tree After;                       // files that must hold this content afterwards
  std::vector<std::string> Absent;  // names that must not exist afterwards
};

TEST(ShellFiles, CopiesFilesTreesAndPatterns) {
  // Notable rows: "copy/of/tree/tree" must be absent because a missing destination becomes the
  // copy instead of receiving it; "out/" ends with a separator, so it is taken as a receiving
  // directory; "[slash]" must match literally, so "datas.fsh" and "dataa.fsh" stay behind.
  const TCopyCase cases[] = {
      {"file to a new name in a missing directory",
       {{"in/a.bin", "A"}},
       "in/a.bin",
       "out/deep/new.bin",
       true,
       {{"out/deep/new.bin", "A"}, {"in/a.bin", "A"}},
       {}},
      {"file into an existing directory",
       {{"in/a.bin", "A"}, {"out/", ""}},
       "in/a.bin",
       "out",
       true,
       {{"out/a.bin", "A"}},
       {}},
      {"directory into a missing destination: the destination becomes the copy",
       {{"tree/x.bin", "X"},
        {"tree/sub/y.bin", "Y"},
        {"tree/sub/deeper/.z", "Z"},
        {"tree/empty/", ""}},
       "tree",
       "copy/of/tree",
       true,
       {{"copy/of/tree/x.bin", "X"},
        {"copy/of/tree/sub/y.bin", "Y"},
        {"copy/of/tree/sub/deeper/.z", "Z"}},
       {"copy/of/tree/tree"}},
      {"directory into an existing directory",
       {{"tree/x.bin", "X"}, {"out/", ""}},
       "tree",
       "out",
       true,
       {{"out/tree/x.bin", "X"}},
       {"out/x.bin"}},
      {"pattern into a missing directory: files and matching directories",
       {{"in/a.fsh", "A"}, {"in/b.FSH", "B"}, {"in/c.txt", "C"}, {"in/sub.fsh/inner", "I"}},
       "in/*.fsh",
       "out",
       true,
       {{"out/a.fsh", "A"}, {"out/b.FSH", "B"}, {"out/sub.fsh/inner", "I"}},
       {"out/c.txt"}},
      {"brackets are ordinary characters",
       {{"in/data[slash]a.fsh", "A"}, {"in/datas.fsh", "S"}, {"in/dataa.fsh", "a"}},
       "in/data[slash]*",
       "out/",
       true,
       {{"out/data[slash]a.fsh", "A"}},
       {"out/datas.fsh", "out/dataa.fsh"}},
      {"overwrite of an existing file, shorter content",
       {{"in/a.bin", "new"}, {"out/a.bin", "older"}},
       "in/a.bin",
       "out/a.bin",
       true,
       {{"out/a.bin", "new"}},
       {}},
      {"overwrite inside a copied tree",
       {{"tree/x.bin", "X"}, {"out/tree/x.bin", "old"}},
       "tree",
       "out",
       true,
       {{"out/tree/x.bin", "X"}},
       {}},
      {"backslashes as separators",
       {{"in/a.bin", "A"}},
       "in\\a.bin",
       "out\\b.bin",
       true,
       {{"out/b.bin", "A"}},
       {}},
      {"a source that does not exist",
       {{"in/a.bin", "A"}},
       "in/missing.bin",
       "out/b.bin",
       false,
       {},
       {"out/b.bin"}},
      {"a pattern that matches nothing", {{"in/a.bin", "A"}}, "in/*.fsh", "out", false, {}, {}},
      {"a file onto itself keeps its content",
       {{"in/a.bin", "A"}},
       "in/a.bin",
       "in/a.bin",
       false,
       {{"in/a.bin", "A"}},
       {}},
      {"a directory into itself",
       {{"tree/x.bin", "X"}},
       "tree",
       "tree/sub/inside",
       false,
       {{"tree/x.bin", "X"}},
       {"tree/sub/inside/x.bin"}},
  };
  for (const TCopyCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // A new scratch directory per row keeps one row's output from satisfying another row's checks.
    test::TScratchDir dir;
    Build(dir, c.Before);
    // Both names go through dir.File, so empty names never reach the call here;
    // CopyRefusesEmptyNames covers them.
    EXPECT_EQ(ShellCopyFiles(dir.File(c.Source), dir.File(c.Dest)), c.Ok);
    for (const auto& [name, content] : c.After)
      EXPECT_EQ(Content(dir, name), content) << name;
    for (const std::string& name : c.Absent)
      EXPECT_FALSE(fs::exists(dir.Path() / name)) << name;
  }
}

TEST(ShellFiles, CopyATreeThenDeleteIt) {
  test::TScratchDir dir;
  Build(dir, {{"a/x.bin", "X"}});
  EXPECT_TRUE(ShellCopyFiles(dir.File("a"), dir.File("b")));
  EXPECT_EQ(Content(dir, "b/x.bin"), "X");
  // A missing source fails the copy, and "c" is never created.
  EXPECT_FALSE(ShellCopyFiles(dir.File("none"), dir.File("c")));
  EXPECT_TRUE(ShellDeletePath(dir.File("b")));
  EXPECT_FALSE(fs::exists(dir.Path() / "b"));
  EXPECT_FALSE(ShellDeletePath(""));
  // The second delete of "b" fails because the path no longer exists.
  EXPECT_FALSE(ShellDeletePath(dir.File("b")));
}

// The read-only attribute follows the source. A read-only destination is overwritten and loses the
// attribute, and a read-only source gives a read-only copy.
TEST(ShellFiles, CopyOverwritesReadOnlyFilesAndKeepsTheSourceAttribute) {
  test::TScratchDir dir;
  Build(dir, {{"in/a.bin", "A"}, {"in/ro.bin", "R"}, {"out/a.bin", "old"}});
  ASSERT_TRUE(SetReadOnly(dir.File("out/a.bin")));
  ASSERT_TRUE(SetReadOnly(dir.File("in/ro.bin")));
  EXPECT_TRUE(ShellCopyFiles(dir.File("in/a.bin"), dir.File("out/a.bin")));
  EXPECT_EQ(Content(dir, "out/a.bin"), "A");
  EXPECT_FALSE(IsReadOnly(dir.File("out/a.bin")));
  EXPECT_TRUE(ShellCopyFiles(dir.File("in/ro.bin"), dir.File("out/ro.bin")));
  EXPECT_EQ(Content(dir, "out/ro.bin"), "R");
  EXPECT_TRUE(IsReadOnly(dir.File("out/ro.bin")));
  // Makes the files writable again before the scratch directory is removed.
  for (const char* name : {"in/ro.bin", "out/ro.bin", "out/a.bin"})
    ClearReadOnly(dir.File(name));
}

TEST(ShellFiles, CopyRefusesEmptyNames) {
  test::TScratchDir dir;
  Build(dir, {{"a.bin", "A"}});
  EXPECT_FALSE(ShellCopyFiles("", dir.File("b.bin")));
  EXPECT_FALSE(ShellCopyFiles(dir.File("a.bin"), ""));
}

TEST(ShellFiles, CopiesLinksInsideATreeAsLinks) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  test::TScratchDir dir;
  Build(dir, {{"outside/big.bin", "B"}, {"tree/file.bin", "F"}});
  // dirlink leads out of the tree and loop leads back into it. Following loop would never end, so
  // both must arrive as links.
  fs::create_directory_symlink(dir.Path() / "outside", dir.Path() / "tree" / "dirlink");
  fs::create_symlink(dir.Path() / "tree" / "file.bin", dir.Path() / "tree" / "filelink");
  fs::create_directory_symlink(dir.Path() / "tree", dir.Path() / "tree" / "loop");
  ASSERT_TRUE(ShellCopyFiles(dir.File("tree"), dir.File("copy")));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "copy" / "dirlink"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "copy" / "loop"));
  // A link to a file is copied as a plain file holding the target's bytes.
  EXPECT_FALSE(fs::is_symlink(dir.Path() / "copy" / "filelink"));
  EXPECT_EQ(Content(dir, "copy/filelink"), "F");
#endif
}

TEST(ShellFiles, DeletesFilesAndTrees) {
  test::TScratchDir dir;
  Build(dir, {{"a.bin", "A"},
              {"tree/x.bin", "X"},
              {"tree/sub/.hidden", "H"},
              {"tree/empty/", ""},
              {"tree2/y.bin", "Y"},
              {"keep.bin", "K"}});
  ASSERT_TRUE(SetReadOnly(dir.File("tree/x.bin")));
  // Read-only folders go too (Windows ignores the attribute on folders).
  fs::permissions(dir.Path() / "tree" / "sub", fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_TRUE(ShellDeletePath(dir.File("a.bin")));
  EXPECT_FALSE(fs::exists(dir.Path() / "a.bin"));
  EXPECT_TRUE(ShellDeletePath(dir.File("tree")));
  EXPECT_FALSE(fs::exists(dir.Path() / "tree"));
  // The script's "rmdir" passes directories with a trailing separator.
  EXPECT_TRUE(ShellDeletePath(dir.File("tree2") + "\\"));
  EXPECT_FALSE(fs::exists(dir.Path() / "tree2"));
  EXPECT_FALSE(ShellDeletePath(dir.File("missing")));
  // A sibling of the deleted paths is untouched.
  EXPECT_EQ(Content(dir, "keep.bin"), "K");
}

TEST(ShellFiles, DeleteLeavesFilesThatAreHeldOpen) {
  test::TScratchDir dir;
  Build(dir, {{"tree/held.log", "L"}});
  {
    // An exclusive share mode makes the file count as held by a running instance. While holder is
    // open the delete reports failure and the file stays.
    TFileStream holder(dir.File("tree/held.log"), TFileMode::OpenReadWrite, TShareMode::Exclusive);
    EXPECT_FALSE(ShellDeletePath(dir.File("tree")));
    EXPECT_TRUE(FileExists(dir.File("tree/held.log")));
  }
  // Once holder is closed, the file still has its content and the same delete succeeds.
  EXPECT_EQ(Content(dir, "tree/held.log"), "L");
  EXPECT_TRUE(ShellDeletePath(dir.File("tree")));
  EXPECT_FALSE(fs::exists(dir.Path() / "tree"));
}

TEST(ShellFiles, ProtectedPathsAreClassifiedOnTextAlone) {
  struct TCase {
    const char* Path;
    const char* Home;
    bool Protected;
  };
  // Worked rows: "//" and "\\server" give fewer than two share pieces and are invalid.
  // "C:\Games\.." resolves to the drive with no names. "/home" under home "/home/user" is
  // protected because the home's names start with the path's. "/x" under home "/" is not, because
  // a one-name path cannot lie within a home that has no names. "relative/home" is not absolute,
  // so the home rule is off.
  const TCase cases[] = {
      {"", "", true},
      {"/", "", true},
      {"\\", "", true},
      {"//", "", true},
      {"C:\\", "", true},
      {"C:", "", true},
      {"c:/", "", true},
      {"C:\\.\\", "", true},
      {"C:\\Games\\..", "", true},
      {"\\\\server\\share", "", true},
      {"//server/share/", "", true},
      {"\\\\server", "", true},
      {"\\\\?\\C:\\Games", "", true},  // device paths
      {"\\\\.\\PhysicalDrive0", "", true},
      {"/tmp/..", "", true},
      {"/a/b/../..", "", true},
      {"/a/./b/../../", "", true},
      {"/..", "", true},
      {".", "", true},
      {"a/..", "", true},
      {"../x", "", true},    // climbs above an unknown start
      {"/tmp/*", "", true},  // patterns are never deleted
      {"/tmp/a?", "", true},
      {"/home/user", "/home/user", true},
      {"/home/user/", "/home/user/", true},
      {"/home//user/.", "/home/user", true},
      {"/home/user/games/..", "/home/user", true},
      {"/HOME/User", "/home/user", true},
      {"/home", "/home/user", true},  // above the home directory
      {"C:\\Users\\Bob", "C:\\Users\\Bob", true},
      {"c:/users/", "C:\\Users\\Bob", true},
      {"C:\\Users\\Bob\\Games", "C:\\Users\\Bob", false},
      {"D:\\Users\\Bob", "C:\\Users\\Bob", false},
      {"/home/user/games", "/home/user", false},
      {"/home/username", "/home/user", false},
      {"/tmp/x", "/home/user", false},
      {"/x", "/", false},  // a home of "/" protects only "/"
      {"/x", "", false},
      {"/x", "relative/home", false},
      {"//server/share/dir", "", false},
      {"C:\\Games\\FIFA", "", false},
      {"sub", "", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(IsProtectedDeletePath(c.Path, c.Home), c.Protected)
        << "path '" << c.Path << "' home '" << c.Home << "'";
  }
}

TEST(ShellFiles, DeleteRefusesTheHomeDirectoryAndWhatIsAboveIt) {
  test::TScratchDir dir;
  Build(dir, {{"home/mine.txt", "M"}, {"home/sub/old.txt", "O"}, {"other/x", "X"}});
  // The home directory is scratch "home" for the rest of this test.
  THomeOverride home(dir.File("home"));
  // Each entry reaches the home or its parent only after resolving "." and "..", or names a
  // pattern or nothing at all.
  const std::string refused[] = {
      dir.File("home"),
      dir.File("home") + "/",
      dir.File("home") + "\\.\\",
      dir.File("home/sub/.."),
      dir.File("other/../home"),
      dir.Path().string(),  // above the home directory
      dir.File("home/*"),   // a pattern
      "",
  };
  for (const std::string& path : refused) {
    EXPECT_FALSE(ShellDeletePath(path)) << path;
    // Checked after every refusal, so a partial delete before a refusal would also fail the test.
    EXPECT_EQ(Content(dir, "home/mine.txt"), "M") << path;
  }
  EXPECT_EQ(Content(dir, "other/x"), "X");
  // Inside the home directory, deleting works.
  EXPECT_TRUE(ShellDeletePath(dir.File("home/sub")));
  EXPECT_FALSE(fs::exists(dir.Path() / "home" / "sub"));
  EXPECT_EQ(Content(dir, "home/mine.txt"), "M");
}

TEST(ShellFiles, DeleteRemovesLinksAndNeverFollowsThem) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  test::TScratchDir dir;
  Build(dir, {{"outside/keep.bin", "K"}, {"tree/own.bin", "O"}, {"target/t.bin", "T"}});
  fs::create_directory_symlink(dir.Path() / "outside", dir.Path() / "tree" / "dirlink");
  fs::create_symlink(dir.Path() / "outside" / "keep.bin", dir.Path() / "tree" / "filelink");
  // The tree goes, but both links are only unlinked; what they point to survives.
  EXPECT_TRUE(ShellDeletePath(dir.File("tree")));
  EXPECT_FALSE(fs::exists(dir.Path() / "tree"));
  EXPECT_EQ(Content(dir, "outside/keep.bin"), "K");

  // A link named as the path itself goes as a link, with or without the
  // trailing separator that would make the OS look through it.
  for (const char* suffix : {"", "/", "\\"}) {
    SCOPED_TRACE(suffix);
    // Made again on each pass, since the previous pass deleted it.
    fs::create_directory_symlink(dir.Path() / "target", dir.Path() / "link");
    EXPECT_TRUE(ShellDeletePath(dir.File("link") + suffix));
    EXPECT_FALSE(fs::is_symlink(dir.Path() / "link"));
    EXPECT_EQ(Content(dir, "target/t.bin"), "T");
  }
#endif
}

TEST(ShellFiles, DeleteRefusesTheHomeDirectoryReachedThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  test::TScratchDir dir;
  Build(dir, {{"home/mine.txt", "M"}});
  // alias points at the scratch root, so "alias/home" is the home directory under a name that the
  // text check alone does not match; only the resolved path is refused.
  fs::create_directory_symlink(dir.Path(), dir.Path() / "alias");
  THomeOverride home(dir.File("home"));
  EXPECT_FALSE(ShellDeletePath(dir.File("alias/home")));
  EXPECT_FALSE(ShellDeletePath(dir.File("alias/home/")));
  EXPECT_EQ(Content(dir, "home/mine.txt"), "M");
  // And the home directory named through a link to it.
  fs::create_directory_symlink(dir.Path() / "home", dir.Path() / "homelink");
  // Now home itself is set to a link, and the real folder behind it must be refused too.
  THomeOverride linkedHome(dir.File("homelink"));
  EXPECT_FALSE(ShellDeletePath(dir.File("home")));
  EXPECT_EQ(Content(dir, "home/mine.txt"), "M");
#endif
}

}  // namespace
}  // namespace kelofs
