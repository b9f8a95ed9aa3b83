#include <vector>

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

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

TBuiltinResourceRegistration::TBuiltinResourceRegistration(const char* name, const char* type,
                                                           const uint8_t* data, size_t size) {
  Entries().push_back({name, type, std::span<const uint8_t>(data, size)});
}

std::optional<std::span<const uint8_t>> LoadBuiltinResource(const std::string& name,
                                                            const std::string& type) {
  for (const TEntry& entry : Entries())
    if (SameIgnoringCase(entry.Name, name) && SameIgnoringCase(entry.Type, type))
      return entry.Bytes;
  return std::nullopt;
}

}  // namespace kelofs
