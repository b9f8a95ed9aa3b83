// Reading and writing string values of the Windows registry. The games are
// 32-bit programs, so every access goes through the 32-bit view.
//
// POSIX: served by the backend installed at start
// (platform/posix/registry_backend.h); the program installs the registry of
// the Wine prefix (wine/wine_prefix.h), read from its text files, system.reg
// for HKEY_LOCAL_MACHINE and user.reg for HKEY_CURRENT_USER, each at most
// once per run and prefix, on first use. In a 64-bit prefix ("#arch=win64"),
// a key under HKEY_LOCAL_MACHINE\Software is looked for below
// Software\Wow6432Node first and written there, as the 32-bit view does.
// Without a prefix (or a backend) every read gives nothing and every write
// fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
// POSIX: the file is replaced as a whole through a complete new copy, every
// byte outside the value's lines and its key's time stamps kept. Refused
// (false, with a warning note) while a wineserver serves the prefix, since
// Wine writes its own copy back when it stops.
bool WriteRegistryString(TRegistryRoot root, const std::string& keyPath,
                         const std::string& valueName, const std::string& value);

// False where no value can be read at all (POSIX without a Wine prefix).
bool RegistryAvailable();

// What the registry had to say since the last call, for the caller's log:
// lines of a registry file that were skipped, files that could not be used,
// writes that were refused (Warning set). Windows: always empty.
struct TRegistryNote {
  bool Warning = false;
  std::string Text;
};
std::vector<TRegistryNote> TakeRegistryNotes();

}  // namespace kelofs
