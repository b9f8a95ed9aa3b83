// Share-mode emulation on POSIX with open-file-description locks on four
// marker bytes far beyond any real file size. Every open stream holds shared
// locks on the markers of what it does (read, write) and of what it denies
// (read, write); an open is allowed only when no other holder denies what it
// wants to do and none does what it wants to deny. Locks are advisory: they
// bind instances of this program, which is what the share modes are for.
#pragma once

#include <string>

#include "platform/stream.h"

namespace kelofs::posix {

// Checks the holders of fd's file and takes this stream's locks. Returns false
// (taking nothing) when the share modes conflict.
bool AcquireShareLocks(int fd, bool wantWrite, TShareMode share);

// True when some open stream holds the file at path (any marker is locked).
bool IsFileHeld(const std::string& path);

// The message Windows gives for a sharing violation, used for the same case.
extern const char* const kSharingViolationMessage;

}  // namespace kelofs::posix
