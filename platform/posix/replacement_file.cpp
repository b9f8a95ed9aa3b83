#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/error.h"
#include "platform/replacement_file.h"

namespace kelofs {

namespace {
// Makes the rename itself durable; a failure here changes nothing of the
// result, so it is not reported.
void SyncDirectoryOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}
}  // namespace

bool RenameOntoDurably(const std::string& from, const std::string& to) {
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
