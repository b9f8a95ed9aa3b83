#include "base/path_text.h"

namespace kelofs {

TPathParts SplitPath(std::string_view path, std::string_view delimiters) {
  const size_t last = path.find_last_of(delimiters);
  const size_t cut = last == std::string_view::npos ? 0 : last + 1;
  return {path.substr(0, cut), path.substr(cut)};
}

std::string FolderOrCurrent(std::string_view path, std::string_view delimiters) {
  const std::string_view folder = SplitPath(path, delimiters).Folder;
  return folder.empty() ? std::string(".") : std::string(folder);
}

}  // namespace kelofs
