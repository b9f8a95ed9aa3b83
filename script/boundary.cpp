/*
 * Keeps the allowed folders, single files and registry keys, and answers whether a write target
 * falls within them. Paths are stored and compared in resolved form. Registry keys are compared as
 * upper-case name lists with a Wow6432Node directly after Software dropped, so one entry matches
 * both registry views.
 */
#include "script/boundary.h"

#include <algorithm>

#include "base/ascii_text.h"
#include "base/path_text.h"
#include "platform/paths.h"

namespace kelofs {

std::vector<std::string> RegistryKeyNames(const std::string& key) {
  std::vector<std::string> names = PathNames(key, "\\");
  for (std::string& name : names)
    for (char& c : name)
      c = AsciiUpper(c);
  // Example: "Software\Wow6432Node\X" becomes SOFTWARE, X, the same list as for "Software\X".
  if (names.size() >= 2 && names[0] == "SOFTWARE" && names[1] == "WOW6432NODE")
    names.erase(names.begin() + 1);
  return names;
}

void TScriptBoundary::AllowFolder(const std::string& folder) {
  const std::string resolved = ResolvedPathName(folder);
  // A path that resolves to an empty string is skipped, so it never becomes an allowed entry.
  if (!resolved.empty()) folders_.push_back(resolved);
}

void TScriptBoundary::AllowFile(const std::string& file) {
  const std::string resolved = ResolvedPathName(file);
  if (!resolved.empty()) files_.push_back(resolved);
}

void TScriptBoundary::AllowRegistryKey(TRegistryRoot root, const std::string& key) {
  std::vector<std::string> names = RegistryKeyNames(key);
  // An empty key would allow a whole root.
  if (!names.empty()) keys_.push_back({root, std::move(names)});
}

bool TScriptBoundary::AllowsPath(const std::string& path) const {
  const std::string resolved = ResolvedPathName(path);
  // An unresolvable path is refused before any comparison.
  if (resolved.empty()) return false;
  for (const std::string& file : files_)
    if (IsSameOrBelow(resolved, file) && IsSameOrBelow(file, resolved)) return true;
  return std::any_of(folders_.begin(), folders_.end(),
                     [&](const std::string& folder) { return IsSameOrBelow(resolved, folder); });
}

bool TScriptBoundary::AllowsRegistryKey(TRegistryRoot root, const std::string& key) const {
  const std::vector<std::string> names = RegistryKeyNames(key);
  return std::any_of(keys_.begin(), keys_.end(), [&](const TKey& allowed) {
    // The allowed names must be a leading run of the key's names, so subkeys pass, but "FIFA 2005
    // Demo" fails because whole names are compared.
    return allowed.Root == root && allowed.Names.size() <= names.size() &&
           std::equal(allowed.Names.begin(), allowed.Names.end(), names.begin());
  });
}

}  // namespace kelofs
