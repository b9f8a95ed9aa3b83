#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/path_text.h"
#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/files.h"

namespace kelofs {

bool RenameOnto(const std::string& from, const std::string& to) {
  FaultPoint("renaming", from);
  // The new version keeps the old one's permissions (a registry file of the
  // owner only stays so).
  struct stat old;
  if (stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode)) chmod(from.c_str(), old.st_mode & 07777);
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    if (errno == EXDEV) return false;
    throw TError("Cannot rename " + from + " to " + to + ": " + LastOsErrorMessage());
  }
  return true;
}

bool RenameOntoDurably(const std::string& from, const std::string& to) {
  if (!RenameOnto(from, to)) return false;
  // The rename itself is made durable; one that may not last is reported.
  SyncDirectory(FolderOrCurrent(to, kPosixPathDelimiters));
  return true;
}

}  // namespace kelofs
