/*
 * Turns a game file's name into one relative to the anchor's folder, flattens it into a single
 * file name, and compares relative names, treating the two path delimiters as one character
 * throughout.
 */
#include "durable/undo_names.h"

#include "base/path_text.h"

namespace kelofs {

namespace {

bool SameChar(char a, char b) {
  return a == b || (IsPathDelimiter(a) && IsPathDelimiter(b));
}

}  // namespace

std::optional<std::string> RelativeUndoName(const std::string& name, const std::string& folder) {
  if (folder.empty() || !IsPathDelimiter(folder.back()) || name.size() <= folder.size())
    return std::nullopt;
  for (size_t i = 0; i < folder.size(); ++i)
    if (!SameChar(name[i], folder[i])) return std::nullopt;
  std::string rest = name.substr(folder.size());
  size_t start = 0;
  // The loop runs while start <= rest.size(), so a leading, doubled or trailing delimiter yields
  // an empty part and refuses: "mods/" gives "mods" then "" and no name.
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsPathDelimiter(rest[end]))
      ++end;
    const std::string_view part(rest.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = end + 1;
  }
  return rest;
}

std::string FlatUndoName(const std::string& relative) {
  std::string flat;
  // Each delimiter becomes seven characters, so "mods/x.big" becomes "mods[slash]x.big".
  for (const char c : relative)
    flat += IsPathDelimiter(c) ? std::string("[slash]") : std::string(1, c);
  return flat;
}

bool SameUndoName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameChar(a[i], b[i])) return false;
  return true;
}

}  // namespace kelofs
