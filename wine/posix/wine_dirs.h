// What the Wine prefix (wine/wine_prefix.h) offers inside this room: its
// drive letters, its server and its registry.
#pragma once

#include <string>

#include "platform/posix/registry_backend.h"

namespace kelofs::posix {

// Changes whenever SetWinePrefix is called, so that what was read from the
// prefix before is read again.
unsigned WinePrefixGeneration();

// The POSIX directory that drive letter (a to z, any case) stands for: the
// target of <prefix>/dosdevices/<letter>: ("c:" -> ../drive_c, "z:" -> /),
// absolute, links resolved where the target exists, no trailing separator
// except for "/". Throws TUnmappedDriveError naming the drive when there is
// no such link.
std::string DriveRoot(char letter);

// True while a wineserver serves the prefix. The server keeps its socket
// directory at /tmp/.wine-<uid>/server-<device>-<inode>/ (the prefix
// directory's device and inode numbers in lower-case hex) and holds a write
// lock on the file "lock" there for as long as it runs; a server that died
// leaves the file unlocked.
bool WineServerRunning();

// The registry calls served from the prefix's system.reg and user.reg, as
// platform/registry.h describes them for POSIX.
TRegistryBackend WineRegistryBackend();

}  // namespace kelofs::posix
