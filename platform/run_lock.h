// One run at a time on a file system or archive: an exclusive lock held
// through a lock file for as long as the object lives. The operating system
// lets go of the lock when the process ends, however it ends, so a killed
// run never leaves a game locked.
#pragma once

#include <memory>
#include <string>

namespace kelofs {

class TRunLock {
 public:
  // Takes the lock of lockFile, creating the file. Null when another
  // process holds it. Throws TError when the lock file cannot be made.
  static std::unique_ptr<TRunLock> TryAcquire(const std::string& lockFile);
  // Deletes the lock file and lets go of the lock. Throws TError when the
  // file cannot be deleted (the lock is let go all the same).
  void Release();
  // Releases the lock if Release was not called; a lock file that cannot be
  // deleted stays, unlocked, for the next run to take.
  ~TRunLock();
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

  const std::string& FileName() const { return fileName_; }

 private:
  TRunLock(std::string fileName, void* handle) : fileName_(std::move(fileName)), handle_(handle) {}
  std::string fileName_;
  void* handle_;  // the OS handle or descriptor of the open lock file
  bool held_ = true;
};

}  // namespace kelofs
