#include "script/paths.h"

#include "platform/files.h"
#include "platform/paths.h"

namespace kelofs {

std::string NormalizePath(const std::string& path, bool asDirectory) {
  if (path.empty()) return {};
  std::string result = FullPathName(path);
  if (result.empty()) return result;
  if (!IsPathDelimiter(result.back()) && (asDirectory || DirectoryExists(result)))
    result += kPathDelimiter;
  return result;
}

bool HasWildcards(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

std::string ExtractFilePath(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kelofs
