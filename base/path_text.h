// Path names as text: where a path is cut into its folder and its name. No
// file system is asked; what the names stand for is platform/paths.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelofs {

// "\" and "/" separate path components on both platforms.
inline bool IsPathDelimiter(char c) {
  return c == '\\' || c == '/';
}

// The separators a path is cut at. Paths from users, scripts and the
// program's own resolution take both; names the POSIX system gave take "/"
// alone, since "\" is an ordinary character in them.
inline constexpr std::string_view kAnyPathDelimiters = "\\/";
inline constexpr std::string_view kPosixPathDelimiters = "/";

// A path cut after its last separator: Folder runs up to and including it
// (empty when the path has none), Name is the rest (empty when the path ends
// with a separator). Folder followed by Name is the path. Both views point
// into the path given.
struct TPathSplit {
  std::string_view Folder;
  std::string_view Name;
};
TPathSplit SplitPath(std::string_view path, std::string_view delimiters = kAnyPathDelimiters);

// SplitPath's Folder, or "." (the current directory) when the path has no
// separator: a folder name that can be handed to the operating system.
std::string FolderOrCurrent(std::string_view path,
                            std::string_view delimiters = kAnyPathDelimiters);

// The names between the separators of path, in order; empty ones (from
// leading, trailing or doubled separators) left out. "." and ".." are names
// like any other here.
std::vector<std::string> PathNames(std::string_view path,
                                   std::string_view delimiters = kAnyPathDelimiters);

}  // namespace kelofs
