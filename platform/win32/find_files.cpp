#include <windows.h>

#include <algorithm>

#include "platform/find_files.h"

namespace kelofs {

std::vector<std::string> FindFiles(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> names;
  if (pattern.empty() || pattern.find_first_of("/\\") != std::string::npos) return names;
  std::string query = directory;
  std::replace(query.begin(), query.end(), '/', '\\');
  if (!query.empty() && query.back() != '\\' && query.back() != ':') query += '\\';
  query += pattern;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(query.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
  } while (FindNextFileA(find, &data));
  FindClose(find);
  return names;
}

}  // namespace kelofs
