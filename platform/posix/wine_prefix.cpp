/*
 * Locates the Wine prefix and its drives. A prefix given to SetWinePrefix is used first, then
 * WINEPREFIX, then "~/.wine", and the choice is cached until SetWinePrefix clears it and raises a
 * generation counter that callers compare to see the change. Drive letters are resolved through
 * the prefix's dosdevices links, and a running wineserver is detected by the lock in its server
 * folder under /tmp.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/ascii_text.h"
#include "platform/paths.h"
#include "platform/posix/wine_dirs.h"
#include "platform/wine_prefix.h"

namespace kelofs {

namespace {

// Empty when no prefix was set; otherwise already absolute.
std::string overridePrefix;
std::optional<std::string> resolvedPrefix;
unsigned generation = 0;

// Absolute, "." and ".." resolved on text, no trailing separator.
std::string AbsoluteName(const std::string& name) {
  std::filesystem::path path(name);
  if (path.is_relative()) path = std::filesystem::path(CurrentDirectory()) / path;
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  return text;
}

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) return user->pw_dir;
  return "/";
}

bool Exists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0;
}

}  // namespace

void SetWinePrefix(const std::string& directory) {
  // An empty directory lets the environment decide again; the cache reset makes the next lookup
  // follow the new choice.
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
      resolvedPrefix = AbsoluteName(HomeDirectory() + "/.wine");
    }
  }
  return *resolvedPrefix;
}

bool WinePrefixFound() {
  const std::string prefix = WinePrefixDirectory();
  // The prefix counts as found when either registry file or the dosdevices folder exists.
  return Exists(prefix + "/system.reg") || Exists(prefix + "/user.reg") ||
         Exists(prefix + "/dosdevices");
}

namespace posix {

unsigned WinePrefixGeneration() {
  return generation;
}

std::string DriveRoot(char letter) {
  const char lower = AsciiLower(letter);
  const char upper = AsciiUpper(letter);
  const std::string devices = WinePrefixDirectory() + "/dosdevices";
  // Links use the lower-case letter: drive 'D' is looked up as ".../dosdevices/d:".
  const std::string link = devices + "/" + lower + ":";
  struct stat info;
  // lstat also accepts a dangling link, so only a drive with no link at all is unmapped.
  if (lstat(link.c_str(), &info) != 0)
    throw TUnmappedDriveError(std::string("Drive ") + upper + ": has no link in " + devices);
  char resolved[PATH_MAX];
  if (realpath(link.c_str(), resolved) != nullptr) return resolved;
  // A drive whose target is missing (an unmounted disc) still names it.
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  // When the entry is not a link, its own absolute name is returned.
  if (length <= 0) return AbsoluteName(link);
  const std::string text(target, static_cast<size_t>(length));
  // A relative target is read against dosdevices: "../drive_c" becomes the prefix plus "/drive_c"
  // after lexically_normal.
  return AbsoluteName(text[0] == '/' ? text : devices + "/" + text);
}

bool WineServerRunning() {
  struct stat info;
  if (stat(WinePrefixDirectory().c_str(), &info) != 0) return false;
  char lockName[128];
  // The server folder is named by the prefix's device and inode in hex, inside a folder for the
  // user's uid.
  std::snprintf(lockName, sizeof lockName, "/tmp/.wine-%u/server-%llx-%llx/lock",
                static_cast<unsigned>(getuid()), static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  const int fd = open(lockName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;
  // l_len 0 covers the whole file, and F_GETLK reports a lock that another process holds on it,
  // which marks the server as running.
  const bool held = fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  close(fd);
  return held;
}

}  // namespace posix

}  // namespace kelofs
