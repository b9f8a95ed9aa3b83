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

// What one archive's group needs on the volume: its new copy when files
// move, else the old bytes of its slots for the journal.
int64_t RoomForGroup(const TkeloBIG* big, const TTaskArray& group) {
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
  if (!big) return copy + kBigHeaderBytes;
  const int64_t archiveSize = big->Stream ? big->Stream->Size() : 0;
  const int64_t directory = AlignSize(big->DirectorySize()) + kRecordOverhead;
  return moves ? archiveSize + copy + directory : inPlace + directory;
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
  for (size_t i = 0; i < BigTasks.size(); ++i)
    if (!BigTasks[i].empty()) needed += RoomForGroup(Bigs[i].get(), BigTasks[i]);
  if (Mounted) {
    // The new FAT is written beside the old one, kept until commit; each
    // header file the same.
    TFileStamp stamp;
    int64_t entries = 0;
    for (const auto& big : Bigs)
      if (big) entries += static_cast<int64_t>(big->Entries().size());
    for (const TTaskArray& group : BigTasks)
      entries += static_cast<int64_t>(group.size());
    if (GetFileStamp(RootDir + FatFileName, stamp)) needed += stamp.Size;
    needed += entries * 24 + 8 * (kBigHeaderBytes + kRecordOverhead) * (1 + Bigs.size());
  }
  std::string where = RootDir;
  if (!Mounted) {
    for (size_t k = 0; k < MountedBigTasks.size(); ++k) {
      if (MountedBigTasks[k].empty() || !MountedBigs[k]) continue;
      if (where.empty()) where = MountedBigs[k]->FileName;
    }
  }
  for (size_t k = 0; k < MountedBigTasks.size(); ++k)
    if (!MountedBigTasks[k].empty() && MountedBigs[k])
      needed += RoomForGroup(MountedBigs[k].get(), MountedBigTasks[k]);
  if (where.empty() || needed == 0) return;
  const int64_t free = FreeDiskSpace(where);
  if (free >= 0 && needed > free)
    throw TError("Not enough room on the volume of " + where + ": the run needs " +
                 std::to_string(needed) + " bytes, " + std::to_string(free) +
                 " bytes are free; nothing was changed");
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
}

void TKFS::RollBack() {
  ReleaseFiles();
  if (FsTransaction) FsTransaction->RollBack();
  for (const auto& transaction : MountedTransactions)
    if (transaction) transaction->RollBack();
}

}  // namespace kelofs
