/*
 * File and folder operations on Windows, taking UTF-8 names that WidePath turns into paths for the
 * wide API. Existence and read-only checks read the attribute word, where INVALID_FILE_ATTRIBUTES
 * means the name could not be found or read. Several changing calls ask the fault layer first:
 * FaultFails turns into a false return, and FaultPoint comes before calls that throw. Rename and
 * directory-creation failures throw TError with the system's message; the other calls report
 * through their return value.
 */
#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "base/path_text.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/win32/file_stamp.h"
#include "platform/win32/wide.h"

namespace kelofs {

namespace {
DWORD Attributes(const std::string& name) {
  return GetFileAttributesW(WidePath(name).c_str());
}
}  // namespace

bool FileExists(const std::string& name) {
  DWORD attributes = Attributes(name);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& name) {
  DWORD attributes = Attributes(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& name) {
  // A missing name or a directory returns false without calling DeleteFileW.
  if (!FileExists(name)) return false;
  if (FaultFails("deleting", name)) return false;
  return DeleteFileW(WidePath(name).c_str()) != 0;
}

void RenameFile(const std::string& from, const std::string& to) {
  FaultPoint("renaming", from);
  // MOVEFILE_COPY_ALLOWED lets the move cross volumes by copying and then deleting the source, so
  // the move is a single step only within one volume.
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    throw TError("Cannot rename " + from + " to " + to + ": " + LastOsErrorMessage());
}

bool LinkFile(const std::string& existing, const std::string& newName) {
  if (FaultFails("linking", newName)) return false;
  // CreateHardLinkW takes the new name first and the existing file second.
  return CreateHardLinkW(WidePath(newName).c_str(), WidePath(existing).c_str(), nullptr) != 0;
}

void SyncDirectory(const std::string& directory) {
  // Renames are written through (MOVEFILE_WRITE_THROUGH); a directory
  // handle cannot be flushed without backup rights.
  FaultPoint("flushing", directory);
}

int64_t FreeDiskSpace(const std::string& path) {
  // The variable is read once per process. A non-empty value, parsed by atoll, replaces the real
  // figure: KELOFS_FREE_SPACE=1000 makes every call return 1000.
  static const char* const stand = std::getenv("KELOFS_FREE_SPACE");
  if (stand && *stand) return std::atoll(stand);
  ULARGE_INTEGER available;
  // An empty path asks about the current directory's volume; a failed query gives -1.
  if (!GetDiskFreeSpaceExW(WidePath(path.empty() ? "." : path).c_str(), &available, nullptr,
                           nullptr))
    return -1;
  return static_cast<int64_t>(available.QuadPart);
}

bool IsReadOnly(const std::string& name) {
  DWORD attributes = Attributes(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool ClearReadOnly(const std::string& name) {
  DWORD attributes = Attributes(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return true;  // nothing to change
  if (FaultFails("changing attributes of", name)) return false;
  return SetFileAttributesW(WidePath(name).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
}

bool SetReadOnly(const std::string& name) {
  DWORD attributes = Attributes(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(WidePath(name).c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

void ForceDirectories(const std::string& name) {
  std::string path = name;
  // Trailing separators are trimmed, but never below three characters, so "C:\a\b\\" becomes
  // "C:\a\b" while "C:\" keeps its root.
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  if (path.empty() || DirectoryExists(path)) return;
  // The parent, without its separator; none for a bare name, "\name" or a
  // drive's root ("C:\name").
  const std::string_view folder = SplitPath(path).Folder;
  // Folder ends with its separator. For "C:\a\b" it is "C:\a\", so "C:\a" is made first. At "C:\a"
  // the folder "C:\" has a colon before its last character, and the recursion stops.
  if (folder.size() > 1 && folder[folder.size() - 2] != ':')
    ForceDirectories(std::string(folder.substr(0, folder.size() - 1)));
  FaultPoint("creating directory", path);
  // ERROR_ALREADY_EXISTS is not an error, so a folder made meanwhile by another process does not
  // cause a throw.
  if (!CreateDirectoryW(WidePath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw TError("Cannot create directory " + name + ": " + LastOsErrorMessage());
}

void ForgetCachedContent(const std::string&) {
  // The cache manager lets go of pages no handle uses by itself.
}

bool RemoveEmptyDirectory(const std::string& name) {
  if (!DirectoryExists(name)) return false;
  if (FaultFails("removing directory", name)) return false;
  return RemoveDirectoryW(WidePath(name).c_str()) != 0;
}

bool GetFileStamp(const std::string& name, TFileStamp& stamp) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(name).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return false;
  stamp = win32::StampOf(data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
  return true;
}

void RaiseOpenFileLimit() {
  // Handles are limited only by memory.
}

}  // namespace kelofs
