// File-system queries and changes on whole files and directories.
#pragma once

#include <string>

namespace kelofs {

// True when name exists and is a regular file (not a directory).
bool FileExists(const std::string& name);
bool DirectoryExists(const std::string& name);

// Deletes a file. False (the file stays) when it cannot be deleted: it is
// missing, the directory forbids it, or a stream of this or another running
// instance holds it open (emulated through the share locks on POSIX, as
// Windows refuses it itself).
bool RemoveFile(const std::string& name);

// Renames a file, replacing an existing target in one step where the OS
// allows it. Throws TError with the OS message.
void RenameFile(const std::string& from, const std::string& to);

// The read-only attribute (Windows) or the owner's missing write bit (POSIX).
bool IsReadOnly(const std::string& name);
// Clears it (changing nothing when it is not set); false when the file is
// missing or the change is refused.
bool ClearReadOnly(const std::string& name);
// Sets it (used by tests and by callers that restore it).
bool SetReadOnly(const std::string& name);

// Creates a directory with its missing parents. Throws TError with the OS
// message when it cannot.
void ForceDirectories(const std::string& name);

}  // namespace kelofs
