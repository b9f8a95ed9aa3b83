// Runs arbitrary bytes as script lines. Jumps and includes are left out:
// a script may ask for an endless loop, and an include reads files from
// disk; so are the commands that change files or the registry at once
// ("copy", "mkdir", "rmdir", "write"): a fuzzer must not delete the directory
// it runs in. Everything else (expansion, expressions, conditions, skipped
// blocks, "set", the archive-number split, mounts, task lines) runs.
#include <cstdint>
#include <string>
#include <vector>

#include "script/scnparser.h"
#include "script/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelofs;
  TEventer hub;
  size_t messages = 0;
  hub.OnEvent = [&](const void*, TLevel, const std::string&) { ++messages; };
  scnparser parser;
  parser.Eventer = &hub;
  parser.SetVariable("$a$", "x$b$", kVariableOrdinary);
  parser.SetVariable("$b$", "$a$$a$", kVariableOrdinary);
  // Command words are never expanded, so a line that runs one of these
  // commands holds its word as written.
  const char* const leftOut[] = {"goto", "include", "copy", "mkdir", "rmdir", "write"};
  std::vector<std::string> lines;
  for (std::string& line : SplitTextLines(std::string(data, data + size))) {
    bool keep = true;
    for (const char* word : leftOut)
      keep = keep && line.find(word) == std::string::npos;
    if (keep) lines.push_back(std::move(line));
  }
  parser.RunLines(lines);
  for (const TVariable& variable : parser.Variables) {
    (void)SplitFields(variable.Value, ',');
    (void)BraceContent(variable.Value);
  }
  return 0;
}
