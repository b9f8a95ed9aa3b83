// Text encodings at the program's edges. Inside, text is UTF-8 held in
// std::string; old scripts and configuration files may still be saved in the
// system's 8-bit code page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelofs {

// True when text is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF. Plain ASCII is.
bool IsValidUtf8(std::string_view text);

// Text in the system's ANSI code page converted to UTF-8. Windows: the active
// code page (CP_ACP). POSIX has no such setting; Windows-1252, the code page
// of Western European Windows, is taken there, so a script saved by an old
// Windows editor reaches the same names on both systems.
std::string AnsiToUtf8(std::string_view text);

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, uint32_t point);

// True when a name holds bytes outside ASCII.
bool HasNonAscii(std::string_view text);

}  // namespace kelofs
