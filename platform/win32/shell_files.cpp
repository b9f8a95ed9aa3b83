#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/shell_files.h"

namespace kelofs {

namespace {

constexpr FILEOP_FLAGS kCopyFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;  // 0x214
constexpr FILEOP_FLAGS kDeleteFlags = FOF_SILENT | FOF_NOCONFIRMATION;  // 0x14, no FOF_ALLOWUNDO
static_assert(kCopyFlags == 0x214 && kDeleteFlags == 0x14);

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The OS full-path rule ("." and ".." resolved, "/" turned into "\"); the
// shell's documentation asks for full paths. Empty when it fails.
std::string FullPath(const std::string& name) {
  std::vector<char> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length =
        GetFullPathNameA(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return {};
    if (length < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(length);
  }
  return {};
}

// Trailing separators dropped, except the one of a drive root ("C:\").
std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && IsSeparator(path.back()) && path[path.size() - 2] != ':')
    path.pop_back();
  return path;
}

// One shell file operation on single names. The name lists end with two zero
// bytes: std::string adds the second one after the explicit one.
bool ShellOperation(UINT function, const std::string& from, const std::string& to,
                    FILEOP_FLAGS flags) {
  std::string fromList = from + '\0';
  std::string toList = to + '\0';
  SHFILEOPSTRUCTA operation = {};
  operation.hwnd = nullptr;
  operation.wFunc = function;
  operation.pFrom = fromList.c_str();
  operation.pTo = to.empty() ? nullptr : toList.c_str();
  operation.fFlags = flags;
  return SHFileOperationA(&operation) == 0;
}

}  // namespace

bool ShellCopyFiles(const std::string& source, const std::string& dest) {
  if (source.empty() || dest.empty()) return false;
  const std::string from = WithoutTrailingSeparator(FullPath(source));
  std::string to = FullPath(dest);
  if (from.empty() || to.empty()) return false;
  // A destination written as a directory is one, even before it exists.
  if (IsSeparator(to.back())) {
    try {
      ForceDirectories(to);
    } catch (const std::exception&) {
      return false;
    }
  }
  to = WithoutTrailingSeparator(to);
  return ShellOperation(FO_COPY, from, to, kCopyFlags);
}

bool ShellDeletePath(const std::string& path) {
  const char* profile = std::getenv("USERPROFILE");
  const std::string home = profile != nullptr ? profile : "";
  if (IsProtectedDeletePath(path, home)) return false;
  const std::string full = WithoutTrailingSeparator(FullPath(path));
  if (full.empty() || IsProtectedDeletePath(full, home)) return false;
  if (GetFileAttributesA(full.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  return ShellOperation(FO_DELETE, full, "", kDeleteFlags);
}

}  // namespace kelofs
