#include <cstdint>

#include "base/text_encoding.h"
#include "platform/text_encoding.h"

namespace kelofs {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five bytes the code page
// leaves undefined, which Windows maps to the same control code points.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::string AnsiToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (const char c : text) {
    const uint8_t byte = static_cast<uint8_t>(c);
    uint32_t code = byte;
    if (byte >= 0x80 && byte <= 0x9F && kCp1252High[byte - 0x80] != 0)
      code = kCp1252High[byte - 0x80];
    AppendUtf8(out, code);
  }
  return out;
}

}  // namespace kelofs
