#include <windows.h>

#include <vector>

#include "base/path_text.h"
#include "platform/library.h"
#include "platform/win32/wide.h"

namespace kelofs {

std::string SharedLibraryName(const std::string& base) {
  return base + ".dll";
}

void* LoadSharedLibrary(const std::string& name) {
  return reinterpret_cast<void*>(LoadLibraryW(WidePath(name).c_str()));
}

// Symbol names are ASCII and the API has no wide form for them.
void* FindLibrarySymbol(void* library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void FreeSharedLibrary(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

std::string ProgramFileName() {
  // The API cuts the name to the buffer without saying how long it is, so
  // the buffer grows until the name fits.
  std::vector<wchar_t> buffer(MAX_PATH + 1);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      std::wstring name(buffer.data(), n);
      if (name.rfind(L"\\\\?\\", 0) == 0 && name.rfind(L"\\\\?\\UNC\\", 0) != 0) name.erase(0, 4);
      return Utf8Text(name);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::string ProgramDirectory() {
  std::string name = ProgramFileName();
  return std::string(SplitPath(name).Folder);
}

}  // namespace kelofs
