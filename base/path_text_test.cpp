/*
 * Tests of the path text helpers: SplitPath with both separator sets, FolderOrCurrent's "." for
 * bare names, PathNames dropping empty pieces, and IsPathDelimiter.
 */
#include "base/path_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelofs {
namespace {

struct TSplitCase {
  std::string Path;
  std::string Folder;
  std::string Name;
};

TEST(PathText, SplitsAfterTheLastSeparatorOfEitherKind) {
  // Drive-letter forms such as "C:x.txt" are not cut at the colon, and "[slash]" is plain text,
  // since only backslash and slash separate.
  const TSplitCase cases[] = {
      {"", "", ""},
      {"a.big", "", "a.big"},
      {"/", "/", ""},
      {"\\", "\\", ""},
      {"/game/zdata_00.big", "/game/", "zdata_00.big"},
      {"C:\\Games\\FIFA 09\\fifa.fat", "C:\\Games\\FIFA 09\\", "fifa.fat"},
      {"C:\\mixed/sep\\last/x.fsh", "C:\\mixed/sep\\last/", "x.fsh"},
      {"out/sub/", "out/sub/", ""},
      {"C:x.txt", "", "C:x.txt"},
      {"data[slash]a.fsh", "", "data[slash]a.fsh"},
  };
  for (const TSplitCase& c : cases) {
    const TPathSplit parts = SplitPath(c.Path);
    EXPECT_EQ(parts.Folder, c.Folder) << c.Path;
    EXPECT_EQ(parts.Name, c.Name) << c.Path;
    // The two parts rejoined must give back the path unchanged.
    EXPECT_EQ(std::string(parts.Folder) + std::string(parts.Name), c.Path);
  }
}

TEST(PathText, PosixNamesAreCutAtSlashesAlone) {
  // With "/" alone, a backslash stays inside the name.
  const TSplitCase cases[] = {
      {"/home/u/a\\b", "/home/u/", "a\\b"},
      {"back\\slash", "", "back\\slash"},
      {"/usr/bin/kelofs", "/usr/bin/", "kelofs"},
  };
  for (const TSplitCase& c : cases) {
    const TPathSplit parts = SplitPath(c.Path, kPosixPathDelimiters);
    EXPECT_EQ(parts.Folder, c.Folder) << c.Path;
    EXPECT_EQ(parts.Name, c.Name) << c.Path;
  }
}

TEST(PathText, FolderOrCurrentNamesTheCurrentDirectoryForABareName) {
  EXPECT_EQ(FolderOrCurrent("fifa.fat"), ".");
  EXPECT_EQ(FolderOrCurrent(""), ".");
  EXPECT_EQ(FolderOrCurrent("/game/fifa.fat"), "/game/");
  EXPECT_EQ(FolderOrCurrent("C:\\game\\"), "C:\\game\\");
  // Under POSIX delimiters the backslash in "a\\b" is no separator, so the name is bare and the
  // folder is ".".
  EXPECT_EQ(FolderOrCurrent("a\\b", kPosixPathDelimiters), ".");
}

TEST(PathText, NamesAreThePiecesBetweenSeparators) {
  using Names = std::vector<std::string>;
  struct TCase {
    std::string Path;
    std::string_view Delimiters;
    Names Expected;
  };
  // Empty pieces from leading, trailing or doubled separators vanish, while "." and ".." stay as
  // names.
  const TCase cases[] = {
      {"", kAnyPathDelimiters, {}},
      {"/", kAnyPathDelimiters, {}},
      {"a", kAnyPathDelimiters, {"a"}},
      {"/game//data\\x.fsh/", kAnyPathDelimiters, {"game", "data", "x.fsh"}},
      {"C:\\..\\.\\a", kAnyPathDelimiters, {"C:", "..", ".", "a"}},
      {"/home/a\\b", kPosixPathDelimiters, {"home", "a\\b"}},
      {"Software\\EA Sports\\\\FIFA 09", "\\", {"Software", "EA Sports", "FIFA 09"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(PathNames(c.Path, c.Delimiters), c.Expected) << c.Path;
}

TEST(PathText, BothSeparatorsAreDelimiters) {
  EXPECT_TRUE(IsPathDelimiter('/'));
  EXPECT_TRUE(IsPathDelimiter('\\'));
  // The colon of a drive letter is not a separator.
  EXPECT_FALSE(IsPathDelimiter(':'));
  EXPECT_FALSE(IsPathDelimiter('.'));
}

}  // namespace
}  // namespace kelofs
