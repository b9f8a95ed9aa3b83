// Path resolution. Windows applies the OS full-path rule; POSIX resolves the
// same way by its own means, reading "\" as a separator (scripts written on
// Windows work unchanged) and finding existing names that differ only in
// letter case (a Windows game copied to a case-sensitive file system).
#pragma once

#include <string>

#include "base/path_text.h"
#include "platform/error.h"

namespace kelofs {

// The separator that resolved paths use and that directory names end with.
#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
#else
inline constexpr char kPathDelimiter = '/';
#endif

// A path begins with a drive letter that stands for no directory.
class TUnmappedDriveError : public TError {
 public:
  using TError::TError;
};

// The absolute form of path: joined to the current directory when relative,
// "." and ".." resolved, a trailing separator kept. POSIX: every "\" becomes
// "/"; when drive letters are known (platform/posix/drive_letters.h: the
// program installs those of the Wine prefix, wine/wine_prefix.h), a path
// that begins with a drive letter ("C:", "c:\...", "d:/...") starts at the
// directory that drive stands for, and ".." stops there, as at a drive's
// root; a letter without a directory throws TUnmappedDriveError naming it.
// Without drive letters (no prefix found) such a path is an ordinary
// relative name. A component that does not exist as written but exists in another
// letter case (A to Z only) takes the existing spelling (the first in byte
// order when several match). An empty path gives an empty result; so does a
// path the OS cannot resolve.
std::string FullPathName(const std::string& path);

// FullPathName with every symbolic link (and, on Windows, junction) of the
// longest part that exists followed to what it points to; the rest is
// appended as written. What a write to path would really reach, so that a
// link inside an allowed folder that points elsewhere is judged by its
// target. Empty when FullPathName is.
std::string ResolvedPathName(const std::string& path);

// True when path is folder or lies below it, both resolved paths, compared
// component by component ("/" and "\" alike; on Windows letter case A to Z
// ignored, as its file systems do).
bool IsSameOrBelow(const std::string& path, const std::string& folder);

// The current working directory, without a trailing separator (except for a
// root directory).
std::string CurrentDirectory();

}  // namespace kelofs
