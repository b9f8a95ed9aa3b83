// Letter case and replacement for 8-bit text. Only A to Z and a to z change
// case, whatever the locale: names in archives, FAT files, scripts and
// paths compare this way on every platform.
#pragma once

#include <string>
#include <string_view>

namespace kelofs {

constexpr char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string UpperCase(std::string text);
std::string LowerCase(std::string text);

// True when a and b have the same length and the same bytes once folded.
bool SameAsciiIgnoreCase(std::string_view a, std::string_view b);

// Every occurrence of from, found left to right without overlap, replaced by
// to; the replacement text is not searched again. An empty from changes
// nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kelofs
