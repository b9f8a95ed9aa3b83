/*
 * Turns Windows error codes into UTF-8 messages from the system's message table, with trailing
 * line breaks and spaces removed. A code with no message becomes "System error" followed by the
 * number.
 */
#include <windows.h>

#include "platform/error.h"
#include "platform/win32/wide.h"

namespace kelofs {

std::string OsErrorMessage(int code) {
  wchar_t buffer[512];
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(code), 0, buffer,
                                      sizeof buffer / sizeof buffer[0], nullptr);
  // FormatMessageW returns zero on failure, so the text is then empty and the fallback below
  // applies.
  std::string text = Utf8Text(std::wstring_view(buffer, length));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

std::string LastOsErrorMessage() {
  return OsErrorMessage(static_cast<int>(GetLastError()));
}

}  // namespace kelofs
