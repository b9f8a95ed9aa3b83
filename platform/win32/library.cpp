#include <windows.h>

#include "platform/library.h"

namespace kelofs {

std::string SharedLibraryName(const std::string& base) {
  return base + ".dll";
}

void* LoadSharedLibrary(const std::string& name) {
  return reinterpret_cast<void*>(LoadLibraryA(name.c_str()));
}

void* FindLibrarySymbol(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeSharedLibrary(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

std::string ProgramFileName() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return std::string(buffer, n);
}

std::string ProgramDirectory() {
  std::string name = ProgramFileName();
  return name.substr(0, name.find_last_of("\\/") + 1);
}

}  // namespace kelofs
