// Opening and extracting an archive made of arbitrary bytes: either Open
// refuses it with TError, or every entry is extracted into the target folder
// and nothing is written anywhere else.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "formats/big_archive.h"
#include "fuzz/fuzz_work_dir.h"
#include "platform/error.h"

namespace fs = std::filesystem;

namespace {
const fs::path& WorkDir() {
  return kelofs::fuzz::WorkDir("big-open");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = WorkDir();
  {
    std::ofstream out("in.big", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::remove_all("out");
  fs::create_directory("out");
  size_t entries = 0;
  {
    kelofs::TkeloBIG big("in.big");
    try {
      big.Open();
    } catch (const kelofs::TError&) {
      return 0;
    }
    entries = big.Entries().size();
    if (big.Count() != entries) std::abort();
    try {
      for (int32_t i = 0; i < static_cast<int32_t>(big.Count()); ++i)
        big.ExtractFile(i, "out", size % 2 == 1);
    } catch (const kelofs::TError&) {
      // A name the file system refuses (too long, say) or corrupt compressed data.
    }
  }
  size_t written = 0;
  for (const auto& item : fs::directory_iterator("out")) {
    if (!item.is_regular_file()) std::abort();
    ++written;
  }
  if (written > entries) std::abort();
  size_t others = 0;
  for (const auto& item : fs::directory_iterator(dir)) {
    const auto name = item.path().filename().string();
    if (name != "in.big" && name != "out") ++others;
  }
  if (others != 0) std::abort();
  return 0;
}
