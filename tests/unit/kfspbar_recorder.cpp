// A progress library for tests: it takes the calls of the real one and
// appends one line per call to the file named by the environment variable
// KFSPBAR_RECORD (nothing is recorded while it is unset):
//   setTitle(<title>)  setSection(<text>,<part>,<third>)  setProgress(<pos>,<total>)
//   setVersion(<major>,<minor>,<build>,<status>)  close()
// Built as kfspbar (all five entry points) and, with
// KFSPBAR_WITHOUT_SET_VERSION, as kfspbar_incomplete (no setVersion).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#define KFSPBAR_EXPORT extern "C" __declspec(dllexport)
#else
#define KFSPBAR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The file is opened per call, so the test reads every call as soon as the
// entry point returns and the library holds nothing open when it is unloaded.
void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...) {
  const char* path = std::getenv("KFSPBAR_RECORD");
  if (!path || !*path) return;
  std::FILE* file = std::fopen(path, "ab");
  if (!file) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fputc('\n', file);
  std::fclose(file);
}

const char* Text(const char* text) {
  return text ? text : "<null>";
}

}  // namespace

KFSPBAR_EXPORT void setTitle(const char* title) {
  Record("setTitle(%s)", Text(title));
}

KFSPBAR_EXPORT void setSection(const char* text, int32_t part, int32_t third) {
  Record("setSection(%s,%d,%d)", Text(text), static_cast<int>(part), static_cast<int>(third));
}

KFSPBAR_EXPORT void setProgress(int32_t position, int32_t total) {
  Record("setProgress(%d,%d)", static_cast<int>(position), static_cast<int>(total));
}

#ifndef KFSPBAR_WITHOUT_SET_VERSION
KFSPBAR_EXPORT void setVersion(int32_t major, int32_t minor, int32_t build, const char* status) {
  Record("setVersion(%d,%d,%d,%s)", static_cast<int>(major), static_cast<int>(minor),
         static_cast<int>(build), Text(status));
}
#endif

KFSPBAR_EXPORT void close() {
  Record("close()");
}
