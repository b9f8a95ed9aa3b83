/*
 * Byte-level text helpers for the script engine. Trimming and the prefix test work on raw bytes.
 * The integer parser reads decimal, or reads hexadecimal as a 32-bit pattern, and fails without
 * touching its output. The line splitter treats CR, LF and CR LF each as one line end.
 */
#include "script/text.h"

namespace kelofs {

std::string TrimText(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  // The cast to unsigned char makes bytes 128 to 255 compare above 32, so they are kept and not
  // trimmed as negative values.
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
    ++begin;
  // Stopping at begin means an all-blank text such as "  " ends with begin equal to end and yields
  // an empty string.
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
    --end;
  return text.substr(begin, end - begin);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  // The size check makes a short text fail, so "str" does not start with "string".
  return text.size() >= prefix.size() &&
         SameAsciiIgnoreCase(std::string_view(text).substr(0, prefix.size()), prefix);
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool TryStrToInt32(const std::string& text, int32_t& value) {
  size_t i = 0;
  // Only spaces are skipped, so a leading tab makes the whole text fail.
  while (i < text.size() && text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // An empty text, or one holding only a sign or a prefix such as "-" or "0x", has no digits and
  // fails here.
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  const size_t firstDigit = i;
  for (; i < text.size(); ++i) {
    if (hex) {
      const int digit = HexDigit(text[i]);
      // The ninth hex digit is rejected, so magnitude never exceeds 32 bits and "$100000000"
      // fails.
      if (digit < 0 || i - firstDigit >= 8) return false;
      magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
    } else {
      if (text[i] < '0' || text[i] > '9') return false;
      magnitude = magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
      // The check runs after each digit, so magnitude cannot overflow 64 bits. 2147483648 is still
      // let through here because it is valid as the negative minimum.
      if (magnitude > 2147483648ull) return false;
    }
  }
  if (hex) {
    uint32_t bits = static_cast<uint32_t>(magnitude);
    // Unsigned negation wraps around: "-$10" gives 16, then 0xFFFFFFF0, which is -16.
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  if (!negative && magnitude > 2147483647ull) return false;
  // Negating in 64 bits turns 2147483648 into INT32_MIN without overflowing an int32.
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                   : static_cast<int32_t>(magnitude);
  return true;
}

std::vector<std::string> SplitTextLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    // A CR followed by LF is consumed as one end, so "a\r\nb" gives "a" and "b", not an extra
    // empty line.
    i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  // A text ending in a line end adds no empty last line here.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace kelofs
