// What the POSIX system tells about its user, its links, its locks and small
// files, for the layers above that read Windows state kept in files (the
// Wine prefix, wine/). They include no OS header themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kelofs::posix {

// $HOME when set and not empty, else the user's entry in the user database,
// else "/".
std::string HomeDirectory();

// The process's real user id.
unsigned UserId();

// True when something exists at name, links followed.
bool PathExists(const std::string& name);
// True when name itself exists, a link counted as itself (not followed).
bool LinkExists(const std::string& name);

// The absolute name with every link resolved; nothing when name or the
// target of a link on the way is missing.
std::optional<std::string> RealPath(const std::string& name);
// The text a symbolic link holds; nothing when name is no link, cannot be
// read or holds no text.
std::optional<std::string> LinkTarget(const std::string& name);

// The device and inode numbers of what name stands for (links followed).
struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
};
std::optional<TFileIdentity> FileIdentity(const std::string& name);

// True when another process holds a lock (fcntl) on some part of the file
// at name, so that a write lock over the whole file would have to wait.
// False when the file cannot be opened.
bool IsLockedByAnotherProcess(const std::string& name);

// A whole small file read into memory.
enum class TWholeFileStatus {
  Read,        // Text holds the file
  Missing,     // no such file
  NotRegular,  // a directory or another kind, or its status cannot be read
  TooLarge,    // more than maxSize bytes, measured before or while reading
  Failed,      // cannot be opened or read; Error holds the OS message
};
struct TWholeFile {
  TWholeFileStatus Status = TWholeFileStatus::Missing;
  std::string Text;
  std::string Error;
};
TWholeFile ReadWholeFile(const std::string& name, size_t maxSize);

}  // namespace kelofs::posix
