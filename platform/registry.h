// Reading and writing string values of the Windows registry. The games are
// 32-bit programs, so every access goes through the 32-bit view. Platforms
// without a registry have no values: every read gives nothing and every write
// fails.
#pragma once

#include <optional>
#include <string>

namespace kelofs {

enum class TRegistryRoot {
  LocalMachine,  // HKEY_LOCAL_MACHINE
  CurrentUser,   // HKEY_CURRENT_USER
};

// The value's text when the key and value exist and the value is a string
// (REG_SZ or REG_EXPAND_SZ, returned unexpanded, without its terminator).
// Nothing when the key or value is missing, cannot be read or is of another
// type. The key is opened for reading only and never created.
std::optional<std::string> ReadRegistryString(TRegistryRoot root, const std::string& keyPath,
                                              const std::string& valueName);

// Writes a REG_SZ value, creating the key when it is missing. False when the
// key cannot be opened or created or the value cannot be written.
bool WriteRegistryString(TRegistryRoot root, const std::string& keyPath,
                         const std::string& valueName, const std::string& value);

}  // namespace kelofs
