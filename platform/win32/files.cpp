#include <windows.h>

#include "platform/error.h"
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
  return DeleteFileW(WidePath(name).c_str()) != 0;
}

void RenameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    throw TError("Cannot rename " + from + " to " + to + ": " + LastOsErrorMessage());
}

bool IsReadOnly(const std::string& name) {
  DWORD attributes = Attributes(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool ClearReadOnly(const std::string& name) {
  DWORD attributes = Attributes(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_READONLY)) return true;  // nothing to change
  return SetFileAttributesW(WidePath(name).c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != 0;
}

bool SetReadOnly(const std::string& name) {
  DWORD attributes = Attributes(name);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return SetFileAttributesW(WidePath(name).c_str(), attributes | FILE_ATTRIBUTE_READONLY) != 0;
}

void ForceDirectories(const std::string& name) {
  std::string path = name;
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  if (path.empty() || DirectoryExists(path)) return;
  const size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0 && path[slash - 1] != ':')
    ForceDirectories(path.substr(0, slash));
  if (!CreateDirectoryW(WidePath(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    throw TError("Cannot create directory " + name + ": " + LastOsErrorMessage());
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
