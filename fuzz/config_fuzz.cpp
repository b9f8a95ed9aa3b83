// Merges arbitrary bytes as a configuration document into a parser that
// already holds a small configuration, so merging paths run as well.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"
#include "script/scnparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelofs;
  TEventer hub;
  size_t messages = 0;
  hub.OnEvent = [&](const void*, TLevel, const std::string&) { ++messages; };
  scnparser parser;
  parser.Eventer = &hub;
  const std::string base =
      "<c><games><game><codename>g</codename><filesystem><fatexceptions><fatexception>"
      "<match>m*.o</match><size>1</size></fatexception></fatexceptions></filesystem></game>"
      "</games></c>";
  TMemoryStream first(std::vector<uint8_t>(base.begin(), base.end()));
  parser.LoadConfigDocument(first);
  TMemoryStream input(std::vector<uint8_t>(data, data + size));
  parser.LoadConfigDocument(input);
  parser.GameType = parser.Configuration.DefaultGameType;
  (void)parser.GetCurrentGame();
  return 0;
}
