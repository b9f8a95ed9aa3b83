#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shell_files.h"
#include "platform/win32/wide.h"

namespace kelofs {

namespace {

constexpr FILEOP_FLAGS kCopyFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;  // 0x214
constexpr FILEOP_FLAGS kDeleteFlags = FOF_SILENT | FOF_NOCONFIRMATION;  // 0x14, no FOF_ALLOWUNDO
static_assert(kCopyFlags == 0x214 && kDeleteFlags == 0x14);

// Trailing separators dropped, except the one of a drive root ("C:\").
std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && IsPathDelimiter(path.back()) && path[path.size() - 2] != ':')
    path.pop_back();
  return path;
}

// One shell file operation on single names. The name lists end with two zero
// characters: std::wstring adds the second one after the explicit one. The
// shell takes no "\\?\" names, so names here keep the classic length limit.
bool ShellOperation(UINT function, const std::string& from, const std::string& to,
                    FILEOP_FLAGS flags) {
  std::wstring fromList = WideText(from) + L'\0';
  std::wstring toList = WideText(to) + L'\0';
  SHFILEOPSTRUCTW operation = {};
  operation.hwnd = nullptr;
  operation.wFunc = function;
  operation.pFrom = fromList.c_str();
  operation.pTo = to.empty() ? nullptr : toList.c_str();
  operation.fFlags = flags;
  return SHFileOperationW(&operation) == 0;
}

// True when inner is outer or lies below it, on text (case ignored).
bool TextSameOrBelow(const std::string& innerText, const std::string& outerText) {
  const std::wstring inner = WideText(innerText);
  const std::wstring outer = WideText(outerText);
  if (outer.empty() || inner.size() < outer.size() ||
      CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, inner.data(),
                     static_cast<int>(outer.size()), outer.data(),
                     static_cast<int>(outer.size())) != CSTR_EQUAL)
    return false;
  const auto isDelimiter = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  return inner.size() == outer.size() || isDelimiter(inner[outer.size()]) ||
         isDelimiter(outer.back());
}

// The name the file system itself gives an existing path, with links and
// junctions resolved and the "\\?\" prefix dropped; empty when unknown.
std::string FinalPath(const std::string& path) {
  HANDLE handle =
      CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(handle);
  if (length == 0 || length >= buffer.size()) return {};
  const std::string result = Utf8Text(std::wstring_view(buffer.data(), length));
  if (result.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + result.substr(8);
  if (result.rfind("\\\\?\\", 0) == 0) return result.substr(4);
  return result;
}

}  // namespace

bool ShellCopyFiles(const std::string& source, const std::string& dest) {
  if (source.empty() || dest.empty()) return false;
  const std::string from = WithoutTrailingSeparator(FullPathName(source));
  std::string to = FullPathName(dest);
  if (from.empty() || to.empty()) return false;
  // A destination written as a directory is one, even before it exists.
  if (IsPathDelimiter(to.back())) {
    try {
      ForceDirectories(to);
    } catch (const std::exception&) {
      return false;
    }
  }
  to = WithoutTrailingSeparator(to);
  // The shell refuses a folder copied into itself (DE_DESTSUBTREE); checked
  // here as well, since not every implementation of the shell does.
  const DWORD attributes = GetFileAttributesW(WidePath(from).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      TextSameOrBelow(to, from))
    return false;
  // A pattern that matches nothing copies nothing: reported as a failure,
  // whatever a given shell returns for it.
  if (from.find_first_of("*?") != std::string::npos) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(WidePath(from).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
  }
  return ShellOperation(FO_COPY, from, to, kCopyFlags);
}

bool ShellDeleteRefuses(const std::string& path) {
  const wchar_t* profile = _wgetenv(L"USERPROFILE");
  const std::string home = profile != nullptr ? Utf8Text(profile) : "";
  if (IsProtectedDeletePath(path, home)) return true;
  const std::string full = WithoutTrailingSeparator(FullPathName(path));
  if (full.empty() || IsProtectedDeletePath(full, home)) return true;
  if (GetFileAttributesW(WidePath(full).c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  // The same rule once more with links and junctions resolved, for names
  // that reach a protected folder another way.
  const std::string real = FinalPath(full);
  return !real.empty() && (IsProtectedDeletePath(real, home) ||
                           (!home.empty() && IsProtectedDeletePath(real, FinalPath(home))));
}

bool ShellDeletePath(const std::string& path) {
  if (ShellDeleteRefuses(path)) return false;
  return ShellOperation(FO_DELETE, WithoutTrailingSeparator(FullPathName(path)), "",
                        kDeleteFlags);
}

}  // namespace kelofs
