// A private scratch folder for fuzz targets that need files, made the current
// directory (temporary files land there) so that runs in parallel never meet.
// It is removed when the process exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace kelofs::fuzz {

// The first call creates the folder "kelofs-fuzz-<tag>-<random>" under the
// system's temporary directory; later calls return it.
inline const std::filesystem::path& WorkDir(const char* tag) {
  namespace fs = std::filesystem;
  // Never destroyed, so the exit handler can still remove it.
  static const fs::path* dir = [tag] {
    auto* d = new fs::path(fs::temp_directory_path() / ("kelofs-fuzz-" + std::string(tag) + "-" +
                                                        std::to_string(std::random_device{}())));
    fs::create_directories(*d);
    fs::current_path(*d);
    std::atexit([] {
      std::error_code ignored;
      fs::current_path(fs::temp_directory_path(), ignored);
      fs::remove_all(*dir, ignored);
    });
    return d;
  }();
  return *dir;
}

}  // namespace kelofs::fuzz
