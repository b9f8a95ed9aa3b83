// Loading shared libraries at run time and finding the program's own file.
#pragma once

#include <string>

namespace kelofs {

// The platform's file name of the progress library and similar plug-ins:
// "<base>.dll" on Windows, "<base>.so" elsewhere.
std::string SharedLibraryName(const std::string& base);

// Loads a library by full path or bare name (then the OS searches its usual
// path). Returns null when it cannot be loaded.
void* LoadSharedLibrary(const std::string& name);
// The address of an exported symbol, or null.
void* FindLibrarySymbol(void* library, const char* name);
void FreeSharedLibrary(void* library);

// The absolute name of the running program's file (Windows
// GetModuleFileNameA; Linux /proc/self/exe, since argument 0 may be a bare
// name found on PATH).
std::string ProgramFileName();
// Its directory, ending with the platform's separator.
std::string ProgramDirectory();

}  // namespace kelofs
