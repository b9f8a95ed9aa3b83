// What every benchmark program part needs: a clock, a scratch folder that
// is the current directory while it lives, and the process's memory figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace kelofs::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median of values (of an even count, the mean of the middle two); 0 for
// none.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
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

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 where the
// system does not tell it.
inline int64_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == field) {
      int64_t kib = 0;
      status >> kib;
      return kib;
    }
  return 0;
}

// The process's read calls (syscr of /proc/self/io, Linux; 0 elsewhere).
inline int64_t ReadCallsNow() {
  std::ifstream io("/proc/self/io");
  std::string word;
  int64_t calls = 0;
  while (io >> word)
    if (word == "syscr:" && io >> calls) return calls;
  return 0;
}

// Read calls made since ReadCallsNow() returned before, without those that
// reading /proc/self/io itself makes.
inline int64_t ReadCallsSince(int64_t before) {
  const int64_t now = ReadCallsNow();
  static const int64_t own = [] {
    const int64_t first = ReadCallsNow();
    return ReadCallsNow() - first;
  }();
  return now - before - own;
}

}  // namespace kelofs::bench
