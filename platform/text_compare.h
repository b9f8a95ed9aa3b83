// Comparison of text as the user's locale sees it, letter case
// ignored: the rule that named command-line options are matched by.
#pragma once

#include <string_view>

namespace kelofs {

// True when a and b are equal under the user's locale with letter case
// ignored. Windows: CompareStringW with NORM_IGNORECASE for the user's
// default locale (a linguistic comparison) over the UTF-16 of both texts,
// which must have the same length.
// POSIX: byte by byte, each folded with tolower_l in the locale that the
// environment selects (LC_ALL, LC_CTYPE, LANG), read without changing the
// process's global locale; "C" when the environment names none that exists.
// Never throws.
bool SameTextIgnoreCase(std::string_view a, std::string_view b);

}  // namespace kelofs
