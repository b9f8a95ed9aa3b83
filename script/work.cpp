// The engine-facing calls that add work: mounts and task records. The
// script commands parse their lines into these calls; the batch modes call
// them with their arguments as given.
#include <string>

#include "base/random.h"
#include "base/text_encoding.h"
#include "codec/fsh_image.h"
#include "formats/big_archive.h"
#include "platform/files.h"
#include "platform/find_files.h"
#include "platform/paths.h"
#include "script/paths.h"
#include "script/scnparser.h"

namespace kelofs {

namespace {

constexpr const char* kNothingMounted = "No file or FS mounted for this operation";

}  // namespace

void scnparser::MountFileSystem(const std::string& directory) {
  if (!RootDir.empty()) {
    NotCarriedOut("FS already mounted");
    return;
  }
  // A folder that is not there mounts nothing: the task lines after it then
  // report that no file system is mounted instead of doing nothing.
  const std::string root = NormalizePath(directory, true);
  if (root.empty() || !DirectoryExists(root)) {
    NotCarriedOut("Mounting failed: folder " + (root.empty() ? directory : root) + " not found");
    return;
  }
  RootDir = root;
  // A confined script may change the game it mounted.
  if (Boundary) Boundary->AllowFolder(root);
}

void scnparser::MountBig(const std::string& fileName, const std::string& id) {
  const std::string file = NormalizePath(fileName, false);
  if (!FileExists(file)) {
    NotCarriedOut(file + " not found");
    return;
  }
  AddBigMount(file, id, false);
}

void scnparser::CreateBig(const std::string& fileName, const std::string& id) {
  const std::string file = FullPathName(fileName);
  if (FileExists(file)) {
    NotCarriedOut(file + " already exists");
    return;
  }
  AddBigMount(file, id, true);
}

void scnparser::AddBigMount(const std::string& fileName, const std::string& id, bool isNew) {
  bool taken = false;
  for (const TBigMount& mount : BigMounts) {
    if (mount.FileName == fileName) {
      Report(lvWarning, fileName + " was mounted earlier as " + mount.Id);
      taken = true;
      break;
    }
  }
  for (const TBigMount& mount : BigMounts) {
    if (mount.Id == id) {
      Report(lvWarning, "BigID '" + id + "' was used earlier for " + mount.FileName);
      taken = true;
      break;
    }
  }
  if (!taken) {
    BigMounts.push_back(TBigMount{fileName, id, isNew});
    if (Boundary) Boundary->AllowFile(fileName);
  } else if (Eventer) {
    Eventer->Count(TOutcome::NotCarriedOut);
  }
}

bool scnparser::IsBigIdMounted(const std::string& id) const {
  for (const TBigMount& mount : BigMounts)
    if (mount.Id == id) return true;
  return false;
}

bool scnparser::CheckMounted(const std::string& id) {
  if (RootDir.empty() && id.empty()) {
    NotCarriedOut(kNothingMounted);
    return false;
  }
  return true;
}

void scnparser::AddTasks(const TTaskRequest& request) {
  if (!CheckMounted(request.BigId)) return;
  switch (request.Kind) {
    case tkReplace:
    case tkAdd:
    case tkAddOrReplace:
      AddStoringTasks(request);
      return;
    case tkExtract:
    case tkDelete:
      AddNamedTask(request);
      return;
    default:
      // tkSetAside and unknown kinds are the engine's own, never asked for.
      NotCarriedOut("Unknown task kind " + std::to_string(request.Kind) + " for " + request.Name);
      return;
  }
}

// One task per file that Source matches; a wildcard Name takes each match's
// own name.
void scnparser::AddStoringTasks(const TTaskRequest& request) {
  const std::string& id = request.BigId;
  if (!id.empty() && !IsBigIdMounted(id)) {
    NotCarriedOut("Invalid ID: " + id);
    return;
  }

  const std::string source = NormalizePath(request.Source, false);
  const std::string sourceDir = ExtractFilePath(source);
  const std::vector<std::string> matches = FindFiles(sourceDir, ExtractFileName(source));
  if (matches.empty()) {
    NotCarriedOut("File not found: " + source);
    return;
  }

  const size_t before = Tasks.size();
  const bool wildcardTarget = HasWildcards(request.Name);
  for (const std::string& found : matches) {
    // Duplicates are found by the decoded name, the one the task stores,
    // so that "a[slash]b" and "a/b" count as the same file.
    const std::string name = DecodeFileName(wildcardTarget ? found : request.Name);
    if (IsTaskDefined(name, request.Kind)) {
      NotCarriedOut("Operation for " + request.Name + " was already defined");
      continue;
    }
    // The games look names up as ASCII; anything else is kept as the
    // script's UTF-8 bytes, which the game may never ask for.
    if (HasNonAscii(name))
      Report(lvWarning,
             "Name " + name + " is not ASCII: stored as UTF-8, the game may not find it");
    TTask task;
    task.Kind = request.Kind;
    task.Name = name;
    task.FileName = found;
    task.Directory = sourceDir;
    task.Compress = request.Compress;
    task.FshHashing = FshHashing;
    task.FshHash = FshHash.substr(0, kMaxTaskFshHash);
    task.BigNumber = request.BigNumber;
    task.BigId = id;
    AddTask(task);
  }
  // Every match was a duplicate, each counted above.
  if (Tasks.size() == before) Report(lvWarning, "File not found: " + source);
}

// Extract (Source: the destination) and delete: one task, the name as
// given.
void scnparser::AddNamedTask(const TTaskRequest& request) {
  const bool extract = request.Kind == tkExtract;
  const std::string dest = extract ? NormalizePath(request.Source, false) : std::string();
  const std::string& id = request.BigId;
  if (!id.empty() && !IsBigIdMounted(id)) {
    NotCarriedOut("Invalid ID: " + id);
    return;
  }
  if (extract && !dest.empty() && !MayWrite("-e to", dest)) return;
  TTask task;
  task.Kind = request.Kind;
  task.Name = request.Name;
  if (extract) {
    task.FileName = ExtractFileName(dest);
    task.Directory = ExtractFilePath(dest);
  }
  task.BigNumber = request.BigNumber;
  task.BigId = id;
  AddTask(task);
}

void scnparser::SelectFshHashing(const std::string& word) {
  RandomizeFromClock();
  const std::optional<TFshHashing> mode = FshHashingByWord(word);
  if (!mode) return;
  if (IsGroupHashing(*mode)) FshHash = MakeRandomHash();
  FshHashing = *mode;
}

void scnparser::SelectGameType(const std::string& codename) {
  GameType = codename;
  const TGame game = GetCurrentGame();
  if (!game.Title.empty()) {
    Report(lvNote, "Game type is set to " + game.Title);
  } else {
    NotCarriedOut("Missing game info for '" + codename +
                  "'. Using default game type: " + Configuration.DefaultGameType);
    GameType = Configuration.DefaultGameType;
  }
}

}  // namespace kelofs
