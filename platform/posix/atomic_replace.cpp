#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/atomic_replace.h"
#include "platform/error.h"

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

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    if (errno == EXDEV) return false;
    throw TError("Cannot rename " + from + " to " + to + ": " + LastOsErrorMessage());
  }
  SyncDirectoryOf(to);
  return true;
}

}  // namespace kelofs
