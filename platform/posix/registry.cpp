#include "platform/registry.h"

namespace kelofs {

// No registry on this platform yet: every value is missing.
std::optional<std::string> ReadRegistryString(TRegistryRoot, const std::string&,
                                              const std::string&) {
  return std::nullopt;
}

bool WriteRegistryString(TRegistryRoot, const std::string&, const std::string&,
                         const std::string&) {
  return false;
}

}  // namespace kelofs
