/*
 * Gives the strerror text for a given errno value or for the current one.
 */
#include <cerrno>
#include <cstring>

#include "platform/error.h"

namespace kelofs {

std::string OsErrorMessage(int code) {
  return std::strerror(code);
}

std::string LastOsErrorMessage() {
  return OsErrorMessage(errno);
}

}  // namespace kelofs
