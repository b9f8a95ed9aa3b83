/*
 * Turns script paths into absolute ones through the platform's FullPathName and splits them into
 * folder and name parts through SplitPath.
 */
#include "script/paths.h"

#include "base/path_text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kelofs {

std::string NormalizePath(const std::string& path, bool asDirectory) {
  if (path.empty()) return {};
  std::string result = FullPathName(path);
  if (result.empty()) return result;
  // The separator is added only when missing, so a path like the root "/" keeps just one.
  if (!IsPathDelimiter(result.back()) && (asDirectory || DirectoryExists(result)))
    result += kPathDelimiter;
  return result;
}

bool HasWildcards(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

std::string ExtractFilePath(const std::string& path) {
  return std::string(SplitPath(path).Folder);
}

std::string ExtractFileName(const std::string& path) {
  return std::string(SplitPath(path).Name);
}

}  // namespace kelofs
