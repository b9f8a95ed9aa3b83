#include <vector>

#include "base/ascii_text.h"
#include "platform/resource.h"

namespace kelofs {

namespace {

struct TEntry {
  std::string Name;
  std::string Type;
  std::span<const uint8_t> Bytes;
};

// Filled by generated sources during static initialisation; a function-local
// static is constructed on first use, whatever the order of initialisation.
std::vector<TEntry>& Entries() {
  static std::vector<TEntry> entries;
  return entries;
}

}  // namespace

TBuiltinResourceRegistration::TBuiltinResourceRegistration(const char* name, const char* type,
                                                           const uint8_t* data, size_t size) {
  Entries().push_back({name, type, std::span<const uint8_t>(data, size)});
}

std::optional<std::span<const uint8_t>> LoadBuiltinResource(const std::string& name,
                                                            const std::string& type) {
  for (const TEntry& entry : Entries())
    if (SameAsciiIgnoreCase(entry.Name, name) && SameAsciiIgnoreCase(entry.Type, type))
      return entry.Bytes;
  return std::nullopt;
}

}  // namespace kelofs
