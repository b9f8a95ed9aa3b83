#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/ascii_text.h"
#include "base/path_text.h"

#include "platform/paths.h"
#include "platform/win32/wide.h"

namespace kelofs {

namespace {

// The full path names the API gives are plain drive or UNC paths; a "\\?\"
// form that WidePath added for a long input is dropped again.
std::string WithoutLongPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return Utf8Text(L"\\\\" + path.substr(8));
  if (path.rfind(L"\\\\?\\", 0) == 0) return Utf8Text(path.substr(4));
  return Utf8Text(path);
}

}  // namespace

std::string CurrentDirectory() {
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) return WithoutLongPrefix(std::wstring(buffer.data(), n));
    buffer.resize(n + 1);
  }
  return {};
}

std::string FullPathName(const std::string& path) {
  if (path.empty()) return {};
  const std::wstring wide = WideText(path);
  if (wide.empty()) return {};
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return {};
    if (n < buffer.size()) return WithoutLongPrefix(std::wstring(buffer.data(), n));
    buffer.resize(n + 1);
  }
  return {};
}

namespace {

// The final path of an existing file or folder, links and junctions
// followed; nothing when it cannot be opened.
std::optional<std::string> FinalPathOf(const std::string& path) {
  const HANDLE handle =
      CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(handle);
  if (n == 0 || n >= buffer.size()) return std::nullopt;
  return WithoutLongPrefix(std::wstring(buffer.data(), n));
}

}  // namespace

std::string ResolvedPathName(const std::string& path) {
  const std::string full = FullPathName(path);
  if (full.empty()) return {};
  // The longest existing part is resolved by the OS; what follows does not
  // exist yet, so no link can be in it.
  std::string head = full;
  std::vector<std::string> rest;
  while (true) {
    if (const auto final = FinalPathOf(head)) {
      std::string result = *final;
      for (auto it = rest.rbegin(); it != rest.rend(); ++it)
        result += (IsPathDelimiter(result.back()) ? "" : "\\") + *it;
      return result;
    }
    while (!head.empty() && IsPathDelimiter(head.back()))
      head.pop_back();
    const TPathSplit split = SplitPath(head);
    if (split.Folder.empty() || split.Name.empty()) return full;
    rest.emplace_back(split.Name);
    head = std::string(split.Folder);
  }
}

bool IsSameOrBelow(const std::string& path, const std::string& folder) {
  const std::vector<std::string> inner = PathNames(path);
  const std::vector<std::string> outer = PathNames(folder);
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin(),
                    [](const std::string& a, const std::string& b) {
                      return SameAsciiIgnoreCase(a, b);
                    });
}

}  // namespace kelofs
