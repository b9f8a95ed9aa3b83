// File-system queries and changes on whole files and directories.
#pragma once

#include <cstdint>
#include <string>

namespace kelofs {

// What tells one state of a file's content from a later one: its size and
// the time of its last write (nanoseconds on POSIX, 100-nanosecond units on
// Windows; only compared, never shown). A write that keeps both unchanged
// goes unnoticed, as it does for every tool that compares these two.
struct TFileStamp {
  int64_t Size = 0;
  int64_t WriteTime = 0;
  bool operator==(const TFileStamp&) const = default;
};

// The stamp of a regular file; false when it is missing or no regular file.
bool GetFileStamp(const std::string& name, TFileStamp& stamp);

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

// Makes newName a second name (hard link) of existing. False, changing
// nothing, when the file system has no hard links or refuses this one.
bool LinkFile(const std::string& existing, const std::string& newName);

// Makes the names created, renamed and deleted in a directory durable
// (POSIX: fsync of the directory; Windows writes renames through instead).
void SyncDirectory(const std::string& directory);

// Renames from onto to, replacing an existing to atomically and durably
// (Windows: MoveFileEx with MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH; POSIX: rename, then an fsync of to's folder; the
// new file takes over the permission bits of the one it replaces); never
// copies. Returns false, changing nothing, when the two names lie on
// different devices. Throws TError "Cannot rename <from> to <to>: <OS
// message>" for any other failure.
bool RenameOntoDurably(const std::string& from, const std::string& to);

// RenameOntoDurably without the folder's flush: on POSIX the rename may not
// survive a power cut until the caller calls SyncDirectory on to's folder,
// which lets several renames in one folder share one flush. Windows writes
// it through as RenameOntoDurably does. Same results and errors.
bool RenameOnto(const std::string& from, const std::string& to);

// Bytes free for this user on the volume that holds path; -1 when it cannot
// be told. The environment variable KELOFS_FREE_SPACE, read once, stands in
// for the answer in tests.
int64_t FreeDiskSpace(const std::string& path);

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

// Tells the system that the file's content will not be read again soon, so
// that its cached pages go back to the system instead of crowding out
// what is read (POSIX: posix_fadvise DONTNEED; Windows: nothing). Changes
// no byte of the file; a file that cannot be opened is left alone.
void ForgetCachedContent(const std::string& name);

// Removes an empty directory. False, changing nothing, when it is missing,
// not empty or the OS refuses.
bool RemoveEmptyDirectory(const std::string& name);

// Raises the process's limit on open files as far as the system lets it
// (POSIX: the soft limit to the hard limit; Windows has no such limit).
// Nothing relies on it: runs keep a small, fixed number of files open.
void RaiseOpenFileLimit();

}  // namespace kelofs
