// Path helpers of the script engine, shared with the run driver and the
// file-system engine.
#pragma once

#include <string>

namespace kelofs {

// Empty for an empty path; otherwise the absolute path (FullPathName), with
// the platform's separator appended when asDirectory is true or the result
// names an existing directory, unless it already ends with one.
std::string NormalizePath(const std::string& path, bool asDirectory);

// True when text contains "*" or "?".
bool HasWildcards(const std::string& text);

// The directory part of a path up to and including its last separator ("\"
// or "/"); empty when there is none.
std::string ExtractFilePath(const std::string& path);
// The part after the last separator.
std::string ExtractFileName(const std::string& path);

}  // namespace kelofs
