#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/find_files.h"
#include "platform/interrupt.h"
#include "platform/posix/share_lock.h"
#include "platform/shell_files.h"
#include "platform/stream.h"

namespace kelofs {

namespace fs = std::filesystem;

namespace {

bool HasWildcard(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

// "\" as a separator, absolute against the current directory, "." and ".."
// resolved on text, no trailing separator (except for "/" itself).
fs::path Absolute(const std::string& name) {
  std::string text = name;
  std::replace(text.begin(), text.end(), '\\', '/');
  std::error_code error;
  fs::path path = fs::absolute(fs::path(text), error).lexically_normal();
  if (error) return {};
  std::string result = path.string();
  while (result.size() > 1 && result.back() == '/')
    result.pop_back();
  return fs::path(result);
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

// Entry names of a directory in NTFS order, so a copy that stops at a
// failure stops at the same place every run.
std::vector<std::string> SortedEntries(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), FileNameOrderLess);
  return names;
}

// True when inner is outer or lies below it, symbolic links resolved.
bool IsInside(const fs::path& inner, const fs::path& outer) {
  std::error_code error;
  fs::path a = fs::weakly_canonical(inner, error);
  if (error) return false;
  fs::path b = fs::weakly_canonical(outer, error);
  if (error) return false;
  auto mismatch = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return mismatch.first == b.end();
}

bool CopyOneFile(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::file_status targetStatus = fs::status(target, error);
  if (fs::is_directory(targetStatus)) return false;
  // Opening the target would cut the source first if both were one file.
  if (fs::exists(targetStatus) && fs::equivalent(source, target, error)) return false;
  struct stat info;
  if (stat(source.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // No questions: a read-only target is overwritten too, as the shell does.
  if (fs::exists(targetStatus)) ClearReadOnly(target.string());
  try {
    TFileStream in(source.string(), TFileMode::OpenRead, TShareMode::DenyNone);
    TFileStream out(target.string(), TFileMode::Create, TShareMode::DenyWrite);
    CopyStream(in, out);
  } catch (const TError&) {
    return false;
  } catch (const TInterrupted&) {
    // A stop during the copy leaves no half-copied file behind.
    RemoveFile(target.string());
    throw;
  }
  chmod(target.c_str(), info.st_mode & 07777);
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  utimensat(AT_FDCWD, target.c_str(), times, 0);
  return true;
}

bool CopyLink(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::file_status existing = fs::symlink_status(target, error);
  if (fs::is_directory(existing)) return false;
  if (fs::exists(existing) && !fs::remove(target, error)) return false;
  fs::copy_symlink(source, target, error);
  return !error;
}

bool CopyTree(const fs::path& source, const fs::path& target) {
  std::error_code error;
  if (!fs::is_directory(fs::status(target, error)) && !fs::create_directory(target, error))
    return false;
  for (const std::string& name : SortedEntries(source)) {
    const fs::path from = source / name, to = target / name;
    fs::file_status own = fs::symlink_status(from, error);
    fs::file_status pointed = fs::status(from, error);
    bool done = true;
    if (fs::is_symlink(own) && !fs::is_regular_file(pointed)) {
      done = CopyLink(from, to);
    } else if (fs::is_directory(own)) {
      done = CopyTree(from, to);
    } else if (fs::is_regular_file(pointed)) {
      done = CopyOneFile(from, to);
    }  // fifos, sockets and devices have no Windows counterpart: left out
    if (!done) return false;
  }
  return true;
}

// Copies one named thing (file or directory, links followed) to target.
bool CopyEntry(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::file_status status = fs::status(source, error);
  if (fs::is_directory(status)) {
    // A directory copied into itself would grow while it is read.
    if (IsInside(target, source)) return false;
    return CopyTree(source, target);
  }
  if (fs::is_regular_file(status)) return CopyOneFile(source, target);
  return false;
}

bool MakeDirectories(const fs::path& directory) {
  std::error_code error;
  if (fs::is_directory(fs::status(directory, error))) return true;
  fs::create_directories(directory, error);
  return !error && fs::is_directory(fs::status(directory, error));
}

// Deletes what path names without following links; files that a running
// instance holds stay, and make the result false.
bool DeleteTree(const fs::path& path) {
  std::error_code error;
  fs::file_status own = fs::symlink_status(path, error);
  if (error) return false;
  if (fs::is_directory(own)) {
    // The shell ignores a folder's read-only attribute; its counterpart here
    // would keep the entries from being removed.
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && !(info.st_mode & S_IWUSR))
      chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    bool all = true;
    for (const std::string& name : SortedEntries(path))
      all = DeleteTree(path / name) && all;
    return all && rmdir(path.c_str()) == 0;
  }
  if (fs::is_regular_file(own) && posix::IsFileHeld(path.string())) return false;
  return unlink(path.c_str()) == 0;
}

}  // namespace

bool ShellCopyFiles(const std::string& source, const std::string& dest) {
  if (source.empty() || dest.empty()) return false;
  const fs::path from = Absolute(source), to = Absolute(dest);
  if (from.empty() || to.empty()) return false;
  const char last = dest.back();
  std::error_code error;
  const std::string pattern = from.filename().string();
  if (HasWildcard(pattern)) {
    std::vector<std::string> matches;
    for (const std::string& name : SortedEntries(from.parent_path())) {
      if (FileNameMatches(name, pattern)) matches.push_back(name);
    }
    if (matches.empty() || !MakeDirectories(to)) return false;
    for (const std::string& name : matches) {
      if (!CopyEntry(from.parent_path() / name, to / name)) return false;
    }
    return true;
  }
  if (!fs::exists(fs::status(from, error))) return false;
  fs::path target = to;
  if (last == '/' || last == '\\' || fs::is_directory(fs::status(to, error))) {
    if (!MakeDirectories(to)) return false;
    target = to / from.filename();
  } else if (!MakeDirectories(to.parent_path())) {
    return false;
  }
  return CopyEntry(from, target);
}

bool ShellDeleteRefuses(const std::string& path) {
  const std::string home = HomeDirectory();
  if (IsProtectedDeletePath(path, home)) return true;
  const fs::path full = Absolute(path);
  if (full.empty() || IsProtectedDeletePath(full.string(), home)) return true;
  std::error_code error;
  const fs::file_status own = fs::symlink_status(full, error);
  if (error || !fs::exists(own)) return true;
  // A link named as the path is removed as a link: nothing it points to is
  // at risk.
  if (fs::is_symlink(own)) return false;
  // The same rule once more with links resolved, for names that reach a
  // protected directory through a linked parent.
  const fs::path real = fs::canonical(full, error);
  if (error || IsProtectedDeletePath(real.string(), home)) return true;
  const fs::path realHome = home.empty() ? fs::path() : fs::weakly_canonical(fs::path(home), error);
  return !realHome.empty() && IsProtectedDeletePath(real.string(), realHome.string());
}

bool ShellDeletePath(const std::string& path) {
  if (ShellDeleteRefuses(path)) return false;
  const fs::path full = Absolute(path);
  std::error_code error;
  if (fs::is_symlink(fs::symlink_status(full, error))) return unlink(full.c_str()) == 0;
  return DeleteTree(full);
}

}  // namespace kelofs
