#include "platform/posix/share_lock.h"

#include <fcntl.h>
#include <unistd.h>

namespace kelofs::posix {

const char* const kSharingViolationMessage =
    "The process cannot access the file because it is being used by another process.";

namespace {

constexpr off_t kMarkerBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
enum TMarker : off_t { kRead = 0, kWrite = 1, kDenyRead = 2, kDenyWrite = 3 };

struct flock MarkerLock(off_t marker, short type, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkerBase + marker;
  lock.l_len = length;
  return lock;
}

void TakeShared(int fd, off_t marker) {
  struct flock lock = MarkerLock(marker, F_RDLCK, 1);
  fcntl(fd, F_OFD_SETLK, &lock);
}

// True when another open file description holds a lock on the markers. A
// query, so it works on descriptors opened read-only.
bool HeldByOthers(int fd, off_t marker, off_t length = 1) {
  struct flock lock = MarkerLock(marker, F_WRLCK, length);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

}  // namespace

bool AcquireShareLocks(int fd, bool wantWrite, TShareMode share) {
  bool denyWrite = share != TShareMode::DenyNone;
  bool denyRead = share == TShareMode::Exclusive;
  if (HeldByOthers(fd, kDenyRead)) return false;
  if (wantWrite && HeldByOthers(fd, kDenyWrite)) return false;
  if (denyWrite && HeldByOthers(fd, kWrite)) return false;
  if (denyRead && HeldByOthers(fd, kRead)) return false;
  TakeShared(fd, kRead);
  if (wantWrite) TakeShared(fd, kWrite);
  if (denyRead) TakeShared(fd, kDenyRead);
  if (denyWrite) TakeShared(fd, kDenyWrite);
  return true;
}

bool IsFileHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = HeldByOthers(fd, kRead, 4);
  close(fd);
  return held;
}

}  // namespace kelofs::posix
