#include <windows.h>

#include "platform/resource.h"
#include "platform/win32/wide.h"

namespace kelofs {

std::optional<std::span<const uint8_t>> LoadBuiltinResource(const std::string& name,
                                                            const std::string& type) {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, WideText(name).c_str(), WideText(type).c_str());
  if (!info) return std::nullopt;
  const DWORD size = SizeofResource(module, info);
  HGLOBAL handle = LoadResource(module, info);
  const void* data = handle ? LockResource(handle) : nullptr;
  if (!data) return std::nullopt;
  // Module resources stay mapped for the life of the process.
  return std::span<const uint8_t>(static_cast<const uint8_t*>(data), size);
}

// Resources are linked into the executable by windres; nothing registers at
// run time on this platform.
TBuiltinResourceRegistration::TBuiltinResourceRegistration(const char*, const char*, const uint8_t*,
                                                           size_t) {}

}  // namespace kelofs
