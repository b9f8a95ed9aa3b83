#include <windows.h>

#include "platform/atomic_replace.h"
#include "platform/error.h"

namespace kelofs {

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  // No MOVEFILE_COPY_ALLOWED: a copy onto the target would not be atomic.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  if (GetLastError() == ERROR_NOT_SAME_DEVICE) return false;
  throw TError("Cannot rename " + from + " to " + to + ": " + LastOsErrorMessage());
}

}  // namespace kelofs
