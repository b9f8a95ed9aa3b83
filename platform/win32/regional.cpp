#include <windows.h>

#include "platform/regional.h"

namespace kelofs {

namespace {
// Windows allows separators of up to three characters plus the terminator.
void ReadLocaleValue(LCTYPE type, std::string& value) {
  char buffer[16] = {};
  const int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buffer, sizeof buffer);
  if (n > 1) value.assign(buffer, static_cast<size_t>(n - 1));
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
