/*
 * Tests the POSIX-side wildcard matcher and listing order directly, then FindFiles against a
 * fixture directory holding files, directories, a read-only file and a dot file. Windows takes its
 * order from the OS, so listings there are sorted before comparison and the same expectations hold
 * on both systems. The link test runs only on POSIX.
 */
#include "platform/find_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using Names = std::vector<std::string>;

TEST(FindFiles, MatchesOnlyStarAndQuestionMarkAsWildcards) {
  struct TCase {
    const char* Name;
    const char* Pattern;
    bool Match;
  };
  // Traced through FileNameMatches: "a" against "a.*" fails as a whole pattern, then the trailing
  // ".*" is dropped and "a" matches "a"; for "ab" the shortened pattern "a" still fails.
  const TCase cases[] = {
      {"a.fsh", "*.fsh", true},
      {"A.FSH", "*.fsh", true},    // A to Z ignore case
      {"a.fshx", "*.fsh", false},  // the pattern covers the whole name
      {"xa.fsh", "a*", false},
      {"data[slash]a.fsh", "data[slash]*.fsh", true},
      {"datas.fsh", "data[s]*.fsh", false},  // "[s]" is no set
      {"[", "[", true},
      {"a]", "?]", true},
      {"abc", "a?c", true},
      {"ac", "a?c", false},  // "?" is exactly one character
      {"abbc", "a?c", false},
      {"bab", "*b*b", true},
      {"ab", "*b*b", false},
      {"mississippi", "*sip*", true},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ppx", false},
      {".hidden", "*", true},
      {"noext", "*.*", true},  // "*.*" matches every name, as on Windows
      {"a", "a.*", true},
      {"a.b.c", "*.c", true},
      {"ab", "a.*", false},
      {"x", "", false},
      {"\xE9t\xE9", "\xC9T\xC9", false},  // only A to Z fold
      {"\xE9t\xE9", "\xE9T\xE9", true},
      {"a*b", "a*b", true},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FileNameMatches(c.Name, c.Pattern), c.Match) << c.Name << " ~ " << c.Pattern;
  }
  // Many stars over a long near-miss: the backtracking stays correct.
  EXPECT_FALSE(FileNameMatches(std::string(300, 'a'), "*a*a*a*a*a*a*a*a*a*a*b"));
  // With a trailing "b" the same pattern matches, since each star can absorb the extra "a"s
  // between the required ones.
  EXPECT_TRUE(FileNameMatches(std::string(300, 'a') + "b", "*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(FindFiles, OrderIsTheNtfsUpperCaseOrder) {
  Names names = {"~", "_x", "[z", "Z", "B.fsh", "b", "a_", "a", "A"};
  std::sort(names.begin(), names.end(), FileNameOrderLess);
  // Upper-casing (not lower-casing) puts "[" and "_" after the letters.
  EXPECT_EQ(names, (Names{"A", "a", "a_", "b", "B.fsh", "Z", "[z", "_x", "~"}));
  // A name is never less than itself, so the order is strict.
  EXPECT_FALSE(FileNameOrderLess("a", "a"));
  EXPECT_TRUE(FileNameOrderLess("\x7F", "\x80"));  // bytes compare unsigned
}

class FindFilesInDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    // These names differ in the case of their first letter or ending, so case-insensitive patterns
    // must return all three data files.
    for (const char* name : {"data[slash]a.fsh", "data[slash]b.FSH", "Data[slash]c.fsh",
                             ".hidden.fsh", "other.txt", "noext", "read-only.fsh"}) {
      test::WriteFileBytes(dir_.File(name), test::Bytes{1});
    }
    // The read-only file must still be listed by FindFiles.
    ASSERT_TRUE(SetReadOnly(dir_.File("read-only.fsh")));
    std::filesystem::create_directory(dir_.Path() / "folder.fsh");
    // A directory whose name matches both "data*" and "*.fsh" shows that directories are left out
    // of every listing.
    std::filesystem::create_directory(dir_.Path() / "data[slash]d.fsh");
  }
  void TearDown() override { ClearReadOnly(dir_.File("read-only.fsh")); }

  // The listing order is the OS's on Windows (NTFS sorts; other file systems
  // need not), the NTFS order on POSIX.
  static Names Ordered(Names names) {
#ifdef _WIN32
    std::sort(names.begin(), names.end(), FileNameOrderLess);
#endif
    return names;
  }

  test::TScratchDir dir_;
};

TEST_F(FindFilesInDirectory, ListsMatchingFilesOnlyInNtfsOrder) {
  const std::string dir = dir_.Path().string();
  struct TCase {
    const char* Pattern;
    Names Expected;
  };
  // Upper-case order puts "." before "D", so the dot file comes first; "*.*" takes in "noext"
  // through the trailing ".*" rule; a pattern holding a separator yields nothing.
  const TCase cases[] = {
      {"*.fsh",
       {".hidden.fsh", "data[slash]a.fsh", "data[slash]b.FSH", "Data[slash]c.fsh",
        "read-only.fsh"}},
      {"DATA[SLASH]?.fsh", {"data[slash]a.fsh", "data[slash]b.FSH", "Data[slash]c.fsh"}},
      {"*.*",
       {".hidden.fsh", "data[slash]a.fsh", "data[slash]b.FSH", "Data[slash]c.fsh", "noext",
        "other.txt", "read-only.fsh"}},
      {"noext", {"noext"}},
      {"folder.fsh", {}},  // directories never
      {"missing", {}},
      {"", {}},
      {"*/*", {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Ordered(FindFiles(dir, c.Pattern)), c.Expected) << c.Pattern;
  }
}

TEST_F(FindFilesInDirectory, AcceptsEitherSeparatorAndMissingDirectories) {
  const Names expected = {"data[slash]a.fsh", "data[slash]b.FSH", "Data[slash]c.fsh"};
  std::string dir = dir_.Path().string();
  // A trailing "/" and a trailing "\" name the same directory.
  EXPECT_EQ(Ordered(FindFiles(dir + "/", "data*")), expected);
  EXPECT_EQ(Ordered(FindFiles(dir + "\\", "data*")), expected);
  std::filesystem::create_directory(dir_.Path() / "sub");
  test::WriteFileBytes(dir_.File("sub/inner.bin"), test::Bytes{2});
  // A "\" inside the path also works as a separator on POSIX.
  EXPECT_EQ(FindFiles(dir + "\\sub", "*"), Names{"inner.bin"});
  EXPECT_EQ(FindFiles(dir + "/missing", "*"), Names{});
  EXPECT_EQ(FindFiles(dir_.File("noext"), "*"), Names{});  // a file is no directory
}

TEST_F(FindFilesInDirectory, LinksCountAsWhatTheyPointTo) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  // link.fsh points to a regular file and is listed, while dirlink.fsh points to a directory and
  // broken.fsh to nothing, so neither is.
  std::filesystem::create_symlink(dir_.Path() / "noext", dir_.Path() / "link.fsh");
  std::filesystem::create_directory_symlink(dir_.Path() / "folder.fsh",
                                            dir_.Path() / "dirlink.fsh");
  std::filesystem::create_symlink(dir_.Path() / "gone", dir_.Path() / "broken.fsh");
  EXPECT_EQ(FindFiles(dir_.Path().string(), "*link.fsh"), Names{"link.fsh"});
  EXPECT_EQ(FindFiles(dir_.Path().string(), "broken.fsh"), Names{});
#endif
}

}  // namespace
}  // namespace kelofs
