#include <sys/stat.h>

#include "platform/files.h"

namespace kelofs {

bool FileExists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace kelofs
