/*
 * Picks the Wine prefix directory and exposes its drives, server state and registry to the POSIX
 * platform code. SetWinePrefix stores an override, clears the cached directory and bumps a
 * generation counter. WinePrefixDirectory fills that cache on first use: the override first, then
 * WINEPREFIX, then ~/.wine. InstallWineServices hooks the prefix's registry backend and a drive
 * resolver into the platform layer. DriveRoot and WineServerRunning read the prefix the cache
 * names.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/ascii_text.h"
#include "platform/paths.h"
#include "platform/posix/drive_letters.h"
#include "platform/posix/host.h"
#include "platform/posix/registry_backend.h"
#include "wine/posix/wine_dirs.h"
#include "wine/wine_prefix.h"

namespace kelofs {

namespace {

// Absolute form of the last non-empty SetWinePrefix argument; empty means no override.
std::string overridePrefix;
std::optional<std::string> resolvedPrefix;
unsigned generation = 0;

// Absolute, "." and ".." resolved on text, no trailing separator.
std::string AbsoluteName(const std::string& name) {
  std::filesystem::path path(name);
  // lexically_normal resolves ".." without following links, e.g. "/home/u/../v/" gives "/home/v/",
  // and the loop below trims it to "/home/v".
  if (path.is_relative()) path = std::filesystem::path(CurrentDirectory()) / path;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

}  // namespace

void SetWinePrefix(const std::string& directory) {
  // An empty argument drops the override, so WINEPREFIX or the home directory apply again.
  overridePrefix = directory.empty() ? std::string() : AbsoluteName(directory);
  resolvedPrefix.reset();
  ++generation;
}

std::string WinePrefixDirectory() {
  if (!resolvedPrefix) {
    if (!overridePrefix.empty()) {
      resolvedPrefix = overridePrefix;
    } else if (const char* variable = std::getenv("WINEPREFIX"); variable && *variable) {
      resolvedPrefix = AbsoluteName(variable);
    } else {
      resolvedPrefix = AbsoluteName(posix::HomeDirectory() + "/.wine");
    }
  }
  return *resolvedPrefix;
}

bool WinePrefixFound() {
  const std::string prefix = WinePrefixDirectory();
  return posix::PathExists(prefix + "/system.reg") || posix::PathExists(prefix + "/user.reg") ||
         posix::PathExists(prefix + "/dosdevices");
}

void InstallWineServices() {
  posix::SetRegistryBackend(posix::WineRegistryBackend());
  // Without a prefix a drive letter is an ordinary relative name.
  posix::SetDriveResolver([](char letter) -> std::optional<std::string> {
    // Checked on each resolution, so the answer follows the prefix as it is at that moment.
    if (!WinePrefixFound()) return std::nullopt;
    return posix::DriveRoot(letter);
  });
}

namespace posix {

unsigned WinePrefixGeneration() {
  return generation;
}

std::string DriveRoot(char letter) {
  const char lower = AsciiLower(letter);
  const char upper = AsciiUpper(letter);
  const std::string devices = WinePrefixDirectory() + "/dosdevices";
  const std::string link = devices + "/" + lower + ":";
  if (!LinkExists(link))
    throw TUnmappedDriveError(std::string("Drive ") + upper + ": has no link in " + devices);
  // RealPath succeeds only when the target exists, giving it with all links resolved.
  if (const std::optional<std::string> resolved = RealPath(link)) return *resolved;
  // A drive whose target is missing (an unmounted disc) still names it.
  const std::optional<std::string> text = LinkTarget(link);
  // An unreadable link falls back to the link's own absolute name.
  if (!text) return AbsoluteName(link);
  // A relative target counts from dosdevices, so "../drive_c" becomes "<prefix>/drive_c".
  return AbsoluteName((*text)[0] == '/' ? *text : devices + "/" + *text);
}

bool WineServerRunning() {
  const std::optional<TFileIdentity> prefix = FileIdentity(WinePrefixDirectory());
  if (!prefix) return false;
  char lockName[128];
  // E.g. device 0x803 and inode 0x1a2b give ".../server-803-1a2b/lock".
  std::snprintf(lockName, sizeof lockName, "/tmp/.wine-%u/server-%llx-%llx/lock", UserId(),
                static_cast<unsigned long long>(prefix->Device),
                static_cast<unsigned long long>(prefix->Inode));
  return IsLockedByAnotherProcess(lockName);
}

}  // namespace posix

}  // namespace kelofs
