#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/run_lock.h"

namespace kelofs {

namespace {
int Descriptor(void* handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}
void* Handle(int fd) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(fd));
}
}  // namespace

std::unique_ptr<TRunLock> TRunLock::TryAcquire(const std::string& lockFile) {
  // The holder deletes the file as it ends; a lock taken on a file that was
  // deleted meanwhile locks nothing, so the name is checked after locking.
  for (int attempt = 0; attempt < 100; ++attempt) {
    FaultPoint("creating", lockFile);
    const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw TError("Cannot create file \"" + lockFile + "\". " + LastOsErrorMessage());
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) return nullptr;
      throw TError("Cannot lock " + lockFile + ": " + OsErrorMessage(error));
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(lockFile.c_str(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return std::unique_ptr<TRunLock>(new TRunLock(lockFile, Handle(fd)));
    close(fd);
  }
  return nullptr;
}

void TRunLock::Release() {
  if (!held_) return;
  held_ = false;
  // Deleted while still locked, so no other run locks the old file.
  const bool failed = FaultFails("deleting", fileName_) || unlink(fileName_.c_str()) != 0;
  const std::string why = failed ? LastOsErrorMessage() : std::string();
  close(Descriptor(handle_));
  if (failed) throw TError("Cannot delete " + fileName_ + ": " + why);
}

TRunLock::~TRunLock() {
  try {
    Release();
  } catch (const TError&) {
    // Left unlocked: the next run takes it over.
  }
}

}  // namespace kelofs
