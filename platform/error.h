// The one error type of the project. A failure that its caller must handle is
// thrown as TError carrying the exact message text that the caller logs.
#pragma once

#include <stdexcept>
#include <string>

namespace kelofs {

class TError : public std::runtime_error {
 public:
  explicit TError(const std::string& message) : std::runtime_error(message) {}
  const char* Message() const noexcept { return what(); }
};

// The operating system's text for its last error (errno on POSIX,
// GetLastError on Windows), without a trailing line break.
std::string LastOsErrorMessage();

// The text for a given OS error code (errno value or Windows error code).
std::string OsErrorMessage(int code);

}  // namespace kelofs
