#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/find_files.h"

namespace kelofs {

std::vector<std::string> FindFiles(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> names;
  if (pattern.empty() || pattern.find_first_of("/\\") != std::string::npos) return names;
  std::string dir = directory;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (dir.empty()) dir = ".";
  if (dir.back() != '/') dir += '/';
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || !FileNameMatches(name, pattern)) continue;
    struct stat info;
    // stat follows links: a link counts as what it points to.
    if (stat((dir + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end(), FileNameOrderLess);
  return names;
}

}  // namespace kelofs
