// What every benchmark program part needs: a clock and a scratch folder that
// is the current directory while it lives.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace kelofs::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A folder of the given name under the system's temporary directory, made
// empty and current; on destruction the old current directory comes back and
// the folder is removed.
class TBenchFolder {
 public:
  explicit TBenchFolder(const std::string& name)
      : Dir(std::filesystem::temp_directory_path() / name),
        oldCwd_(std::filesystem::current_path()) {
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    std::filesystem::current_path(Dir);
  }
  ~TBenchFolder() {
    std::filesystem::current_path(oldCwd_);
    std::error_code ignored;
    std::filesystem::remove_all(Dir, ignored);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;

  const std::filesystem::path Dir;

 private:
  std::filesystem::path oldCwd_;
};

}  // namespace kelofs::bench
