// Where a script may write. A script from a stranger may change the game it
// mounts, the archives it mounts or creates, its own folder, the working
// directory and the folders the user names; and registry values under the
// keys of the configured games and the program's own key. Everything else
// is refused. Reading is never limited.
//
// Paths are judged as the write would reach them (ResolvedPathName: "." and
// "..", "\" and "/", drive letters, letter case, symbolic links and
// junctions followed), so a link inside an allowed folder that points
// elsewhere is outside.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace kelofs {

// The end of every refusal's warning: the command, the path, then this.
inline constexpr const char* kOutsideBoundary =
    "outside the folders this script may change; run with -allow=DIR to permit it";
inline constexpr const char* kOutsideRegistryBoundary =
    "outside the registry keys this script may change (those of the configured games and "
    "HKEY_CURRENT_USER\\Software\\KeloFS); run with -unconfined to permit it";

class TScriptBoundary {
 public:
  // folder and everything below it.
  void AllowFolder(const std::string& folder);
  // One file (an archive the script mounts or creates).
  void AllowFile(const std::string& file);
  // A key and its subkeys, in both registry views: "Software\X" also allows
  // "Software\Wow6432Node\X" and the other way round.
  void AllowRegistryKey(TRegistryRoot root, const std::string& key);

  bool AllowsPath(const std::string& path) const;
  bool AllowsRegistryKey(TRegistryRoot root, const std::string& key) const;

 private:
  std::vector<std::string> folders_;  // resolved
  std::vector<std::string> files_;    // resolved
  struct TKey {
    TRegistryRoot Root;
    std::vector<std::string> Names;  // upper case, one registry view
  };
  std::vector<TKey> keys_;
};

// The names of a registry key path in one form for both views: upper case
// (A to Z), empty names dropped, and "WOW6432NODE" after a first "SOFTWARE"
// left out.
std::vector<std::string> RegistryKeyNames(const std::string& key);

}  // namespace kelofs
