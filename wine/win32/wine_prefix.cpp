#include "wine/wine_prefix.h"

namespace kelofs {

// The registry and the drive letters are the operating system's own.
void SetWinePrefix(const std::string&) {}

std::string WinePrefixDirectory() {
  return {};
}

bool WinePrefixFound() {
  return false;
}

void InstallWineServices() {}

}  // namespace kelofs
