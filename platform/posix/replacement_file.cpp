#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/replacement_file.h"

namespace kelofs {

namespace {
// Makes the rename itself durable; a rename that may not last is reported.
void SyncDirectoryOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  FaultPoint("flushing", dir);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (fsync(fd) != 0 && errno != EINVAL) {
    const std::string why = LastOsErrorMessage();
    close(fd);
    throw TError("Error flushing " + dir + ": " + why);
  }
  close(fd);
}
}  // namespace

bool RenameOntoDurably(const std::string& from, const std::string& to) {
  FaultPoint("renaming", from);
  // The new version keeps the old one's permissions (a registry file of the
  // owner only stays so).
  struct stat old;
  if (stat(to.c_str(), &old) == 0 && S_ISREG(old.st_mode)) chmod(from.c_str(), old.st_mode & 07777);
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    if (errno == EXDEV) return false;
    throw TError("Cannot rename " + from + " to " + to + ": " + LastOsErrorMessage());
  }
  SyncDirectoryOf(to);
  return true;
}

}  // namespace kelofs
