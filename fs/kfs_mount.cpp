// Construction, teardown, mounting and temporary copies.
#include <utility>

#include "fs/kfs.h"
#include "script/paths.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace kelofs {

// An empty root is accepted; MountFileSystem then runs in the mode with no file system and leaves
// Mounted false.
TKFS::TKFS(std::string rootDir) : RootDir(std::move(rootDir)) {}

// The streams and temporary files are released before either transaction is destroyed.
TKFS::~TKFS() {
  ReleaseFiles();
  // The files are closed: what was not committed is rolled back now.
  FsTransaction.reset();
  MountedTransactions.clear();
}

void TKFS::ReleaseFiles() {
  // Task streams first: they hold the temporary files open.
  BigTasks.clear();
  MountedBigTasks.clear();
  // TempFiles holds weak references, so a file is only closed once both task arrays have dropped
  // their shared streams.
  DeleteTempFiles();
  Bigs.clear();
  MountedBigs.clear();
  Fat.reset();
}

void TKFS::Report(TLevel level, const std::string& text) {
  if (Eventer) Eventer->Event(this, level, text);
}

void TKFS::NotCarriedOut(const std::string& text) {
  if (Eventer) Eventer->NotCarriedOut(this, text);
}

// Counts of zero or below never reach the Eventer.
void TKFS::Count(TOutcome outcome, int64_t n) {
  if (Eventer && n > 0) Eventer->Count(outcome, n);
}

void TKFS::Progress(int32_t position, int32_t total) {
  // Every step reports its progress often: a stop request is noticed here.
  ThrowIfInterrupted();
  // The interrupt check runs even when no Eventer is set.
  if (Eventer) Eventer->SetProgress(position, total);
}

void TKFS::MountFileSystem() {
  // An empty root is only a note, not counted as not carried out.
  if (RootDir.empty()) {
    Mounted = false;
    Report(lvNote, "No_file_system mode");
    return;
  }
  Report(lvMessage, "Mounting FS at '" + RootDir + "'");
  // A dry run of a file system still to be created assumes its empty FAT.
  const bool assumeEmpty = Plan && NewFileSystem && !FileExists(RootDir + FatFileName);
  // A missing FAT is counted as not carried out, unless it is assumed empty.
  if (!assumeEmpty && !FileExists(RootDir + FatFileName)) {
    Mounted = false;
    Report(lvNote, "No file system found");
    NotCarriedOut("Mounting failed: " + RootDir + FatFileName + " not found");
    return;
  }
  Report(lvSection, "mount");
  // Trailing slashes and backslashes are stripped, keeping at least one character: "C:/game//"
  // becomes "C:/game", and "/" stays "/".
  std::string shown = RootDir;
  while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\'))
    shown.pop_back();
  // Journals left beside the root are only listed in a dry run, and recovered in a real one,
  // before the new transaction starts.
  if (Plan)
    PlanPendingJournals(RootDir);
  else
    RecoverJournalsBeside(RootDir);
  // A read-only or dry run has no transaction, so the FAT and archives get a null journal.
  if (!ReadOnly && !Plan) {
    FsTransaction = std::make_unique<TTransaction>(RootDir + FatFileName, shown, DurableReport());
    FsTransaction->KeepUndo(Undo);
  }
  TJournal* journal = FsTransaction ? &FsTransaction->Journal() : nullptr;
  Report(lvDetail, "Loading " + FatFileName);
  // The FAT is built in a local and moved into Fat only after loading; if LoadFromFile throws, Fat
  // is unchanged and Mounted stays false.
  auto fat = std::make_unique<TkeloFAT>(RootDir + FatFileName, Game.Codename);
  fat->Eventer = Eventer;
  fat->Journal = journal;
  if (assumeEmpty)
    fat->MakeEmpty();
  else
    fat->LoadFromFile();
  Fat = std::move(fat);

  const int32_t nameCount = static_cast<int32_t>(Fat->Names().size());
  Bigs.clear();
  // There is one slot per FAT name, empty or absent names included; a slot stays null unless its
  // archive opens.
  Bigs.resize(static_cast<size_t>(nameCount));
  BigTasks.assign(static_cast<size_t>(nameCount), {});
  // The total counts one step for the FAT plus one per name: three names report 1,4 then 2,4, 3,4
  // and 4,4.
  Progress(1, nameCount + 1);
  Report(lvDetail, "Loading zdata_xx.big");
  for (int32_t i = 0; i < nameCount; ++i) {
    const std::string& name = Fat->Names()[static_cast<size_t>(i)];
    const std::string path = RootDir + name;
    if (!name.empty() && FileExists(path)) {
      auto big = std::make_unique<TkeloBIG>(path);
      big->Eventer = Eventer;
      big->Journal = journal;
      big->ReadOnly = ReadOnly || Plan;
      Report(lvNote, name);
      try {
        big->Open();
        Bigs[static_cast<size_t>(i)] = std::move(big);
      } catch (const TError& e) {
        // A failed open is logged but not counted as not carried out.
        if (i == 0)
          Report(lvNote, "Error opening " + name + ": " + e.Message() + " (as usual)");
        else
          Report(lvWarning, "Error opening " + name + ": " + e.Message());
      }
    }
    Progress(i + 2, nameCount + 1);
  }
  // The mount counts as done even when no archive opened.
  Mounted = true;
}

void TKFS::MountBigs(const TBigMountArray& bigMounts) {
  Report(lvMessage, "Mounting BIGs");
  // An empty list returns before anything is cleared, so earlier mounts and their tasks stay.
  if (bigMounts.empty()) return;
  MountedBigs.clear();
  MountedBigs.resize(bigMounts.size());
  MountedBigTasks.assign(bigMounts.size(), {});
  MountedTransactions.resize(bigMounts.size());
  for (size_t k = 0; k < bigMounts.size(); ++k) {
    const TBigMount& mount = bigMounts[k];
    auto big = std::make_unique<TkeloBIG>(mount.FileName);
    big->Eventer = Eventer;
    big->MountId = mount.Id;
    const bool create = mount.IsNew;
    // An archive to be created is never read-only, even in a dry or read-only run.
    big->ReadOnly = (ReadOnly || Plan) && !create;
    Report(lvDetail, (create ? "Creating " : "Opening ") + mount.FileName);
    if (Plan)
      PlanPendingJournals(ExtractFilePath(mount.FileName));
    else
      RecoverJournalsBeside(ExtractFilePath(mount.FileName));
    if (!big->ReadOnly && !Plan) big->Journal = BeginMountedTransaction(k, mount.FileName);
    try {
      if (create && Plan) {
        big->PlanNew();
        Plan->Add(TPlanPart::Archive, mount.FileName,
                  FileExists(mount.FileName) ? "made anew, replacing the file there"
                                             : "created");
      } else if (create) {
        big->CreateNew();
      } else
        big->Open();
      MountedBigs[k] = std::move(big);
    } catch (const TError& e) {
      // A failed creation is fatal; a failed open is counted as not carried out and leaves its
      // slot null.
      if (create)
        Report(lvFatal, "Error creating " + mount.FileName + ": " + e.Message());
      else
        NotCarriedOut("Error opening " + mount.FileName + ": " + e.Message());
    }
  }
}

bool TKFS::TempNameInUse(const std::string& name) const {
  for (const TTempFile& temp : TempFiles)
    if (temp.Name == name && !temp.Stream.expired()) return true;
  return false;
}

std::shared_ptr<TDeferredFileStream> TKFS::NewTempFile(const std::string& prefix,
                                                       int32_t groupIndex, int32_t taskIndex) {
  // For example, "fsc", 3 and 5 give the base "~fsc3_5".
  const std::string base =
      "~" + prefix + std::to_string(groupIndex) + "_" + std::to_string(taskIndex);
  std::string candidate;
  for (int n = 0; n < kMaxTemporaryNames && candidate.empty(); ++n) {
    const std::string name = TemporaryName(base, n);
    // A name is free if no file has it, or if the file is stale (held by no live stream of this
    // object) and can be removed.
    if (!FileExists(name) || (!TempNameInUse(name) && RemoveFile(name))) candidate = name;
  }
  // After kMaxTemporaryNames failed tries, nothing is added to TempFiles.
  if (candidate.empty()) throw TError("no free name for " + base + " in the current directory");
  // The name goes into the run's journal, if there is one, before the file is created.
  if (TJournal* journal = RunJournal()) journal->NoteTemporary(candidate);
  auto file = std::make_shared<TDeferredFileStream>(
      std::make_unique<TFileStream>(candidate, TFileMode::Create, TShareMode::DenyWrite),
      TShareMode::DenyWrite);
  // If creating the file throws, TempFiles is left unchanged; the entry keeps only a weak
  // reference, so the caller's pointer owns the stream.
  TempFiles.push_back({candidate, file});
  return file;
}

}  // namespace kelofs
