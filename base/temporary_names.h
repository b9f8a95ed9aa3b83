// The one rule for the names of the program's temporary and backup files.
// Every temporary file is base, else base followed by 0, 1, 2, ... up to
// kMaxTemporaryNames names in all, so that recovery can find every name a
// run may have made by looking for base followed by digits, whatever limit
// an older program used.
#pragma once

#include <string>
#include <string_view>

namespace kelofs {

// Names tried for one base before a run gives up.
inline constexpr int kMaxTemporaryNames = 10000;

// The n-th name of base (n from 0 to kMaxTemporaryNames - 1): base itself,
// then base + "0", base + "1", ...
inline std::string TemporaryName(const std::string& base, int n) {
  return n == 0 ? base : base + std::to_string(n - 1);
}

// True when name is one of the names TemporaryName gives for base (any
// number of digits, as older runs may have counted further).
inline bool IsTemporaryNameOf(std::string_view name, std::string_view base) {
  if (name.substr(0, base.size()) != base) return false;
  for (const char c : name.substr(base.size()))
    if (c < '0' || c > '9') return false;
  return true;
}

// The base of a temporary that will replace target: it lies beside it.
inline std::string TemporaryBaseBeside(const std::string& target) {
  return target + ".~tmp";
}

// What a file's old content is called while a run may still need it back.
inline std::string BackupName(const std::string& fileName) {
  return fileName + ".kfsold";
}

}  // namespace kelofs
