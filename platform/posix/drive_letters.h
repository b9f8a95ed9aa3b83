// POSIX has no drive letters of its own: FullPathName (platform/paths.h)
// asks a resolver that a layer above installs at start (the Wine prefix's
// dosdevices, wine/wine_prefix.h). Until one is installed a path that begins
// with a drive letter is an ordinary relative name.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kelofs::posix {

// The POSIX directory that a drive letter (a to z, any case) stands for:
// absolute, no trailing separator except for "/". Nothing when there are no
// drive letters at all, so that the path is an ordinary relative name.
// Throws TUnmappedDriveError naming the drive when this letter has no
// directory.
using TDriveResolver = std::function<std::optional<std::string>(char letter)>;

// Resolves every later drive letter through resolver; an empty resolver
// removes the one installed.
void SetDriveResolver(TDriveResolver resolver);

}  // namespace kelofs::posix
