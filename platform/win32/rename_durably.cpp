#include <windows.h>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/files.h"
#include "platform/win32/wide.h"

namespace kelofs {

bool RenameOntoDurably(const std::string& from, const std::string& to) {
  FaultPoint("renaming", from);
  // No MOVEFILE_COPY_ALLOWED: a copy onto the target would not be atomic.
  if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  if (GetLastError() == ERROR_NOT_SAME_DEVICE) return false;
  throw TError("Cannot rename " + from + " to " + to + ": " + LastOsErrorMessage());
}

bool RenameOnto(const std::string& from, const std::string& to) {
  // Windows has no folder flush to share: every rename is written through.
  return RenameOntoDurably(from, to);
}

}  // namespace kelofs
