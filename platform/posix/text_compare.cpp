/*
 * Compares two byte strings for equality regardless of letter case, lowering only the bytes that
 * differ with tolower_l in the environment's LC_CTYPE locale, which is created once.
 */
#include <ctype.h>
#include <locale.h>

#include "platform/text_compare.h"

namespace kelofs {

namespace {

// The environment's locale, made once; it lives as long as the process.
locale_t UserLocale() {
  static const locale_t locale = [] {
    locale_t made = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (made == static_cast<locale_t>(0))
      made = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    return made;
  }();
  return locale;
}

}  // namespace

bool SameTextIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const locale_t locale = UserLocale();
  for (size_t i = 0; i < a.size(); ++i) {
    // Bytes are widened through unsigned char because tolower_l accepts only unsigned char values
    // or EOF.
    const int x = static_cast<unsigned char>(a[i]);
    const int y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // A zero locale means both newlocale calls failed, so differing bytes stay different.
    if (locale == static_cast<locale_t>(0)) return false;
    if (tolower_l(x, locale) != tolower_l(y, locale)) return false;
  }
  return true;
}

}  // namespace kelofs
