/*
 * Lists the file names, without their folder, that match a wildcard pattern in one directory on
 * Windows. Subdirectories are skipped. An empty pattern, a pattern with a separator, or a failed
 * search gives an empty list.
 */
#include <windows.h>

#include <algorithm>

#include "platform/find_files.h"
#include "platform/win32/wide.h"

namespace kelofs {

std::vector<std::string> FindFiles(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> names;
  if (pattern.empty() || pattern.find_first_of("/\\") != std::string::npos) return names;
  std::string query = directory;
  std::replace(query.begin(), query.end(), '/', '\\');
  // A separator goes in unless the directory is empty or ends in one or in a drive colon, so "C:"
  // with "*.bin" queries "C:*.bin".
  if (!query.empty() && query.back() != '\\' && query.back() != ':') query += '\\';
  query += pattern;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(WidePath(query).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      names.push_back(Utf8Text(data.cFileName));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

}  // namespace kelofs
