// Recovering a journal made of arbitrary bytes, as a journal left in a game's
// folder is: recovery either finishes or refuses with TError, reads nothing
// outside its buffers, and never touches a file outside the journal's
// folder. The game folder is a subfolder of the work folder, so a file
// beside it shows any escape. Names in the seeds are relative to the work
// folder ("game/a.big").
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "durable/journal.h"
#include "fuzz/fuzz_work_dir.h"
#include "platform/error.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string Read(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = kelofs::fuzz::WorkDir("journal");
  const fs::path game = dir / "game";
  // A journal may have set a file read-only again, which Windows will not
  // delete.
  std::error_code ignored;
  if (fs::exists(game))
    for (const auto& entry : fs::directory_iterator(game))
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  fs::remove_all(game);
  fs::create_directories(game);
  // The files a seed's records name, and one outside the game.
  Write(game / "a.big", "01NEW56789AB");
  Write(game / "a.bh", "new header");
  Write(game / "a.bh.kfsold", "old header");
  Write(game / "new.big", "created");
  Write(dir / "outside.txt", "outside");
  Write(dir / "~tmp", "scratch");
  const fs::path journal = game / "a.big.kfsjournal";
  {
    std::ofstream out(journal, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    kelofs::RecoverJournal(journal.string());
  } catch (const kelofs::TError&) {
    // Refused or failed: the journal stays for the next try.
  }
  if (Read(dir / "outside.txt") != "outside") std::abort();
  // Whatever the journal said, the game folder is still a folder of files.
  for (const auto& entry : fs::directory_iterator(game))
    if (!entry.is_regular_file()) std::abort();
  return 0;
}
