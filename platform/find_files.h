// Enumeration of the files of one directory by a wildcard pattern, as the
// script's task lines and copies use it.
#pragma once

#include <string>
#include <vector>

namespace kelofs {

// Names (without directory) of the regular files in directory whose names
// match pattern. Only "*" (any run, also empty) and "?" (exactly one
// character) are wildcards; "[" and "]" are ordinary characters, so names
// such as "data[slash]a.fsh" match themselves. Matching ignores letter case.
// Files only: directories are never returned; hidden and system files (dot
// files on POSIX) and read-only files are.
//
// Windows: FindFirstFileA/FindNextFileA decide the matches (with the OS's
// own rules, such as 8.3 short names) and the order.
// POSIX: FileNameMatches decides the matches; symbolic links count by what
// they point to; fifos, sockets and devices are left out (opening one would
// block or mean nothing); the names come sorted by FileNameOrderLess, the
// order in which NTFS lists a directory, so runs are reproducible.
//
// directory may end with a separator or not and may use "\" on POSIX; an
// empty directory means the current one. A missing or unreadable directory,
// an empty pattern and a pattern holding a separator give an empty list.
std::vector<std::string> FindFiles(const std::string& directory, const std::string& pattern);

// The Windows matching rule as the POSIX side applies it: the pattern covers
// the whole name; "*" and "?" are the only wildcards; letters A to Z match
// regardless of case, other bytes only themselves. A pattern ending in ".*"
// also matches the name without that ending ("a.*" matches "a"), so "*.*"
// matches every name, as on Windows.
bool FileNameMatches(const std::string& name, const std::string& pattern);

// NTFS listing order: the names compared byte by byte (unsigned) with a to z
// upper-cased; names equal that way are ordered by their raw bytes, so the
// order is total.
bool FileNameOrderLess(const std::string& a, const std::string& b);

}  // namespace kelofs
