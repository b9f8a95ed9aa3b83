#include "platform/regional.h"

#include <vector>

namespace kelofs {

namespace {

// Skips one conversion starting at the '%' at index i: the E and O modifiers,
// flags and a field width that glibc accepts, then the conversion letter.
size_t SkipConversion(std::string_view format, size_t i) {
  ++i;
  while (i < format.size() && (format[i] == 'E' || format[i] == 'O' || format[i] == '_' ||
                               format[i] == '-' || format[i] == '0' || format[i] == '^' ||
                               format[i] == '#' || (format[i] >= '1' && format[i] <= '9')))
    ++i;
  return i < format.size() ? i + 1 : i;
}

bool IsSeparatorText(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool punctuation = (byte >= 0x21 && byte <= 0x2F) || (byte >= 0x3A && byte <= 0x40) ||
                             (byte >= 0x5B && byte <= 0x60) || (byte >= 0x7B && byte <= 0x7E);
    if (!punctuation && byte != ' ') return false;
  }
  // A separator of blanks only would not show in the stamp.
  return text.find_first_not_of(' ') != std::string_view::npos;
}

}  // namespace

std::string SeparatorFromFormat(std::string_view format, std::string_view fallback) {
  // Literal runs between conversions; "%%" is a literal percent sign.
  size_t conversions = 0;
  std::string literal;
  size_t i = 0;
  while (i < format.size()) {
    if (format[i] != '%') {
      if (conversions == 1) literal += format[i];
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      if (conversions == 1) literal += '%';
      i += 2;
      continue;
    }
    ++conversions;
    if (conversions == 2) break;
    i = SkipConversion(format, i);
  }
  if (conversions < 2 || !IsSeparatorText(literal)) return std::string(fallback);
  return literal;
}

}  // namespace kelofs
