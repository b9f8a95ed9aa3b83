#include <windows.h>

#include <climits>

#include "platform/text_compare.h"

namespace kelofs {

bool SameTextIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  if (a.size() > static_cast<size_t>(INT_MAX)) return false;
  const int length = static_cast<int>(a.size());
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), length, b.data(), length) ==
         CSTR_EQUAL;
}

}  // namespace kelofs
