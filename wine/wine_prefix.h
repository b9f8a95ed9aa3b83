// On POSIX systems the games run under Wine: their registry and their drive
// letters live in a Wine prefix, the directory named by $WINEPREFIX, else
// ~/.wine, unless the run chooses another. Windows has no prefix: the
// operating system serves both, and these calls change nothing there.
#pragma once

#include <string>

namespace kelofs {

// Uses directory (relative to the current directory) as the prefix instead
// of $WINEPREFIX and ~/.wine; an empty directory goes back to those. Forgets
// everything read from the prefix used before.
void SetWinePrefix(const std::string& directory);

// The absolute name of the prefix the run uses, found or not, without a
// trailing separator. Empty on Windows.
std::string WinePrefixDirectory();

// True when that directory holds a prefix (system.reg, user.reg or
// dosdevices). Always false on Windows.
bool WinePrefixFound();

// Makes the prefix serve the platform's registry calls (platform/registry.h)
// and the drive letters of its path resolution (platform/paths.h). The
// program calls it once at start, before either is used; tests that need the
// prefix call it too. Windows: does nothing, the operating system serves
// both.
void InstallWineServices();

}  // namespace kelofs
