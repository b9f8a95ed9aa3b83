#include <windows.h>

#include "platform/regional.h"
#include "platform/win32/wide.h"

namespace kelofs {

namespace {
// Windows allows separators of up to three characters plus the terminator.
void ReadLocaleValue(LCTYPE type, std::string& value) {
  wchar_t buffer[16] = {};
  const int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer / sizeof buffer[0]);
  if (n > 1) value = Utf8Text(std::wstring_view(buffer, static_cast<size_t>(n - 1)));
}
}  // namespace

TRegionalSeparators RegionalSeparators() {
  TRegionalSeparators result;
  ReadLocaleValue(LOCALE_SDECIMAL, result.Decimal);
  ReadLocaleValue(LOCALE_SDATE, result.Date);
  ReadLocaleValue(LOCALE_STIME, result.Time);
  return result;
}

}  // namespace kelofs
