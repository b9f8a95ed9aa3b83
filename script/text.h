// Text helpers of the script engine. Text is 8-bit bytes; letter-case
// conversions touch A to Z only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ascii_text.h"

namespace kelofs {

// Removes every character with a code of 32 or less at both ends.
std::string TrimText(const std::string& text);
// True when text begins with prefix, letters compared without regard to case.
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// Converts text to a 32-bit signed integer: leading blanks, an optional sign,
// then decimal digits, or hexadecimal digits after "$" or "0x" (at most 8,
// read as the 32-bit pattern, so "$FFFFFFFF" is -1); nothing may follow the
// digits. False (value untouched) on anything else or on overflow.
bool TryStrToInt32(const std::string& text, int32_t& value);

// The lines of an 8-bit text: a line ends at CR, at LF or at CR LF; a last
// line without an end still counts; an empty text has no lines.
std::vector<std::string> SplitTextLines(const std::string& text);

}  // namespace kelofs
