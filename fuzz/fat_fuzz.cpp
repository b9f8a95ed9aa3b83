// FAT loader on arbitrary bytes: whatever loads must save, and the saved table
// must load back to the same table and save to the same bytes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "formats/fat_file.h"
#include "platform/error.h"

namespace {

// One scratch folder per process, so parallel runs do not meet; removed when
// the process ends normally.
struct TScratch {
  std::filesystem::path Path;
  TScratch() {
    std::random_device random;
    Path = std::filesystem::temp_directory_path() /
           ("kelofs-fat-fuzz-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(Path);
  }
  ~TScratch() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

const std::filesystem::path& ScratchDir() {
  static const TScratch scratch;
  return scratch.Path;
}

std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = (ScratchDir() / "input.fat").string();
  const std::string output = (ScratchDir() / "output.fat").string();
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  kelofs::TkeloFAT fat(input, "fifa09");
  try {
    fat.LoadFromFile();
  } catch (const kelofs::TError&) {
    return 0;
  }
  // The entries are what the bytes after the table header hold, whatever
  // count the file records.
  const size_t tableStart = 24 + size_t{16} * fat.NameCount();
  if (size < tableStart || fat.Count() != (size - tableStart) / fat.EntrySize) std::abort();
  // A loaded table always saves: names are at most 16 bytes and compact
  // entries came from compact fields.
  fat.FileName = output;
  fat.SaveToFile();
  const std::vector<uint8_t> saved = ReadAll(output);

  kelofs::TkeloFAT again(output, "fifa08demo");
  again.LoadFromFile();
  if (again.Names() != fat.Names() || again.Entries() != fat.Entries() ||
      again.HeaderReserved != fat.HeaderReserved || again.TableReserved != fat.TableReserved ||
      again.EntrySize != fat.EntrySize)
    std::abort();
  for (size_t i = 0; i < fat.Entries().size() && i < 64; ++i) {
    const kelofs::TFatEntry& e = fat.Entries()[i];
    const int found = fat.IndexOfPosition(e.BigNumber, e.FileIndex);
    if (found < 0 || static_cast<size_t>(found) > i) std::abort();
  }
  again.SaveToFile();
  if (ReadAll(output) != saved) std::abort();
  return 0;
}
