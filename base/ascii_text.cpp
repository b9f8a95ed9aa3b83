/*
 * Case folding and substring replacement over plain bytes, built on the header's AsciiUpper and
 * AsciiLower so that only the 52 ASCII letters ever change.
 */
#include "base/ascii_text.h"

namespace kelofs {

std::string UpperCase(std::string text) {
  for (char& c : text)
    c = AsciiUpper(c);
  return text;
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    c = AsciiLower(c);
  return text;
}

bool SameAsciiIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  size_t start = 0;
  // Each search resumes at start, just past the previous match: "aaa" with from "aa" matches at 0,
  // searches again from 2, finds nothing, and gives "ba".
  for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    result.append(text, start, hit - start);
    result.append(to);
    start = hit + from.size();
  }
  result.append(text, start, std::string_view::npos);
  return result;
}

}  // namespace kelofs
