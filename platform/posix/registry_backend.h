// POSIX has no registry of its own: the registry calls of platform/registry.h
// are served by a backend that a layer above installs at start (the Wine
// prefix's registry files, wine/wine_prefix.h). Until one is installed every
// read gives nothing, every write fails, RegistryAvailable() is false and
// there are no notes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace kelofs::posix {

// Each member carries the contract of the registry call of the same name;
// all four are set, or none.
struct TRegistryBackend {
  std::function<std::optional<std::string>(TRegistryRoot root, const std::string& keyPath,
                                           const std::string& valueName)>
      Read;
  std::function<bool(TRegistryRoot root, const std::string& keyPath, const std::string& valueName,
                     const std::string& value)>
      Write;
  std::function<bool()> Available;
  std::function<std::vector<TRegistryNote>()> TakeNotes;
};

// Serves every later registry call from backend; an empty backend removes
// the one installed.
void SetRegistryBackend(TRegistryBackend backend);

}  // namespace kelofs::posix
