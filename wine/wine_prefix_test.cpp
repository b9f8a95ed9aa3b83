// The Wine prefix on POSIX: its registry files behind the registry calls, its
// drive letters behind path resolution, and what the script engine makes of
// both.
#ifndef _WIN32

#include "wine/wine_prefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/drive_letters.h"
#include "platform/posix/registry_backend.h"
#include "platform/registry.h"
#include "script/scnparser.h"
#include "tests/unit/script_test_support.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

namespace fs = std::filesystem;

// Points the platform at a prefix for the life of the object.
class TPrefixOverride {
 public:
  // Setting an empty prefix restores the default lookup, and draining the notes leaves the queue
  // empty for the next test.
  explicit TPrefixOverride(const std::string& directory) { SetWinePrefix(directory); }
  ~TPrefixOverride() {
    SetWinePrefix("");
    TakeRegistryNotes();
  }
};

void WriteText(const std::string& name, const std::string& text) {
  test::WriteFileBytes(name, test::Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::string& name) {
  const test::Bytes bytes = test::ReadFileBytes(name);
  return std::string(bytes.begin(), bytes.end());
}

// The W: or N: prefix lets a test compare warnings and notes in one list.
std::vector<std::string> NoteTexts() {
  std::vector<std::string> texts;
  for (const TRegistryNote& note : TakeRegistryNotes())
    texts.push_back((note.Warning ? "W:" : "N:") + note.Text);
  return texts;
}

const std::string kSystemReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\Machine\n"
    "\n"
    "#arch=win64\n"
    "\n"
    "[Software\\\\EA Sports\\\\FIFA 09] 1300000000\n"
    "\"Install Dir\"=\"C:\\\\native\"\n"
    "\n"
    "[Software\\\\Only Native] 1300000000\n"
    "\"Install Dir\"=\"C:\\\\only native\"\n"
    "\n"
    "[Software\\\\Wow6432Node\\\\EA Sports\\\\FIFA 09] 1300000000\n"
    "#time=1cbd5f0e6a4b2c0\n"
    "\"Install Dir\"=\"C:\\\\Games\\\\FIFA 09\\\\\"\n"
    "\"Bad\"=dword:1\n"
    "\n";

// One Shell Folders key whose value uses the str(2): form; the text has no final blank line.
const std::string kUserReg =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
    "\n"
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] "
    "1300000000\n"
    "\"Personal\"=str(2):\"C:\\\\users\\\\me\\\\My Documents\"\n";

TEST(WinePrefix, RegistryValuesComeFromTheTwoFilesThroughThe32BitView) {
  test::TScratchDir dir;
  WriteText(dir.File("system.reg"), kSystemReg);
  WriteText(dir.File("user.reg"), kUserReg);
  TPrefixOverride prefix(dir.Path().string());
  ASSERT_TRUE(WinePrefixFound());
  EXPECT_TRUE(RegistryAvailable());
  EXPECT_EQ(WinePrefixDirectory(), dir.Path().string());

  struct Case {
    TRegistryRoot Root;
    const char* Key;
    const char* Name;
    std::optional<std::string> Text;
  };
  // The second case shows that key and value names ignore case. The third reads a path already
  // under Wow6432Node unchanged. The fourth falls back to the native key. The last shows that the
  // user root does not see machine keys.
  const Case cases[] = {
      {TRegistryRoot::LocalMachine, "Software\\EA Sports\\FIFA 09", "Install Dir",
       "C:\\Games\\FIFA 09\\"},
      {TRegistryRoot::LocalMachine, "SOFTWARE\\ea sports\\fifa 09", "install dir",
       "C:\\Games\\FIFA 09\\"},
      {TRegistryRoot::LocalMachine, "Software\\Wow6432Node\\EA Sports\\FIFA 09", "Install Dir",
       "C:\\Games\\FIFA 09\\"},
      {TRegistryRoot::LocalMachine, "Software\\Only Native", "Install Dir", "C:\\only native"},
      {TRegistryRoot::LocalMachine, "Software\\EA Sports\\FIFA 09", "Missing", std::nullopt},
      {TRegistryRoot::CurrentUser,
       "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", "Personal",
       "C:\\users\\me\\My Documents"},
      {TRegistryRoot::CurrentUser, "Software\\EA Sports\\FIFA 09", "Install Dir", std::nullopt},
  };
  // Every machine case goes through the same cached file, so its parser notes are queued only by
  // the first read.
  for (const Case& c : cases)
    EXPECT_EQ(ReadRegistryString(c.Root, c.Key, c.Name), c.Text) << c.Key << " : " << c.Name;
  // The skipped line is reported once: the file is parsed once.
  const std::vector<std::string> expected = {"N:" + dir.File("system.reg") +
                                             ": line 15 skipped: malformed value"};
  EXPECT_EQ(NoteTexts(), expected);
}

TEST(WinePrefix, A32BitPrefixHasOneView) {
  test::TScratchDir dir;
  std::string text = kSystemReg;
  // Replaces the 11 characters of "#arch=win64", so the native value C:\native answers because
  // there is no 32-bit view.
  text.replace(text.find("#arch=win64"), 11, "#arch=win32");
  WriteText(dir.File("system.reg"), text);
  TPrefixOverride prefix(dir.Path().string());
  EXPECT_EQ(ReadRegistryString(TRegistryRoot::LocalMachine, "Software\\EA Sports\\FIFA 09",
                               "Install Dir"),
            "C:\\native");
}

TEST(WinePrefix, WritingReplacesTheFileAndKeepsEveryOtherByte) {
  test::TScratchDir dir;
  WriteText(dir.File("system.reg"), kSystemReg);
  // Owner-only permissions are checked again after the write, to show the replacement file keeps
  // them.
  fs::permissions(dir.File("system.reg"), fs::perms::owner_read | fs::perms::owner_write);
  TPrefixOverride prefix(dir.Path().string());
  // Read first, so the write must not act on a stale copy of the file.
  ASSERT_TRUE(ReadRegistryString(TRegistryRoot::LocalMachine, "Software\\EA Sports\\FIFA 09",
                                 "Install Dir"));
  ASSERT_TRUE(WriteRegistryString(TRegistryRoot::LocalMachine, "Software\\EA Sports\\FIFA 09",
                                  "Install Dir", "D:\\Moved\\"));
  const std::string after = ReadText(dir.File("system.reg"));
  const size_t line = after.find("\"Install Dir\"=\"D:\\\\Moved\\\\\"\n");
  ASSERT_NE(line, std::string::npos) << after;
  // Only the 32-bit view's key changed: its line and its time stamps.
  EXPECT_EQ(after.substr(0, kSystemReg.find("[Software\\\\Wow6432Node")),
            kSystemReg.substr(0, kSystemReg.find("[Software\\\\Wow6432Node")));
  // The written key's header is no longer followed by its old #time line.
  EXPECT_EQ(after.find("FIFA 09] 1300000000\n#time"), std::string::npos);
  EXPECT_NE(after.find("FIFA 09] 1300000000\n\"Install"), std::string::npos);
  EXPECT_EQ(after.find("#time=1cbd5f0e6a4b2c0"), std::string::npos);
  // The key's other value, the skipped "Bad" line, survives the rewrite.
  EXPECT_NE(after.find("\"Bad\"=dword:1\n"), std::string::npos);
  EXPECT_EQ(ReadRegistryString(TRegistryRoot::LocalMachine, "Software\\EA Sports\\FIFA 09",
                               "Install Dir"),
            "D:\\Moved\\");
  EXPECT_EQ(fs::status(dir.File("system.reg")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // No temporary file is left beside the registry file.
  EXPECT_FALSE(fs::exists(dir.File("system.reg.~kelofs")));

  // A new key of the user's file.
  WriteText(dir.File("user.reg"), kUserReg);
  ASSERT_TRUE(WriteRegistryString(TRegistryRoot::CurrentUser, "Software\\KeloFS", "Mods", "m"));
  const std::string user = ReadText(dir.File("user.reg"));
  // The new key is appended after the original text, which stays byte for byte.
  EXPECT_EQ(user.substr(0, kUserReg.size()), kUserReg);
  EXPECT_NE(user.find("[Software\\\\KeloFS] ", kUserReg.size()), std::string::npos);
  // Both key and value are found again with different case.
  EXPECT_EQ(ReadRegistryString(TRegistryRoot::CurrentUser, "software\\kelofs", "MODS"), "m");
  // A key the 32-bit view does not have yet goes below Wow6432Node.
  ASSERT_TRUE(WriteRegistryString(TRegistryRoot::LocalMachine, "Software\\New Game", "Dir", "x"));
  EXPECT_NE(ReadText(dir.File("system.reg")).find("[Software\\\\Wow6432Node\\\\New Game] "),
            std::string::npos);
}

TEST(WinePrefix, AnOversizedRegistryFileIsNotRead) {
  test::TScratchDir dir;
  WriteText(dir.File("system.reg"), kSystemReg);
  // Sparse: the size counts, not the bytes on disk.
  fs::resize_file(dir.File("system.reg"), (size_t{64} << 20) + 1);
  TPrefixOverride prefix(dir.Path().string());
  EXPECT_FALSE(ReadRegistryString(TRegistryRoot::LocalMachine, "Software\\EA Sports\\FIFA 09",
                                  "Install Dir"));
  const std::vector<std::string> expected = {"N:" + dir.File("system.reg") +
                                             " is larger than 64 MiB; its values are not read"};
  EXPECT_EQ(NoteTexts(), expected);
  // The write reads the file again, hits the same cap and leaves the size unchanged.
  EXPECT_FALSE(WriteRegistryString(TRegistryRoot::LocalMachine, "Software\\X", "Y", "z"));
  EXPECT_EQ(fs::file_size(dir.File("system.reg")), (size_t{64} << 20) + 1);
}

TEST(WinePrefix, WithoutAPrefixNothingIsReadOrWritten) {
  test::TScratchDir dir;
  // Naming a prefix does not create its directory, as the check below shows.
  TPrefixOverride prefix(dir.File("absent"));
  EXPECT_FALSE(WinePrefixFound());
  EXPECT_FALSE(RegistryAvailable());
  EXPECT_FALSE(ReadRegistryString(TRegistryRoot::LocalMachine, "Software\\X", "Y"));
  EXPECT_FALSE(WriteRegistryString(TRegistryRoot::CurrentUser, "Software\\X", "Y", "z"));
  EXPECT_FALSE(fs::exists(dir.File("absent")));
  // Drive letters are ordinary names then, as before there were prefixes.
  EXPECT_EQ(FullPathName("C:\\x"), CurrentDirectory() + "/C:/x");
}

TEST(WinePrefix, DriveLettersResolveThroughDosdevices) {
  test::TScratchDir dir;
  // Made canonical so the expected paths match the resolved link targets.
  const fs::path root = fs::canonical(dir.Path());
  fs::create_directories(root / "drive_c" / "Program Files" / "EA SPORTS" / "FIFA 09");
  fs::create_directories(root / "dosdevices");
  // A relative link for C:, the filesystem root for Z:, and for E: a target that does not exist.
  fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
  fs::create_directory_symlink("/", root / "dosdevices" / "z:");
  fs::create_directory_symlink(root / "nowhere", root / "dosdevices" / "e:");
  TPrefixOverride prefix(root.string());
  const std::string c = (root / "drive_c").string();
  struct Case {
    const char* Path;
    std::string Full;
  };
  // Existing components take their on-disk case, while new ones keep the given case. ".." cannot
  // climb above the drive root. A bare "C:" is the drive root. A dangling link still resolves.
  // "Cx:" and "C:name" are not drive paths, so they stay relative to the current directory.
  const Case cases[] = {
      {"C:\\Program Files\\EA SPORTS\\FIFA 09", c + "/Program Files/EA SPORTS/FIFA 09"},
      {"c:/program files/ea sports/fifa 09/", c + "/Program Files/EA SPORTS/FIFA 09/"},
      {"C:\\PROGRAM FILES\\Ea Sports\\new\\file.txt", c + "/Program Files/EA SPORTS/new/file.txt"},
      {"C:\\..\\..\\Program Files\\.\\x", c + "/Program Files/x"},
      {"C:", c + "/"},
      {"C:\\", c + "/"},
      {"Z:\\tmp\\..\\etc", "/etc"},
      {"z:\\", "/"},
      {"E:\\setup.exe", (root / "nowhere").string() + "/setup.exe"},
      {"Cx:\\a", CurrentDirectory() + "/Cx:/a"},
      {"C:name", CurrentDirectory() + "/C:name"},
  };
  for (const Case& c2 : cases)
    EXPECT_EQ(FullPathName(c2.Path), c2.Full) << c2.Path;
  // D: has no link in dosdevices, so resolution throws instead of falling back to a relative name.
  try {
    FullPathName("d:\\mods");
    ADD_FAILURE() << "no error for a drive without a link";
  } catch (const TUnmappedDriveError& error) {
    EXPECT_EQ(std::string(error.Message()),
              "Drive D: has no link in " + (root / "dosdevices").string());
  }
}

// The platform asks the prefix only through what InstallWineServices put in
// place: without it a prefix on disk stands for nothing.
TEST(WinePrefix, ThePlatformAsksThePrefixOnlyOnceItsServicesAreInstalled) {
  test::TScratchDir dir;
  const fs::path root = fs::canonical(dir.Path());
  WriteText((root / "system.reg").string(), kSystemReg);
  fs::create_directories(root / "drive_c");
  fs::create_directories(root / "dosdevices");
  fs::create_directory_symlink("../drive_c", root / "dosdevices" / "c:");
  TPrefixOverride prefix(root.string());
  const std::string key = "Software\\EA Sports\\FIFA 09";

  // Restores the prefix services when the test ends, so later tests find them in place.
  struct TReinstall {
    ~TReinstall() { InstallWineServices(); }
  } reinstall;
  // With the backend and resolver cleared, the prefix is still found. Yet reads and writes fail
  // without notes, and drive letters are ordinary names.
  posix::SetRegistryBackend({});
  posix::SetDriveResolver({});
  EXPECT_TRUE(WinePrefixFound());
  EXPECT_FALSE(RegistryAvailable());
  EXPECT_FALSE(ReadRegistryString(TRegistryRoot::LocalMachine, key, "Install Dir"));
  EXPECT_FALSE(WriteRegistryString(TRegistryRoot::LocalMachine, key, "Install Dir", "x"));
  EXPECT_TRUE(TakeRegistryNotes().empty());
  EXPECT_EQ(FullPathName("C:\\x"), CurrentDirectory() + "/C:/x");

  // After installing, the same prefix serves the 32-bit view's value and the C: link.
  InstallWineServices();
  EXPECT_TRUE(RegistryAvailable());
  EXPECT_EQ(ReadRegistryString(TRegistryRoot::LocalMachine, key, "Install Dir"),
            "C:\\Games\\FIFA 09\\");
  EXPECT_EQ(FullPathName("C:\\x"), (root / "drive_c").string() + "/x");
}

TEST(WinePrefix, TheScriptEngineSaysOnceWhereItsRegistryIsAndSkipsLinesOnMissingDrives) {
  test::TScratchDir dir;
  {
    // The inner scope ends this override before the real prefix is set below.
    TPrefixOverride prefix(dir.File("absent"));
    test::TRecordingParser r;
    r.Parser.LoadConfiguration();
    // The built-in games' values are all missing: one note covers them.
    EXPECT_TRUE(r.MessagesAt(lvWarning).empty());
    const std::string note =
        "No Wine prefix found at " + dir.File("absent") + ": registry values read as empty";
    const auto notes = r.MessagesAt(lvNote);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), note), 1);
    // A script's own read still warns.
    EXPECT_EQ(r.Parser.EvaluateValue("registry{HKEY_LOCAL_MACHINE:Software\\X:Y}"), "");
    EXPECT_EQ(r.MessagesAt(lvWarning),
              std::vector<std::string>{"HKEY_LOCAL_MACHINE\\Software\\X\\Y is empty"});
  }
  WriteText(dir.File("system.reg"), kSystemReg);
  WriteText(dir.File("user.reg"), kUserReg);
  // An empty dosdevices makes the directory a prefix but gives no drive letter a link.
  fs::create_directories(dir.Path() / "dosdevices");
  TPrefixOverride prefix(dir.Path().string());
  test::TRecordingParser r;
  r.Parser.LoadConfiguration();
  const auto notes = r.MessagesAt(lvNote);
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0], "Wine prefix: " + dir.Path().string());
  // The built-in FIFA 09 variable takes the 32-bit view's value, not C:\native.
  EXPECT_EQ(r.Variable("$dir_fifa09$"), "C:\\Games\\FIFA 09\\");
  EXPECT_EQ(r.Variable("$mydocumentsfolder$"), "C:\\users\\me\\My Documents");

  r.Events.clear();
  // Q: has no link, so the mount line yields nothing, RootDir stays empty and the drive error
  // becomes one warning.
  EXPECT_FALSE(r.Parser.InterpretLine("mountfs Q:\\Games\\FIFA 09").has_value());
  EXPECT_EQ(r.Parser.RootDir, "");
  EXPECT_EQ(r.MessagesAt(lvWarning),
            std::vector<std::string>{"Drive Q: has no link in " + dir.File("dosdevices")});
}

}  // namespace
}  // namespace kelofs

#endif
