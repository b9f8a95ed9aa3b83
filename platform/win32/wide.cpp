#include "platform/win32/wide.h"

#include <windows.h>

#include <climits>
#include <vector>

#include "base/text_encoding.h"

namespace kelofs {

namespace {

std::wstring ToWide(UINT codePage, std::string_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), n);
  return wide;
}

bool IsDriveAbsolute(std::wstring_view path) {
  return path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

}  // namespace

std::wstring WideText(std::string_view text) {
  return ToWide(IsValidUtf8(text) ? CP_UTF8 : CP_ACP, text);
}

std::wstring WideFromAnsi(std::string_view text) {
  return ToWide(CP_ACP, text);
}

std::string Utf8Text(std::wstring_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = WideText(path);
  // Below this length every API takes the path as it is; a directory must
  // leave room for an 8.3 file name, hence the margin of 12.
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::vector<wchar_t> buffer(n + 1);
  const DWORD got = GetFullPathNameW(wide.c_str(), n + 1, buffer.data(), nullptr);
  if (got == 0 || got > n) return wide;
  std::wstring full(buffer.data(), got);
  // "\\?\" turns off every rewriting of the name, so separators must already
  // be the native ones.
  for (wchar_t& c : full)
    if (c == L'/') c = L'\\';
  if (IsDriveAbsolute(full)) return L"\\\\?\\" + full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return wide;
}

}  // namespace kelofs
