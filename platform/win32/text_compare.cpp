/*
 * Compares two UTF-8 texts for equality, ignoring case under the user's default locale, by
 * converting both to UTF-16 and calling CompareStringW.
 */
#include <windows.h>

#include <climits>

#include "platform/text_compare.h"
#include "platform/win32/wide.h"

namespace kelofs {

bool SameTextIgnoreCase(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  const std::wstring wa = WideText(a);
  const std::wstring wb = WideText(b);
  // Different UTF-16 lengths count as unequal. The INT_MAX bound keeps the length within the API's
  // int.
  if (wa.size() != wb.size() || wa.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(wa.size());
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, wa.data(), length, wb.data(),
                        length) == CSTR_EQUAL;
}

}  // namespace kelofs
