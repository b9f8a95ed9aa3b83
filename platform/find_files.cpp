#include "platform/find_files.h"

#include <string_view>

#include "base/ascii_text.h"

namespace kelofs {

namespace {

unsigned char Upper(char c) {
  return static_cast<unsigned char>(AsciiUpper(c));
}

// Greedy match with one backtrack point: each "*" is revisited at most once
// per name position, so the work is bounded by name size times pattern size.
bool MatchWhole(std::string_view name, std::string_view pattern) {
  size_t n = 0, p = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || Upper(pattern[p]) == Upper(name[n]))) {
      ++n;
      ++p;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace

bool FileNameMatches(const std::string& name, const std::string& pattern) {
  std::string_view view(pattern);
  if (MatchWhole(name, view)) return true;
  return view.size() >= 2 && view.substr(view.size() - 2) == ".*" &&
         MatchWhole(name, view.substr(0, view.size() - 2));
}

bool FileNameOrderLess(const std::string& a, const std::string& b) {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    if (Upper(a[i]) != Upper(b[i])) return Upper(a[i]) < Upper(b[i]);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal without case: raw bytes decide (unsigned, as std::string compares).
  return a < b;
}

}  // namespace kelofs
