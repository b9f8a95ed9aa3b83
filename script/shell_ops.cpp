/*
 * Passes the script's copy and delete requests straight to the platform shell-file calls,
 * returning their result.
 */
#include "script/shell_ops.h"

#include "platform/shell_files.h"

namespace kelofs {

bool ShellCopy(const std::string& source, const std::string& dest) {
  return ShellCopyFiles(source, dest);
}

bool ShellDelete(const std::string& path) {
  return ShellDeletePath(path);
}

}  // namespace kelofs
