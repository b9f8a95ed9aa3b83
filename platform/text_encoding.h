// Text encodings at the program's edges. Inside, text is UTF-8 held in
// std::string (base/text_encoding.h); old scripts and configuration files may
// still be saved in the system's 8-bit code page.
#pragma once

#include <string>
#include <string_view>

namespace kelofs {

// Text in the system's ANSI code page converted to UTF-8. Windows: the active
// code page (CP_ACP). POSIX has no such setting; Windows-1252, the code page
// of Western European Windows, is taken there, so a script saved by an old
// Windows editor reaches the same names on both systems.
std::string AnsiToUtf8(std::string_view text);

}  // namespace kelofs
