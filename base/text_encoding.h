// UTF-8, the program's text inside: checks and building blocks that need no
// operating system. The system's 8-bit code page is platform/text_encoding.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelofs {

// True when text is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF. Plain ASCII is.
bool IsValidUtf8(std::string_view text);

// Appends the UTF-8 form of one code point (at most U+10FFFF).
void AppendUtf8(std::string& out, uint32_t point);

// True when a name holds bytes outside ASCII.
bool HasNonAscii(std::string_view text);

}  // namespace kelofs
