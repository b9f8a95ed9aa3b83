// File-system queries and changes on whole files.
#pragma once

#include <string>

namespace kelofs {

// True when name exists and is a regular file (not a directory).
bool FileExists(const std::string& name);

}  // namespace kelofs
