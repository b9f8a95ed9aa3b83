/*
 * Serves registry reads and writes from the Wine prefix's two text files: system.reg for the
 * machine root and user.reg for the current user. Each root's parsed file is cached and reloaded
 * whenever the prefix generation changes. Problems are queued as notes until TakeNotes hands them
 * over. Reads prefer the Wow6432Node copy of a 64-bit prefix's Software keys. Writes are refused
 * while the Wine server runs; otherwise they reread the file, change a copy and rename a flushed
 * temporary file onto the original, and only then update the cache.
 */
#include <ctime>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/posix/host.h"
#include "platform/posix/registry_backend.h"
#include "platform/registry.h"
#include "platform/stream.h"
#include "base/temporary_names.h"
#include "wine/posix/wine_dirs.h"
#include "wine/posix/wine_reg_file.h"
#include "wine/wine_prefix.h"

namespace kelofs {

namespace {

// Loaded means this slot was already tried under Generation, so a missing or unusable file is not
// looked up again until the prefix generation changes.
struct TLoadedFile {
  bool Loaded = false;
  unsigned Generation = 0;
  std::optional<posix::TWineRegFile> File;  // nothing when missing or unusable
};

// Slot 0 holds system.reg and slot 1 holds user.reg, as IndexOf picks them; every root other than
// LocalMachine maps to slot 1.
TLoadedFile loadedFiles[2];
// Notes from every call pile up here until TakeNotes swaps the whole list out.
std::vector<TRegistryNote> pendingNotes;

size_t IndexOf(TRegistryRoot root) {
  return root == TRegistryRoot::LocalMachine ? 0 : 1;
}

const char* FileNameOf(TRegistryRoot root) {
  return root == TRegistryRoot::LocalMachine ? "system.reg" : "user.reg";
}

const char* RootName(TRegistryRoot root) {
  return root == TRegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

void AddNote(bool warning, const std::string& text) {
  pendingNotes.push_back({warning, text});
}

std::string RegistryFileName(TRegistryRoot root) {
  return WinePrefixDirectory() + "/" + FileNameOf(root);
}

// The whole file, or nothing (with a note unless it simply does not exist).
std::optional<std::string> ReadWholeFile(const std::string& name) {
  posix::TWholeFile file = posix::ReadWholeFile(name, posix::kMaxRegFileSize);
  switch (file.Status) {
    case posix::TWholeFileStatus::Read:
      return std::move(file.Text);
    case posix::TWholeFileStatus::Failed:
      AddNote(false, name + " cannot be read: " + file.Error);
      break;
    case posix::TWholeFileStatus::TooLarge:
      // Shifting by 20 turns the byte cap into whole MiB, dropping any remainder.
      AddNote(false, name + " is larger than " + std::to_string(posix::kMaxRegFileSize >> 20) +
                         " MiB; its values are not read");
      break;
    // A missing or non-regular file yields nothing and adds no note, so a prefix without user.reg
    // stays quiet.
    case posix::TWholeFileStatus::Missing:
    case posix::TWholeFileStatus::NotRegular:
      break;
  }
  return std::nullopt;
}

// Parses text into the slot, replacing any earlier file, and passes each parser note on, prefixed
// with the file name.
void Adopt(TLoadedFile& loaded, const std::string& name, std::string text) {
  loaded.File.emplace(std::move(text));
  for (const std::string& note : loaded.File->Notes())
    AddNote(false, name + ": " + note);
}

posix::TWineRegFile* LoadedFile(TRegistryRoot root) {
  TLoadedFile& loaded = loadedFiles[IndexOf(root)];
  // The cache answers only for the current generation; an earlier attempt that found no usable
  // file answers null without reading again.
  if (loaded.Loaded && loaded.Generation == posix::WinePrefixGeneration())
    return loaded.File ? &*loaded.File : nullptr;
  // The slot is marked as tried before reading, so a failed read and its note are not repeated on
  // every call.
  loaded = TLoadedFile{true, posix::WinePrefixGeneration(), std::nullopt};
  if (!WinePrefixFound()) return nullptr;
  const std::string name = RegistryFileName(root);
  std::optional<std::string> text = ReadWholeFile(name);
  if (text) Adopt(loaded, name, std::move(*text));
  return loaded.File ? &*loaded.File : nullptr;
}

// The key path in the 32-bit view of a 64-bit prefix's machine keys:
// Software\X becomes Software\Wow6432Node\X. Nothing when the view is the
// same as the native one.
std::optional<std::string> Wow32Path(TRegistryRoot root, const posix::TWineRegFile& file,
                                     const std::string& keyPath) {
  if (root != TRegistryRoot::LocalMachine || !file.Is64Bit()) return std::nullopt;
  const std::string folded = posix::FoldRegistryPath(keyPath);
  // Only the Software key and its subkeys have a 32-bit view; folding the path makes this check
  // ignore case.
  if (folded != "software" && folded.rfind("software\\", 0) != 0) return std::nullopt;
  // A path already under Wow6432Node is used as given, so the node is never inserted twice.
  if (folded == "software\\wow6432node" || folded.rfind("software\\wow6432node\\", 0) == 0)
    return std::nullopt;
  // Example: "\Software\EA\X" gives start 1 and end 9, so path becomes "Software\Wow6432Node" and
  // then "\EA\X" is appended; for "Software" alone end is npos and nothing is appended.
  size_t start = keyPath.find_first_not_of('\\');
  const size_t end = keyPath.find('\\', start);
  std::string path = keyPath.substr(start, end - start) + "\\Wow6432Node";
  if (end != std::string::npos) path += keyPath.substr(end);
  return path;
}

// Puts text in name's place in one step: a complete, flushed copy beside it
// renamed onto it; false (with a note) when it cannot. The registry file is
// the user's Wine setup, not a game file: no run journals it.
bool ReplaceFileContents(const std::string& name, const std::string& text) {
  // Only an existing file is replaced; this never creates a registry file.
  if (!FileExists(name)) return false;
  std::string temporary;
  // Tries at most kMaxTemporaryNames names beside the target and takes the first one that is
  // neither a file nor a directory.
  for (int n = 0; n < kMaxTemporaryNames && temporary.empty(); ++n) {
    const std::string candidate = TemporaryName(TemporaryBaseBeside(name), n);
    if (!FileExists(candidate) && !DirectoryExists(candidate)) temporary = candidate;
  }
  try {
    if (temporary.empty()) throw TError("Cannot replace " + name + ": no free temporary file name");
    {
      // The inner scope closes the stream, after its flush, before the rename.
      TFileStream stream(temporary, TFileMode::Create, TShareMode::Exclusive);
      stream.Write(text.data(), text.size());
      stream.Flush();
    }
    if (!RenameOntoDurably(temporary, name))
      throw TError("Cannot rename " + temporary + " to " + name + ": another device");
  } catch (const TError& error) {
    // Any partial temporary file is removed before the failure is reported as a note.
    if (!temporary.empty()) RemoveFile(temporary);
    AddNote(false, error.Message());
    return false;
  }
  return true;
}

bool Available() {
  return WinePrefixFound();
}

std::vector<TRegistryNote> TakeNotes() {
  std::vector<TRegistryNote> notes;
  notes.swap(pendingNotes);
  return notes;
}

std::optional<std::string> Read(TRegistryRoot root, const std::string& keyPath,
                                const std::string& valueName) {
  const posix::TWineRegFile* file = LoadedFile(root);
  if (!file) return std::nullopt;
  // For a 64-bit prefix's machine Software keys, the 32-bit view answers when it has the key;
  // otherwise the native key answers, as it does for Software\Only Native.
  if (const auto wow = Wow32Path(root, *file, keyPath); wow && file->HasKey(*wow))
    return file->ReadString(*wow, valueName);
  return file->ReadString(keyPath, valueName);
}

bool Write(TRegistryRoot root, const std::string& keyPath, const std::string& valueName,
           const std::string& value) {
  if (!WinePrefixFound()) return false;
  // Refused with a warning, because a running Wine server would overwrite the file when it stops.
  if (posix::WineServerRunning()) {
    AddNote(true, std::string(RootName(root)) + "\\" + keyPath + "\\" + valueName +
                      " not written: Wine is running in " + WinePrefixDirectory() +
                      " and would overwrite " + FileNameOf(root) + " when it stops");
    return false;
  }
  // Resets the slot for the current generation before it is used directly below.
  LoadedFile(root);
  // Read again: the file may have changed since it was first read.
  const std::string name = RegistryFileName(root);
  std::optional<std::string> text = ReadWholeFile(name);
  if (!text) return false;
  TLoadedFile& loaded = loadedFiles[IndexOf(root)];
  // Reparses only when nothing is cached or the disk text differs, so an unchanged file does not
  // queue its parser notes again.
  if (!loaded.File || loaded.File->Text() != *text) Adopt(loaded, name, std::move(*text));
  // Works on a copy, so a failed write or replacement leaves the cache matching the file on disk.
  posix::TWineRegFile updated = *loaded.File;
  // Unlike Read, this does not check whether the key exists: a 64-bit prefix's Software writes
  // always go below Wow6432Node.
  const std::string target = Wow32Path(root, updated, keyPath).value_or(keyPath);
  if (!updated.WriteString(target, valueName, value, static_cast<int64_t>(std::time(nullptr))))
    return false;
  if (!ReplaceFileContents(name, updated.Text())) return false;
  // The cache takes the new content only after the file on disk has been replaced.
  loaded.File = std::move(updated);
  return true;
}

}  // namespace

posix::TRegistryBackend posix::WineRegistryBackend() {
  return {Read, Write, Available, TakeNotes};
}

}  // namespace kelofs
