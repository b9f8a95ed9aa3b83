// The pass as a transaction: locks, journals, the room check, commit and
// rollback.
#include <algorithm>

#include "formats/big_layout.h"
#include "fs/kfs.h"
#include "platform/error.h"
#include "platform/files.h"

namespace kelofs {

namespace {

// Journal bytes per record beyond its data: kind, sizes, name, check.
constexpr int64_t kRecordOverhead = 512;

struct TRoom {
  int64_t Needed = 0;  // new bytes on the volume while the run lasts
  int64_t Kept = 0;    // bytes the run's undo record keeps after it
};

// What one archive's group needs on the volume: its new copy when files
// move, else the old bytes of its slots for the journal. Its undo record
// keeps the old archive, or those old bytes.
TRoom RoomForGroup(const TkeloBIG* big, const TTaskArray& group) {
  int64_t copy = 0;
  int64_t inPlace = 0;
  bool moves = false;
  const auto n = static_cast<int32_t>(big ? big->Entries().size() : 0);
  for (const TTask& t : group) {
    const int64_t size = t.Stream ? t.Stream->Size() : 0;
    if (t.Kind == tkAdd) {
      moves = true;
      copy += AlignSize(size) + kRecordOverhead;
    } else if (t.Kind == tkDelete) {
      moves = true;
    } else if (t.Kind == tkReplace && big) {
      const int32_t e = big->IndexOfName(t.Name);
      if (e < 0) continue;
      const int64_t space =
          e + 1 < n ? big->Entries()[e + 1].Offset - big->Entries()[e].Offset : AlignSize(size);
      copy += AlignSize(size);
      if (size > space) moves = true;
      inPlace += std::max(space, size) + kRecordOverhead;
    }
  }
  if (!big) return {copy + kBigHeaderBytes, kRecordOverhead};
  const int64_t archiveSize = big->Stream ? big->Stream->Size() : 0;
  const int64_t directory = AlignSize(big->DirectorySize()) + kRecordOverhead;
  if (moves) return {archiveSize + copy + directory, archiveSize + kRecordOverhead};
  return {inPlace + directory, inPlace + directory};
}

int64_t SizeOf(const std::string& name) {
  TFileStamp stamp;
  return GetFileStamp(name, stamp) ? stamp.Size : 0;
}

}  // namespace

TJournal* TKFS::RunJournal() {
  if (FsTransaction) return &FsTransaction->Journal();
  for (const auto& transaction : MountedTransactions)
    if (transaction) return &transaction->Journal();
  return nullptr;
}

TJournal* TKFS::BeginMountedTransaction(size_t slot, const std::string& fileName) {
  // An archive mounted twice shares its first mount's lock and journal.
  for (size_t k = 0; k < slot; ++k) {
    if (MountedTransactions[k] && MountedBigs[k] && MountedBigs[k]->FileName == fileName)
      return &MountedTransactions[k]->Journal();
  }
  MountedTransactions[slot] = std::make_unique<TTransaction>(fileName, fileName, DurableReport());
  MountedTransactions[slot]->KeepUndo(Undo);
  return &MountedTransactions[slot]->Journal();
}

TDurableReport TKFS::DurableReport() {
  return [this](const std::string& warning) { Report(lvWarning, warning); };
}

void TKFS::RecoverJournalsBeside(const std::string& folder) {
  RecoverJournalsIn(folder, DurableReport(), false, ReadOnly);
}

void TKFS::CheckRoom() {
  int64_t needed = 0;
  // What the undo records of the pass keep after it (old files and the
  // journals' old bytes, which the run writes or holds anyway, so they
  // need no room beyond its own), and what pruning the histories frees
  // once it has committed.
  int64_t kept = 0;
  int64_t pruned = 0;
  for (size_t i = 0; i < BigTasks.size(); ++i) {
    if (BigTasks[i].empty()) continue;
    const TRoom room = RoomForGroup(Bigs[i].get(), BigTasks[i]);
    needed += room.Needed;
    kept += room.Kept;
  }
  if (Mounted) {
    // The new FAT is written beside the old one, kept until commit; each
    // header file the same.
    int64_t entries = 0;
    for (const auto& big : Bigs)
      if (big) entries += static_cast<int64_t>(big->Entries().size());
    for (const TTaskArray& group : BigTasks)
      entries += static_cast<int64_t>(group.size());
    const int64_t fat = SizeOf(RootDir + FatFileName);
    needed += fat;
    needed += entries * 24 + 8 * (kBigHeaderBytes + kRecordOverhead) * (1 + Bigs.size());
    kept += fat;
    for (size_t i = 0; i < Bigs.size(); ++i)
      if (Bigs[i]) kept += SizeOf(RootDir + HeaderFileName(Fat->Names()[i]));
    if (Undo.Active) pruned += UndoBytesPruned(RootDir + FatFileName, Undo.Keep);
  }
  std::string where = RootDir;
  if (!Mounted) {
    for (size_t k = 0; k < MountedBigTasks.size(); ++k) {
      if (MountedBigTasks[k].empty() || !MountedBigs[k]) continue;
      if (where.empty()) where = MountedBigs[k]->FileName;
    }
  }
  for (size_t k = 0; k < MountedBigTasks.size(); ++k) {
    if (MountedBigTasks[k].empty() || !MountedBigs[k]) continue;
    const TRoom room = RoomForGroup(MountedBigs[k].get(), MountedBigTasks[k]);
    needed += room.Needed;
    kept += room.Kept;
    if (Undo.Active) pruned += UndoBytesPruned(MountedBigs[k]->FileName, Undo.Keep);
  }
  if (where.empty() || needed == 0) return;
  const int64_t free = FreeDiskSpace(where);
  const bool tooLittle = free >= 0 && needed > free;
  std::string undo;
  if (Undo.Active)
    undo = Undo.Keep > 0 ? " (its undo record keeps about " + std::to_string(kept) +
                               " of them after it; removing older undo records then frees " +
                               std::to_string(pruned) + " bytes)"
                         : " (it keeps no undo record; removing the kept ones then frees " +
                               std::to_string(pruned) + " bytes)";
  if (Plan) {
    // The plan shows the figure; the run's end shows what a real run would.
    Plan->SetRoom(where, needed, free);
    if (tooLittle)
      Report(lvFatal, "Not enough room on the volume of " + where + ": the run needs " +
                          std::to_string(needed) + " bytes, " + std::to_string(free) +
                          " bytes are free" + undo +
                          "; a real run would stop before changing anything");
    return;
  }
  if (!tooLittle) return;
  throw TError("Not enough room on the volume of " + where + ": the run needs " +
               std::to_string(needed) + " bytes, " + std::to_string(free) + " bytes are free" +
               undo + "; nothing was changed");
}

void TKFS::NoteChangedFiles() {
  if (FsTransaction) {
    TJournal& journal = FsTransaction->Journal();
    for (size_t i = 0; i < BigTasks.size(); ++i)
      if (!BigTasks[i].empty()) journal.NoteChange(RootDir + Fat->Names()[i]);
    journal.NoteChange(RootDir + FatFileName);
    journal.Flush();
  }
  for (size_t k = 0; k < MountedBigTasks.size(); ++k) {
    if (MountedBigTasks[k].empty() || !MountedBigs[k] || !MountedBigs[k]->Journal) continue;
    MountedBigs[k]->Journal->NoteChange(MountedBigs[k]->FileName);
    MountedBigs[k]->Journal->Flush();
  }
}

void TKFS::Commit() {
  // A dry run has nothing to make final.
  if (Plan) return;
  // Archives that arrived compressed as a whole are compressed again inside
  // the transaction: a failure here rolls back like any other.
  for (const auto* group : {&Bigs, &MountedBigs})
    for (const auto& big : *group)
      if (big && !big->ReadOnly) big->Seal();
  // In-place writes reach the disk before the journal lets go of them. All
  // archives are started first, so that their writes share the disk's queue;
  // they are waited for together with the new FAT and header files, which
  // then take their places.
  std::vector<TFileStream*> changed;
  for (const auto* group : {&Bigs, &MountedBigs})
    for (const auto& big : *group)
      if (big && big->Stream && big->Journal && big->Journal->ChangesGame())
        changed.push_back(big->Stream.get());
  for (TFileStream* stream : changed)
    stream->StartFlush();
  std::vector<TJournal*> journals;
  if (FsTransaction) journals.push_back(&FsTransaction->Journal());
  for (const auto& transaction : MountedTransactions)
    if (transaction) journals.push_back(&transaction->Journal());
  if (journals.empty()) FlushTogether(changed);
  for (size_t j = 0; j < journals.size(); ++j)
    journals[j]->FinishReplacements(j == 0 ? std::span<TFileStream* const>(changed)
                                           : std::span<TFileStream* const>());
  if (FsTransaction) FsTransaction->Commit();
  for (const auto& transaction : MountedTransactions)
    if (transaction) transaction->Commit();
  auto reportUndo = [this](const std::unique_ptr<TTransaction>& transaction) {
    if (transaction)
      for (const std::string& problem : transaction->UndoProblems())
        NotCarriedOut(problem);
  };
  reportUndo(FsTransaction);
  for (const auto& transaction : MountedTransactions)
    reportUndo(transaction);
}

void TKFS::RollBack() {
  ReleaseFiles();
  if (FsTransaction) FsTransaction->RollBack();
  for (const auto& transaction : MountedTransactions)
    if (transaction) transaction->RollBack();
}

}  // namespace kelofs
