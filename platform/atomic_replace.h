// Replacing a file by another in one step, for rewrites that must leave
// either the old or the new file behind, never a mixture.
#pragma once

#include <string>

namespace kelofs {

// Renames from onto to, replacing an existing to atomically; never falls back
// to copying. Returns false, changing nothing, when the two names lie on
// different devices (the caller then copies from beside to first). Throws
// TError "Cannot rename <from> to <to>: <OS message>" for any other failure.
// On success the new name is on disk (written through / directory synced).
bool ReplaceFileAtomically(const std::string& from, const std::string& to);

}  // namespace kelofs
