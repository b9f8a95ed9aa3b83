// The edge between the program's UTF-8 text and the wide (UTF-16) Windows
// API. Only files of this folder include it.
#pragma once

#include <string>
#include <string_view>

namespace kelofs {

// UTF-16 of text. Text that is not valid UTF-8 (bytes from an old archive or
// file list) is read in the system's ANSI code page instead, as the 8-bit API
// would have read it.
std::wstring WideText(std::string_view text);

// UTF-16 of text in the system's ANSI code page.
std::wstring WideFromAnsi(std::string_view text);

// UTF-8 of wide text; unpaired surrogates become U+FFFD.
std::string Utf8Text(std::wstring_view text);

// A path for the wide file API: WideText of path, and for a path too long for
// the classic limit its full form behind "\\?\" (or "\\?\UNC\"), which lifts
// the limit to about 32,767 characters.
std::wstring WidePath(const std::string& path);

}  // namespace kelofs
