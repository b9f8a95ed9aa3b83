// The file operations behind the script's "copy" and "rmdir" commands.
#pragma once

#include <string>

namespace kelofs {

// Copies one file, a directory with its contents, or the matches of a
// wildcard pattern in the last component of source to dest (a file name or
// a directory). Missing directories are made, existing files overwritten,
// nothing is asked. True on success.
bool ShellCopy(const std::string& source, const std::string& dest);

// Deletes a file, or a directory with its contents, without asking and not
// to a recycle bin. Refuses (false, nothing deleted) an empty path, roots,
// wildcard paths and the user's home directory or any directory above it;
// symbolic links inside a deleted tree are removed, never followed. True on
// success.
bool ShellDelete(const std::string& path);

}  // namespace kelofs
