// The user's regional settings that the run log's statistics block uses.
#pragma once

#include <string>
#include <string_view>

namespace kelofs {

// Separators as the user's regional settings give them; each is a short
// non-empty string (Windows allows up to three characters).
struct TRegionalSeparators {
  std::string Decimal = ".";
  std::string Date = "/";
  std::string Time = ":";
};

// Windows: GetLocaleInfoA for the user's default locale (LOCALE_SDECIMAL,
// LOCALE_SDATE, LOCALE_STIME). POSIX: the locale that setlocale(LC_ALL, "")
// selects from the environment, read without changing the process's global
// locale: the decimal point is its radix character; the date and time
// separators are taken from its date and time formats (nl_langinfo D_FMT and
// T_FMT) by SeparatorFromFormat. A value the system does not give, or gives
// empty, falls back to the defaults above. Never throws.
TRegionalSeparators RegionalSeparators();

// The literal text between the first two conversions of a strftime-style
// format ("%d.%m.%Y" gives "."; "%H:%M:%S" gives ":"). Falls back when there
// are fewer than two conversions, or when that text is empty, longer than
// three bytes, or holds anything but ASCII punctuation and blanks (a format
// such as "%Y年%m月%d日" has no single separator).
std::string SeparatorFromFormat(std::string_view format, std::string_view fallback);

}  // namespace kelofs
