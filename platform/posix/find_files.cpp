#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/find_files.h"

namespace kelofs {

std::vector<std::string> FindFiles(const std::string& directory, const std::string& pattern) {
  std::vector<std::string> names;
  if (pattern.empty() || pattern.find_first_of("/\\") != std::string::npos) return names;
  std::string dir = directory;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (dir.empty()) dir = '.';
  if (dir.back() != '/') dir += '/';
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = readdir(handle)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || !FileNameMatches(name, pattern)) continue;
    // The directory tells most entries' type; a link counts as what it
    // points to, so links (and entries of unknown type) are looked up.
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat info;
      regular = fstatat(dirfd(handle), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
    }
    if (regular) names.push_back(name);
  }
  closedir(handle);
  std::sort(names.begin(), names.end(), FileNameOrderLess);
  return names;
}

}  // namespace kelofs
