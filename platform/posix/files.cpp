/*
 * Carries out the file operations on POSIX through direct system calls. Calls that change the disk
 * first pass a named fault point: FaultPoint where failure is thrown, FaultFails where the result
 * reports it. RemoveFile also consults the share locks.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/path_text.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/posix/file_stamp.h"
#include "platform/posix/share_lock.h"

namespace kelofs {

bool FileExists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RemoveFile(const std::string& name) {
  // A missing name, a directory or a file that posix::IsFileHeld reports gives false without
  // touching the disk.
  if (!FileExists(name) || posix::IsFileHeld(name)) return false;
  if (FaultFails("deleting", name)) return false;
  return unlink(name.c_str()) == 0;
}

void RenameFile(const std::string& from, const std::string& to) {
  FaultPoint("renaming", from);
  // On POSIX std::rename replaces an existing target; across file systems it fails and throws.
  if (std::rename(from.c_str(), to.c_str()) != 0)
    throw TError("Cannot rename " + from + " to " + to + ": " + LastOsErrorMessage());
}

bool LinkFile(const std::string& existing, const std::string& newName) {
  if (FaultFails("linking", newName)) return false;
  // A hard link: both names then share one file; link fails when newName already exists.
  return link(existing.c_str(), newName.c_str()) == 0;
}

void SyncDirectory(const std::string& directory) {
  FaultPoint("flushing", directory);
  const int fd =
      open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be opened is not reported; nothing is synced.
  if (fd < 0) return;
  // File systems that cannot sync a directory say EINVAL: nothing to wait for.
  if (fsync(fd) != 0 && errno != EINVAL) {
    const std::string why = LastOsErrorMessage();
    close(fd);
    throw TError("Error flushing " + directory + ": " + why);
  }
  close(fd);
}

int64_t FreeDiskSpace(const std::string& path) {
  // Read once per process: a nonempty KELOFS_FREE_SPACE replaces the real figure, and atoll turns
  // text that is no number into 0.
  static const char* const stand = std::getenv("KELOFS_FREE_SPACE");
  if (stand && *stand) return std::atoll(stand);
  struct statvfs info;
  if (statvfs(path.empty() ? "." : path.c_str(), &info) != 0) return -1;
  // Blocks free to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
  // 4096000.
  return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

bool IsReadOnly(const std::string& name) {
  struct stat info;
  // Only the owner's write bit decides; a missing file is not read-only.
  return stat(name.c_str(), &info) == 0 && !(info.st_mode & S_IWUSR);
}

bool ClearReadOnly(const std::string& name) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return false;
  if (info.st_mode & S_IWUSR) return true;  // nothing to change: no inode write
  if (FaultFails("changing attributes of", name)) return false;
  // Keeps the permission bits (07777 drops the file type) and adds only the owner's write bit.
  return chmod(name.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool SetReadOnly(const std::string& name) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return false;
  // Clears the write bits of owner, group and others; every other bit stays.
  return chmod(name.c_str(), (info.st_mode & 07777) & ~(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void ForceDirectories(const std::string& name) {
  std::string path = name;
  // Trailing slashes are dropped but "/" stays: "a/b//" becomes "a/b".
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (path.empty() || DirectoryExists(path)) return;
  // The parent, without its separator; none for a bare name or "/name".
  const std::string_view folder = SplitPath(path, kPosixPathDelimiters).Folder;
  // Parents first: for "a/b/c" the folder "a/b/" is cut to "a/b" and made before "c"; a folder of
  // "/" or none stops the recursion.
  if (folder.size() > 1) ForceDirectories(std::string(folder.substr(0, folder.size() - 1)));
  FaultPoint("creating directory", path);
  // EEXIST is accepted, so a directory made meanwhile does not fail the call.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    throw TError("Cannot create directory " + name + ": " + LastOsErrorMessage());
}

void ForgetCachedContent(const std::string& name) {
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // Asks the kernel to drop the file's cached pages; this is advice, and its result is ignored.
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

bool RemoveEmptyDirectory(const std::string& name) {
  if (!DirectoryExists(name)) return false;
  if (FaultFails("removing directory", name)) return false;
  return rmdir(name.c_str()) == 0;
}

bool GetFileStamp(const std::string& name, TFileStamp& stamp) {
  struct stat info;
  // Only regular files have a stamp; on false, stamp is left as it was.
  if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp = posix::StampOf(info);
  return true;
}

void RaiseOpenFileLimit() {
  struct rlimit limit;
  // Nothing to do when the limits cannot be read or the soft limit already reaches the hard one.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // An unlimited hard limit is refused on Linux (the kernel's own ceiling
  // applies): the soft limit then stays where it was.
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace kelofs
