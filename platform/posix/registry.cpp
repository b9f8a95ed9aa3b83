/*
 * Forwards each registry call to the installed posix::TRegistryBackend. When the backend member
 * for a call is unset, reads give nothing, writes fail, the registry counts as unavailable and
 * there are no notes.
 */
#include "platform/registry.h"

#include <utility>

#include "platform/posix/registry_backend.h"

namespace kelofs {

namespace {

// Function-local, so that a backend installed by another unit's static
// initializer finds it constructed.
posix::TRegistryBackend& Backend() {
  static posix::TRegistryBackend backend;
  return backend;
}

}  // namespace

namespace posix {

void SetRegistryBackend(TRegistryBackend backend) {
  Backend() = std::move(backend);
}

}  // namespace posix

bool RegistryAvailable() {
  // Available is checked as a std::function before the call, because calling an empty one would
  // throw std::bad_function_call.
  return Backend().Available && Backend().Available();
}

std::vector<TRegistryNote> TakeRegistryNotes() {
  if (!Backend().TakeNotes) return {};
  return Backend().TakeNotes();
}

std::optional<std::string> ReadRegistryString(TRegistryRoot root, const std::string& keyPath,
                                              const std::string& valueName) {
  if (!Backend().Read) return std::nullopt;
  return Backend().Read(root, keyPath, valueName);
}

bool WriteRegistryString(TRegistryRoot root, const std::string& keyPath,
                         const std::string& valueName, const std::string& value) {
  // An unset Write gives false without a call, the same answer as a failed write.
  return Backend().Write && Backend().Write(root, keyPath, valueName, value);
}

}  // namespace kelofs
