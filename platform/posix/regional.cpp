#include <langinfo.h>
#include <locale.h>

#include "platform/regional.h"

namespace kelofs {

TRegionalSeparators RegionalSeparators() {
  TRegionalSeparators result;
  // newlocale with "" resolves the environment (LC_ALL, LC_*, LANG) exactly as
  // setlocale(LC_ALL, "") would, but leaves the global locale alone, so no
  // other formatting in the process changes behind its back.
  locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return result;
  const char* radix = nl_langinfo_l(RADIXCHAR, locale);
  if (radix && *radix) result.Decimal = radix;
  const char* dateFormat = nl_langinfo_l(D_FMT, locale);
  const char* timeFormat = nl_langinfo_l(T_FMT, locale);
  result.Date = SeparatorFromFormat(dateFormat ? dateFormat : "", result.Date);
  result.Time = SeparatorFromFormat(timeFormat ? timeFormat : "", result.Time);
  freelocale(locale);
  return result;
}

}  // namespace kelofs
