// Binding the optional progress-bar library.
#include "platform/files.h"
#include "platform/library.h"
#include "progress/eventer.h"

namespace kelofs {

// A copy of the library in the program's folder is preferred; otherwise only the bare name is
// passed to LoadSharedLibrary.
void TEventer::LoadProgressLibrary() {
  const std::string bareName = SharedLibraryName("kfspbar");
  const std::string besideProgram = ProgramDirectory() + bareName;
  LoadProgressLibraryFrom(FileExists(besideProgram) ? besideProgram : bareName);
}

void TEventer::ForgetEntryPoints() {
  setSection_ = nullptr;
  setProgress_ = nullptr;
  setTitle_ = nullptr;
  setVersion_ = nullptr;
  close_ = nullptr;
  active_ = false;
}

void TEventer::LoadProgressLibraryFrom(const std::string& fileName) {
  // Entry points are cleared first, so a failed load leaves the eventer inactive even while an
  // earlier handle is still held.
  ForgetEntryPoints();
  void* library = LoadSharedLibrary(fileName);
  if (!library) return;
  // The OS counts loads of the same library; the earlier reference is given
  // back so that one FreeSharedLibrary in Close unloads it.
  if (libraryHandle_) FreeSharedLibrary(libraryHandle_);
  libraryHandle_ = library;
  setSection_ = reinterpret_cast<TSetSection>(FindLibrarySymbol(library, "setSection"));
  setProgress_ = reinterpret_cast<TSetProgress>(FindLibrarySymbol(library, "setProgress"));
  setTitle_ = reinterpret_cast<TSetTitle>(FindLibrarySymbol(library, "setTitle"));
  setVersion_ = reinterpret_cast<TSetVersion>(FindLibrarySymbol(library, "setVersion"));
  close_ = reinterpret_cast<TCloseLibrary>(FindLibrarySymbol(library, "close"));
  // The eventer is active only when all four drawing entry points exist; close is optional, and
  // Close calls it only if it was found.
  active_ = setSection_ && setProgress_ && setTitle_ && setVersion_;
  // The current Title is handed over at once so the newly bound library shows it.
  if (active_) setTitle_(Title.c_str());
}

void TEventer::Close() {
  if (libraryHandle_) {
    // The library's own close runs before its handle is freed, while its code is still loaded.
    if (close_) close_();
    FreeSharedLibrary(libraryHandle_);
  }
  libraryHandle_ = nullptr;
  ForgetEntryPoints();
}

}  // namespace kelofs
