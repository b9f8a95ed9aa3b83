// Wine registry files on arbitrary bytes: parsing never fails, and a value
// written into a readable file reads back as written, and another value that
// was readable before stays the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include "wine/posix/wine_reg_file.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#ifndef _WIN32
  using kelofs::posix::TWineRegFile;
  if (size > (1u << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  TWineRegFile file(text);
  const auto before = file.ReadString("Software\\Game", "Other");
  const std::string value = "C:\\Games\\\"x\"\n\xc3\xa9 \xf0\x9f\x8e\xae";
  if (!file.WriteString("Software\\Game", "Dir", value, 1700000000)) {
    if (file.Valid() || file.Text() != text) std::abort();
    return 0;
  }
  if (file.ReadString("software\\GAME", "dir") != value) std::abort();
  if (before && file.ReadString("Software\\Game", "Other") != before) std::abort();
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
