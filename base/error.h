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

}  // namespace kelofs
