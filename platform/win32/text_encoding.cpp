#include <windows.h>

#include "platform/text_encoding.h"
#include "platform/win32/wide.h"

namespace kelofs {

std::string AnsiToUtf8(std::string_view text) {
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX)) return {};
  const int length = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), n);
  return Utf8Text(wide);
}

}  // namespace kelofs
