#include <algorithm>
#include <vector>

#include "base/ascii_text.h"
#include "base/path_text.h"
#include "platform/shell_files.h"

namespace kelofs {

namespace {

// A path taken apart on text alone: its root ("" relative, "/", "C:",
// "//SERVER/SHARE", upper-cased) and its names with "." and ".." resolved.
struct TPathParts {
  bool Valid = true;  // false: empty, device path, or ".." above a relative start
  bool Absolute = false;
  std::string Root;
  std::vector<std::string> Names;
};

TPathParts TakeApart(std::string path) {
  TPathParts parts;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) {
    parts.Valid = false;
    return parts;
  }
  std::string rest;
  if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // "//?/..." and "//./..." reach devices and raw volumes.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && path[3] == '/') {
      parts.Valid = false;
      return parts;
    }
    std::vector<std::string> pieces = PathNames(path.substr(2), kPosixPathDelimiters);
    if (pieces.size() < 2) {
      parts.Valid = false;
      return parts;
    }
    parts.Absolute = true;
    parts.Root = "//" + UpperCase(pieces[0]) + "/" + UpperCase(pieces[1]);
    for (size_t i = 2; i < pieces.size(); ++i)
      rest += "/" + pieces[i];
  } else if (path.size() >= 2 && path[1] == ':' &&
             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    parts.Root = UpperCase(path.substr(0, 2));
    rest = path.substr(2);
    parts.Absolute = !rest.empty() && rest[0] == '/';
  } else if (path[0] == '/') {
    parts.Root = '/';
    parts.Absolute = true;
    rest = path;
  } else {
    rest = path;
  }
  for (const std::string& name : PathNames(rest, kPosixPathDelimiters)) {
    if (name == ".") continue;
    if (name == "..") {
      if (!parts.Names.empty()) {
        parts.Names.pop_back();
      } else if (!parts.Absolute) {
        parts.Valid = false;  // climbs above its unknown start
      }
      continue;  // ".." of a root is the root
    }
    parts.Names.push_back(name);
  }
  return parts;
}

// True when inner's names start with all of outer's names (same root).
bool IsWithinOrSame(const TPathParts& inner, const TPathParts& outer) {
  if (inner.Root != outer.Root || outer.Names.size() > inner.Names.size()) return false;
  for (size_t i = 0; i < outer.Names.size(); ++i) {
    if (!SameAsciiIgnoreCase(inner.Names[i], outer.Names[i])) return false;
  }
  return true;
}

}  // namespace

bool IsProtectedDeletePath(const std::string& path, const std::string& home) {
  if (path.find_first_of("*?") != std::string::npos) return true;
  const TPathParts parts = TakeApart(path);
  if (!parts.Valid || parts.Names.empty()) return true;
  const TPathParts homeParts = TakeApart(home);
  // The home directory and everything above it: deleting any of them would
  // take the user's own files along.
  return homeParts.Valid && homeParts.Absolute && parts.Absolute &&
         IsWithinOrSame(homeParts, parts);
}

}  // namespace kelofs
