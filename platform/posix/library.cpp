/*
 * Loads shared libraries with dlopen, dlsym and dlclose, naming them with a ".so" suffix, and
 * finds the program's own file and folder through /proc/self/exe.
 */
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include "base/path_text.h"
#include "platform/library.h"

namespace kelofs {

std::string SharedLibraryName(const std::string& base) {
  return base + ".so";
}

void* LoadSharedLibrary(const std::string& name) {
  return dlopen(name.c_str(), RTLD_NOW);
}

void* FindLibrarySymbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void FreeSharedLibrary(void* library) {
  if (library) dlclose(library);
}

std::string ProgramFileName() {
  char buffer[PATH_MAX];
  // readlink does not add a terminating zero, so the returned length bounds the string; on failure
  // the name is empty.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string ProgramDirectory() {
  std::string name = ProgramFileName();
  return std::string(SplitPath(name, kPosixPathDelimiters).Folder);
}

}  // namespace kelofs
