#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text_encoding.h"
#include "platform/files.h"
#include "platform/find_files.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

TEST(TextEncoding, AnsiTextBecomesUtf8) {
  EXPECT_EQ(AnsiToUtf8("plain ascii, 0-9"), "plain ascii, 0-9");
  EXPECT_EQ(AnsiToUtf8(""), "");
  // The Western code page: an accent, the euro sign from the 0x80 block and
  // a letter from the top half.
  EXPECT_EQ(AnsiToUtf8("Mod\xE9"), "Mod\xC3\xA9");
  EXPECT_EQ(AnsiToUtf8("\x80 5"), "\xE2\x82\xAC 5");
  EXPECT_EQ(AnsiToUtf8("\xFF"), "\xC3\xBF");
  EXPECT_TRUE(IsValidUtf8(AnsiToUtf8("\x81\x8D\x8F\x90\x9D")));
}

// The platform layer takes and gives UTF-8 names: the files it makes carry
// the Unicode names themselves (checked through the standard library's own
// UTF-8 path), and enumeration and path resolution give them back unchanged.
TEST(TextEncoding, PlatformCallsKeepUnicodeNames) {
  test::TScratchDir dir;
  const std::string names[] = {"\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0",  // Cyrillic
                               "\xCE\xA0\xCE\xB1\xCE\xB9\xCF\x87",  // Greek
                               "\xE6\xB8\xB8\xE6\x88\x8F",          // Chinese
                               "Cafe\xCC\x81",                      // combining accent
                               "mod \xF0\x9F\x8E\xAE"};             // emoji
  for (const std::string& name : names) {
    const std::string folder = dir.File("") + name;
    ForceDirectories(folder + "/sub");
    const std::string file = folder + "/sub/" + name + ".bin";
    {
      TFileStream stream(file, TFileMode::Create, TShareMode::Exclusive);
      stream.Write("x", 1);
    }
    const std::filesystem::path native(reinterpret_cast<const char8_t*>(file.c_str()));
    EXPECT_TRUE(std::filesystem::is_regular_file(native)) << name;
    EXPECT_TRUE(FileExists(file)) << name;
    EXPECT_TRUE(DirectoryExists(folder)) << name;
    EXPECT_EQ(FindFiles(folder + "/sub", "*"), std::vector<std::string>{name + ".bin"}) << name;
    const std::string full = FullPathName(file);
    EXPECT_EQ(full.substr(full.size() - name.size() - 4), name + ".bin") << name;
    RenameFile(file, folder + "/moved");
    EXPECT_TRUE(RemoveFile(folder + "/moved")) << name;
  }
}

// Paths longer than the classic limit of 260 characters.
TEST(TextEncoding, LongPaths) {
  test::TScratchDir dir;
  std::string folder = dir.File("");
  while (folder.size() < 300)
    folder += std::string(40, 'd') + "/";
  ForceDirectories(folder);
  EXPECT_TRUE(DirectoryExists(folder));
  const std::string file = folder + "long.bin";
  {
    TFileStream stream(file, TFileMode::Create, TShareMode::Exclusive);
    stream.Write("abc", 3);
  }
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(FindFiles(folder, "*.bin"), std::vector<std::string>{"long.bin"});
  const std::string full = FullPathName(file);
  EXPECT_GT(full.size(), 300u);
  EXPECT_NE(full.substr(0, 4), "\\\\?\\") << full;
  EXPECT_EQ(full.substr(full.size() - 8), "long.bin");
  RenameFile(file, folder + "renamed.bin");
  {
    TFileStream stream(folder + "renamed.bin", TFileMode::OpenRead, TShareMode::DenyWrite);
    EXPECT_EQ(stream.Size(), 3);
  }
  EXPECT_TRUE(RemoveFile(folder + "renamed.bin"));
  EXPECT_FALSE(FileExists(folder + "renamed.bin"));
}

}  // namespace
}  // namespace kelofs
