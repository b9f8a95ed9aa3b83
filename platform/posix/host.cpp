/*
 * Answers the host questions through direct POSIX calls. Failures come back as an empty optional,
 * false or a status rather than an exception; ReadWholeFile alone carries the OS message, in
 * Error.
 */
#include "platform/posix/host.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/error.h"

namespace kelofs::posix {

std::string HomeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* user = getpwuid(getuid()); user && user->pw_dir) return user->pw_dir;
  return "/";
}

unsigned UserId() {
  return static_cast<unsigned>(getuid());
}

bool PathExists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0;
}

bool LinkExists(const std::string& name) {
  struct stat info;
  return lstat(name.c_str(), &info) == 0;
}

std::optional<std::string> RealPath(const std::string& name) {
  char resolved[PATH_MAX];
  // PATH_MAX is the buffer size realpath needs for its result.
  if (realpath(name.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

std::optional<std::string> LinkTarget(const std::string& name) {
  char target[PATH_MAX];
  // readlink writes no terminating zero, so the text is taken by the length it returns; a failed
  // or empty read gives nothing.
  const ssize_t length = readlink(name.c_str(), target, sizeof target - 1);
  if (length <= 0) return std::nullopt;
  return std::string(target, static_cast<size_t>(length));
}

std::optional<TFileIdentity> FileIdentity(const std::string& name) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return std::nullopt;
  // Device and inode together name one file, so two names with equal pairs, such as hard links,
  // are the same file.
  return TFileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

bool IsLockedByAnotherProcess(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock query = {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  query.l_start = 0;
  query.l_len = 0;
  // F_GETLK only asks: l_type stays F_UNLCK when a write lock over the whole file (l_len 0 reaches
  // its end) could be taken now; locks of this process never conflict, so only other processes
  // show.
  const bool held = fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
  close(fd);
  return held;
}

TWholeFile ReadWholeFile(const std::string& name, size_t maxSize) {
  TWholeFile result;
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is no failure: the status stays Missing and Error stays empty.
    if (errno != ENOENT) {
      result.Status = TWholeFileStatus::Failed;
      result.Error = LastOsErrorMessage();
    }
    return result;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result.Status = TWholeFileStatus::NotRegular;
  } else if (static_cast<uint64_t>(info.st_size) > maxSize) {
    result.Status = TWholeFileStatus::TooLarge;
  } else {
    result.Status = TWholeFileStatus::Read;
  }
  char buffer[65536];
  // The loop runs only in the Read status; the size checks above skip it for every other status.
  while (result.Status == TWholeFileStatus::Read) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) break;
    if (got < 0) {
      result.Status = TWholeFileStatus::Failed;
      result.Error = LastOsErrorMessage();
      break;
    }
    // The file may have grown since it was measured.
    if (result.Text.size() + static_cast<size_t>(got) > maxSize) {
      result.Status = TWholeFileStatus::TooLarge;
      break;
    }
    result.Text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  // Any outcome but Read returns no text, even bytes read before a late failure.
  if (result.Status != TWholeFileStatus::Read) result.Text.clear();
  return result;
}

}  // namespace kelofs::posix
