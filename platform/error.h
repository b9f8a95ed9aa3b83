// The operating system's error texts, which platform errors (TError) carry.
#pragma once

#include <string>

#include "base/error.h"

namespace kelofs {

// The operating system's text for its last error (errno on POSIX,
// GetLastError on Windows), without a trailing line break.
std::string LastOsErrorMessage();

// The text for a given OS error code (errno value or Windows error code).
std::string OsErrorMessage(int code);

}  // namespace kelofs
