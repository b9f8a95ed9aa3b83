/*
 * Tests the path helpers: NormalizePath against a scratch directory that the fixture makes
 * current, so relative paths resolve under base_, plus the wildcard test and the folder and name
 * split. Checks of exact letter case and of long-path lengths run only off Windows, where the
 * expected results use the on-disk spelling and '/' separators.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "script/paths.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

const std::string kSep(1, kPathDelimiter);

// Runs the test body with the scratch directory as the current directory.
class ScriptPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the change so TearDown can restore the working directory for later tests.
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    base_ = FullPathName(dir_.Path().string());
    // Trailing separators are stripped so each expected path appends exactly one kSep.
    while (!base_.empty() && IsPathDelimiter(base_.back()))
      base_.pop_back();
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  test::TScratchDir dir_;
  std::filesystem::path saved_;
  std::string base_;  // the scratch directory, absolute, without a trailing separator
};

TEST_F(ScriptPaths, NormalizeMakesAbsoluteAndMarksDirectories) {
  // "sub" exists, so it gains a separator without asDirectory; "new" does not exist and gets one
  // only from asDirectory.
  ForceDirectories(base_ + kSep + "sub");
  struct Case {
    std::string Path;
    bool AsDirectory;
    std::string Expected;
  } cases[] = {
      {"", false, ""},
      {"", true, ""},
      {base_, false, base_ + kSep},
      {base_ + kSep, true, base_ + kSep},
      {"file.txt", false, base_ + kSep + "file.txt"},
      {"new", true, base_ + kSep + "new" + kSep},
      {"sub", false, base_ + kSep + "sub" + kSep},
      {".", false, base_ + kSep},
      {"sub\\..\\z.txt", false, base_ + kSep + "z.txt"},
      {"sub/./x/../y.txt", false, base_ + kSep + "sub" + kSep + "y.txt"},
      {base_ + kSep + "a" + kSep + ".." + kSep + "b", false, base_ + kSep + "b"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NormalizePath(c.Path, c.AsDirectory), c.Expected) << c.Path << " " << c.AsDirectory;
}

TEST_F(ScriptPaths, NamesInAnotherLetterCaseAreFound) {
  ForceDirectories(base_ + kSep + "Game" + kSep + "Data");
  test::WriteFileBytes(base_ + kSep + "Game" + kSep + "Data" + kSep + "File.BIN", {1, 2});
  const std::string asked = NormalizePath("GAME\\data\\file.bin", false);
  EXPECT_TRUE(FileExists(asked));
  EXPECT_EQ(NormalizePath("game", false).back(), kPathDelimiter);  // found as a directory
#ifndef _WIN32
  // The existing spelling is taken, component by component, as far as it exists.
  EXPECT_EQ(asked, base_ + "/Game/Data/File.BIN");
  // Only components that exist take the on-disk spelling; "missing/x.bin" keeps its own.
  EXPECT_EQ(NormalizePath("game/DATA/missing/x.bin", false), base_ + "/Game/Data/missing/x.bin");
  EXPECT_EQ(NormalizePath("game/data/File.BIN", false), base_ + "/Game/Data/File.BIN");
  // Several candidates: the exact one wins, else the first in byte order.
  ForceDirectories(base_ + "/dup");
  ForceDirectories(base_ + "/DUP");
  EXPECT_EQ(NormalizePath("dup", true), base_ + "/dup/");
  // No exact match for "Dup", so byte order picks "DUP": capitals sort before lowercase letters.
  EXPECT_EQ(NormalizePath("Dup", true), base_ + "/DUP/");
  EXPECT_EQ(NormalizePath("/", false), "/");
  EXPECT_EQ(NormalizePath("/../..", false), "/");
  EXPECT_EQ(NormalizePath("//x//y", false), "/x/y");
#endif
}

TEST_F(ScriptPaths, VeryLongPathsAreResolved) {
  std::string deep;
  for (int i = 0; i < 100000; ++i)
    deep += "d\\";
  deep += "f.txt";
  const std::string result = NormalizePath(deep, false);
#ifndef _WIN32
  // Worked: one separator after base_, 100000 times "d/" is 200000, plus "f.txt" is 5, giving
  // base_.size() + 200006.
  EXPECT_EQ(result.size(), base_.size() + 200000 + 6);
  EXPECT_EQ(result.substr(result.size() - 8), "/d/f.txt");
#endif
  EXPECT_FALSE(FileExists(result));
}

TEST(ScriptPathHelpers, WildcardsAndParts) {
  EXPECT_TRUE(HasWildcards("*.fsh"));
  EXPECT_TRUE(HasWildcards("a?c"));
  // Only "*" and "?" count; brackets do not.
  EXPECT_FALSE(HasWildcards("data[slash]a.fsh"));
  EXPECT_FALSE(HasWildcards(""));
  EXPECT_EQ(ExtractFilePath("C:\\in\\a.fsh"), "C:\\in\\");
  EXPECT_EQ(ExtractFilePath("/in/a.fsh"), "/in/");
  EXPECT_EQ(ExtractFilePath("a.fsh"), "");
  EXPECT_EQ(ExtractFileName("C:\\in\\a.fsh"), "a.fsh");
  // A path ending in a separator has an empty name.
  EXPECT_EQ(ExtractFileName("/in/"), "");
}

}  // namespace
}  // namespace kelofs
