// Name and number helpers of the BIG format.
#include <cstdio>

#include "base/ascii_text.h"
#include "formats/big_archive.h"

namespace kelofs {

namespace {

std::string HexMark(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "[x%02X]", c);
  return text;
}

// Names Windows gives to devices whatever their extension or directory.
bool IsDeviceName(const std::string& name) {
  std::string base = UpperCase(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

int64_t AlignSize(int64_t value) {
  if (value <= 0) return 0;
  return (value + kBigAlignment - 1) / kBigAlignment * kBigAlignment;
}

std::string EncodeFileName(const std::string& name) {
  return ReplaceAll(ReplaceAll(ReplaceAll(name, "/", "[slash]"), "\\", "[backslash]"), ":",
                    "[colon]");
}

std::string DecodeFileName(const std::string& name) {
  return ReplaceAll(ReplaceAll(ReplaceAll(name, "[slash]", "/"), "[backslash]", "\\"), "[colon]",
                    ":");
}

std::string SafeFileName(const std::string& encodedName) {
  std::string result;
  for (unsigned char c : encodedName) {
    // Separators are handled by EncodeFileName; these are left: control
    // characters and what Windows refuses in a name.
    if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
        c == '*' || c == '/' || c == '\\' || c == ':')
      result += HexMark(c);
    else
      result += static_cast<char>(c);
  }
  if (result.empty()) return "[empty]";
  // Windows drops trailing dots and blanks ("..", "a." and "a " would name
  // the parent, "a" or nothing), so they are spelt out.
  std::string tail;
  while (!result.empty() && (result.back() == '.' || result.back() == ' ')) {
    tail = (result.back() == '.' ? "[dot]" : "[space]") + tail;
    result.pop_back();
  }
  result += tail;
  if (IsDeviceName(result)) return "_" + result;
  return result;
}

}  // namespace kelofs
