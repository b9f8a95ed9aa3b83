// How the undo history names the game files it holds: relative to the
// anchor's folder, so that a game folder moved or copied elsewhere keeps
// its history.
#pragma once

#include <optional>
#include <string>

namespace kelofs {

// name relative to folder (which ends with a separator), when it lies
// inside it: the folder's text matches with "/" and "\" taken as equal,
// and no component of the rest is empty, "." or "..". Nothing otherwise.
std::optional<std::string> RelativeUndoName(const std::string& name, const std::string& folder);

// A relative name as one file name of the record's folder: separators
// written "[slash]", as flat files name folders everywhere in this program.
std::string FlatUndoName(const std::string& relative);

// Two relative names of one file ("/" and "\" taken as equal).
bool SameUndoName(const std::string& a, const std::string& b);

}  // namespace kelofs
