/*
 * Cuts path text at separator characters chosen by the caller.
 */
#include "base/path_text.h"

namespace kelofs {

TPathSplit SplitPath(std::string_view path, std::string_view delimiters) {
  const size_t last = path.find_last_of(delimiters);
  // Cutting one past the last separator keeps it in Folder; with none, cut 0 gives an empty Folder
  // and the whole path as Name.
  const size_t cut = last == std::string_view::npos ? 0 : last + 1;
  return {path.substr(0, cut), path.substr(cut)};
}

std::string FolderOrCurrent(std::string_view path, std::string_view delimiters) {
  const std::string_view folder = SplitPath(path, delimiters).Folder;
  return folder.empty() ? std::string(".") : std::string(folder);
}

std::vector<std::string> PathNames(std::string_view path, std::string_view delimiters) {
  std::vector<std::string> names;
  size_t start = 0;
  // Allowing start == size takes a final name; "a/" yields "a", then an empty piece that end >
  // start drops.
  while (start <= path.size()) {
    size_t end = path.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

}  // namespace kelofs
