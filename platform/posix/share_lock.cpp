#include "platform/posix/share_lock.h"

#include <fcntl.h>
#include <unistd.h>

namespace kelofs::posix {

const char* const kSharingViolationMessage =
    "The process cannot access the file because it is being used by another process.";

namespace {

constexpr off_t kMarkerBase = static_cast<off_t>(0x7FFFFFFF00000000LL);
// Ordered so that every combination an open takes is one run of neighbouring
// markers (read; read + deny write; write + read (+ deny write (+ deny
// read))), which one lock call covers.
enum TMarker : off_t { kWrite = 0, kRead = 1, kDenyWrite = 2, kDenyRead = 3 };

struct flock MarkerLock(off_t marker, short type, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkerBase + marker;
  lock.l_len = length;
  return lock;
}

// Takes shared locks on the markers whose bits are set in `markers`, one
// call per run of neighbouring markers.
void TakeShared(int fd, unsigned markers) {
  for (off_t first = 0; first < 4; ++first) {
    if (!(markers >> first & 1)) continue;
    off_t last = first;
    while (last + 1 < 4 && (markers >> (last + 1) & 1))
      ++last;
    struct flock lock = MarkerLock(first, F_RDLCK, last - first + 1);
    fcntl(fd, F_OFD_SETLK, &lock);
    first = last;
  }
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
  // Most files are held by nobody else: one query over all markers settles
  // that, and only a file that is held needs the marker-by-marker test.
  if (HeldByOthers(fd, 0, 4)) {
    if (HeldByOthers(fd, kDenyRead)) return false;
    if (wantWrite && HeldByOthers(fd, kDenyWrite)) return false;
    if (denyWrite && HeldByOthers(fd, kWrite)) return false;
    if (denyRead && HeldByOthers(fd, kRead)) return false;
  }
  unsigned markers = 1u << kRead;
  if (wantWrite) markers |= 1u << kWrite;
  if (denyRead) markers |= 1u << kDenyRead;
  if (denyWrite) markers |= 1u << kDenyWrite;
  TakeShared(fd, markers);
  return true;
}

bool IsFileHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = HeldByOthers(fd, 0, 4);
  close(fd);
  return held;
}

}  // namespace kelofs::posix
