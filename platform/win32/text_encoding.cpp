/*
 * Converts text in the system's ANSI code page to UTF-8 through UTF-16.
 */
#include <windows.h>

#include "platform/text_encoding.h"
#include "platform/win32/wide.h"

namespace kelofs {

std::string AnsiToUtf8(std::string_view text) {
  return Utf8Text(WideFromAnsi(text));
}

}  // namespace kelofs
