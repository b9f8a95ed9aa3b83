#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error.h"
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
  if (!FileExists(name) || posix::IsFileHeld(name)) return false;
  return unlink(name.c_str()) == 0;
}

void RenameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    throw TError("Cannot rename " + from + " to " + to + ": " + LastOsErrorMessage());
}

bool IsReadOnly(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 && !(info.st_mode & S_IWUSR);
}

bool ClearReadOnly(const std::string& name) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return false;
  if (info.st_mode & S_IWUSR) return true;  // nothing to change: no inode write
  return chmod(name.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool SetReadOnly(const std::string& name) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0) return false;
  return chmod(name.c_str(), (info.st_mode & 07777) & ~(S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

void ForceDirectories(const std::string& name) {
  std::string path = name;
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (path.empty() || DirectoryExists(path)) return;
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) ForceDirectories(path.substr(0, slash));
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    throw TError("Cannot create directory " + name + ": " + LastOsErrorMessage());
}

bool GetFileStamp(const std::string& name, TFileStamp& stamp) {
  struct stat info;
  if (stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp = posix::StampOf(info);
  return true;
}

void RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  // An unlimited hard limit is refused on Linux (the kernel's own ceiling
  // applies): the soft limit then stays where it was.
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace kelofs
