#include <windows.h>

#include "platform/error.h"

namespace kelofs {

std::string OsErrorMessage(int code) {
  char buffer[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

std::string LastOsErrorMessage() {
  return OsErrorMessage(static_cast<int>(GetLastError()));
}

}  // namespace kelofs
