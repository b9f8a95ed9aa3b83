#include <windows.h>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/run_lock.h"
#include "platform/win32/wide.h"

namespace kelofs {

std::unique_ptr<TRunLock> TRunLock::TryAcquire(const std::string& lockFile) {
  FaultPoint("creating", lockFile);
  // No sharing at all, and the file goes when its last handle closes: the
  // lock and its file vanish with the process.
  HANDLE h =
      CreateFileW(WidePath(lockFile).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A lock file that is being deleted answers "access denied" for a moment.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
      if (error == ERROR_ACCESS_DENIED) {
        Sleep(50);
        h = CreateFileW(WidePath(lockFile).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                        nullptr);
        if (h != INVALID_HANDLE_VALUE) return std::unique_ptr<TRunLock>(new TRunLock(lockFile, h));
        if (GetLastError() != ERROR_SHARING_VIOLATION)
          throw TError("Cannot create file \"" + lockFile + "\". " + LastOsErrorMessage());
      }
      return nullptr;
    }
    throw TError("Cannot create file \"" + lockFile + "\". " +
                 OsErrorMessage(static_cast<int>(error)));
  }
  return std::unique_ptr<TRunLock>(new TRunLock(lockFile, h));
}

void TRunLock::Release() {
  if (!held_) return;
  held_ = false;
  const bool failed = FaultFails("deleting", fileName_);
  // The file goes with its handle (FILE_FLAG_DELETE_ON_CLOSE).
  CloseHandle(static_cast<HANDLE>(handle_));
  if (failed) throw TError(InjectedFailureMessage("deleting", fileName_));
}

TRunLock::~TRunLock() {
  try {
    Release();
  } catch (const TError&) {
    // Nothing is left locked.
  }
}

}  // namespace kelofs
