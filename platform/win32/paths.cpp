#include <windows.h>

#include <vector>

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

}  // namespace kelofs
