/*
 * Checks TScriptBoundary on real paths in a scratch folder and on registry keys. The path cases
 * cover ".." escapes, a sibling whose name starts like the allowed folder, a single allowed file
 * and its parent, and the empty path. On systems other than Windows, a symbolic link inside the
 * allowed folder is judged by its target. The registry cases cover both views, stray separators, a
 * longer sibling name, the parent key, another root, and an empty key that must allow nothing.
 */
#include "script/boundary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

const std::string kSep(1, kPathDelimiter);

TEST(ScriptBoundary, JudgesPathsAsTheWriteWouldReachThem) {
  test::TScratchDir dir;
  // The root ends with the platform separator, so names can be appended directly.
  const std::string root = FullPathName(dir.Path().string()) + kSep;
  std::filesystem::create_directories(dir.Path() / "game" / "data");
  std::filesystem::create_directories(dir.Path() / "gameplus");
  std::filesystem::create_directories(dir.Path() / "elsewhere");
  TScriptBoundary boundary;
  boundary.AllowFolder(root + "game");
  // The mods folder is never created, so the allowed file does not exist yet, as for an archive
  // that is to be created.
  boundary.AllowFile(root + "mods" + kSep + "one.big");
  struct Case {
    std::string Path;
    bool Allowed;
  } cases[] = {
      {root + "game", true},
      {root + "game" + kSep + "data" + kSep + "new" + kSep + "deeper.fsh", true},
      {root + "game/data/../data/x", true},
      {root + "game" + kSep + ".." + kSep + "elsewhere" + kSep + "x", false},
      {root + "gameplus" + kSep + "x", false},  // a name that starts the same is no folder below
      {root + "mods" + kSep + "one.big", true},
      {root + "mods" + kSep + "two.big", false},
      {root + "mods", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(boundary.AllowsPath(c.Path), c.Allowed) << c.Path;
#ifndef _WIN32
  // A link inside the allowed folder is judged by where it points.
  std::filesystem::create_directory_symlink(dir.Path() / "elsewhere", dir.Path() / "game" / "out");
  // game/out resolves into elsewhere, so a write through it is refused.
  EXPECT_FALSE(boundary.AllowsPath(root + "game/out/planted"));
  // Even the link's own path resolves to its target outside the allowed folder.
  EXPECT_FALSE(boundary.AllowsPath(root + "game/out"));
#endif
}

TEST(ScriptBoundary, AllowsRegistryKeysInBothViewsAndBelowOnly) {
  TScriptBoundary boundary;
  boundary.AllowRegistryKey(TRegistryRoot::LocalMachine, "SOFTWARE\\EA SPORTS\\FIFA 2005");
  boundary.AllowRegistryKey(TRegistryRoot::CurrentUser, "Software\\KeloFS");
  // RegistryKeyNames gives no names for an empty key, so AllowRegistryKey adds no entry.
  boundary.AllowRegistryKey(TRegistryRoot::CurrentUser, "");  // allows nothing
  struct Case {
    TRegistryRoot Root;
    std::string Key;
    bool Allowed;
  } cases[] = {
      {TRegistryRoot::LocalMachine, "Software\\EA Sports\\FIFA 2005", true},
      {TRegistryRoot::LocalMachine, "Software\\Wow6432Node\\EA Sports\\FIFA 2005\\Sub", true},
      {TRegistryRoot::LocalMachine, "\\Software\\\\EA Sports\\FIFA 2005\\", true},
      {TRegistryRoot::LocalMachine, "Software\\EA Sports\\FIFA 2005 Demo", false},
      {TRegistryRoot::LocalMachine, "Software\\EA Sports", false},
      {TRegistryRoot::CurrentUser, "Software\\EA Sports\\FIFA 2005", false},  // other root
      {TRegistryRoot::CurrentUser, "Software\\KeloFS", true},
      {TRegistryRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
      {TRegistryRoot::LocalMachine, "Software\\KeloFS", false},
  };
  // Each failure reports the key, so a broken case can be found among the rest.
  for (const Case& c : cases)
    EXPECT_EQ(boundary.AllowsRegistryKey(c.Root, c.Key), c.Allowed) << c.Key;
}

}  // namespace
}  // namespace kelofs
