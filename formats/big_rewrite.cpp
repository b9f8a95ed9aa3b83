// Changing BIG archives: replacements in place where they fit their slots,
// otherwise one temporary copy that replaces the archive atomically.
//
// The copy is written as the archive would look after the in-place pass (the
// replacements that fit, their gap fill and the cut of a last entry, the
// padding before additions), with moved slots replaced and additions
// appended, so its bytes are those of the in-place-then-copy procedure while
// the archive itself is never written before the copy is complete.
#include <algorithm>
#include <functional>

#include "base/temporary_names.h"
#include "durable/file_replace.h"
#include "formats/big_archive.h"
#include "formats/big_layout.h"
#include "formats/big_rewrite_plan.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace kelofs {

namespace {

// Tries "~tmp", then "~tmp0", "~tmp1", ... in the current directory; a name
// whose file exists and cannot be deleted is skipped.
std::string FreeTempName() {
  for (int n = 0; n < kMaxTemporaryNames; ++n) {
    const std::string name = TemporaryName("~tmp", n);
    if (!FileExists(name) || RemoveFile(name)) return name;
  }
  throw TError("No free temporary file name for ~tmp in the current directory");
}

// Copies count bytes of source from position on; zero bytes stand in for
// what source lacks, so the target layout never depends on short sources.
void CopyPadded(TStream& source, int64_t position, TStream& target, int64_t count) {
  const int64_t copied = CopyBytes(source, position, target, count);
  if (copied < count) WriteZeros(target, count - copied);
}

// Each new file is read once, whole: its stream is released right after, so
// that an archive of thousands of new files never holds their files open.
void CopyAligned(TStream* source, int64_t size, TStream& target) {
  if (source && size > 0) CopyPadded(*source, 0, target, size);
  if (source) source->Release();
  WriteZeros(target, AlignSize(size) - std::max<int64_t>(size, 0));
}

// A replacement written over the archive's bytes: data, then zero fill.
struct TOverlay {
  int64_t Start = 0;
  int64_t DataEnd = 0;
  int64_t FillEnd = 0;
  TStream* Data = nullptr;
};

// The archive as the in-place pass would have left it: original bytes below
// OriginalEnd, overlays on top, zero bytes beyond.
class TPatchedArchive {
 public:
  TPatchedArchive(TStream& archive, int64_t originalEnd, std::vector<TOverlay> overlays)
      : archive_(archive), originalEnd_(originalEnd), overlays_(std::move(overlays)) {}

  // Appends bytes [from, to) to target. Calls come with growing positions.
  void CopyRange(int64_t from, int64_t to, TStream& target) {
    int64_t pos = from;
    while (pos < to) {
      while (next_ < overlays_.size() && overlays_[next_].FillEnd <= pos)
        ++next_;
      if (next_ < overlays_.size() && overlays_[next_].Start <= pos) {
        const TOverlay& o = overlays_[next_];
        const int64_t end = std::min(to, pos < o.DataEnd ? o.DataEnd : o.FillEnd);
        if (pos < o.DataEnd) {
          CopyPadded(*o.Data, pos - o.Start, target, end - pos);
          if (end == o.DataEnd) o.Data->Release();
        } else
          WriteZeros(target, end - pos);
        pos = end;
        continue;
      }
      int64_t end = to;
      if (next_ < overlays_.size()) end = std::min(end, overlays_[next_].Start);
      if (pos < originalEnd_) end = std::min(end, originalEnd_);
      if (pos < originalEnd_)
        CopyPadded(archive_, pos, target, end - pos);
      else
        WriteZeros(target, end - pos);
      pos = end;
    }
  }

 private:
  TStream& archive_;
  int64_t originalEnd_;
  std::vector<TOverlay> overlays_;
  size_t next_ = 0;
};

void CheckPosition(TStream& target, int64_t expected) {
  if (target.Position() != expected)
    throw TError("Internal error rewriting an archive: data at " +
                 std::to_string(target.Position()) + " instead of " + std::to_string(expected));
}

}  // namespace

void WriteSlotsInPlace(TStream& archive, const TBigRewritePlan& plan,
                       std::span<TStream* const> streams, size_t& written,
                       const std::function<bool(int64_t, int64_t)>& passOverZeros) {
  written = 0;
  // Every source is checked before the first write, so that a source that
  // cannot be read any more stops the call while the archive is untouched.
  for (const TBigSlotWrite& write : plan.SlotWrites) {
    streams[write.Change]->CheckUnchanged();
    streams[write.Change]->Release();
  }
  for (const TBigSlotWrite& write : plan.SlotWrites) {
    TStream& source = *streams[write.Change];
    archive.Seek(write.Offset);
    if (write.Size > 0) CopyPadded(source, 0, archive, write.Size);
    source.Release();
    if (write.Fill == 0 || !passOverZeros || !passOverZeros(archive.Position(), write.Fill))
      WriteZeros(archive, write.Fill);
    if (write.CutsFile) archive.SetSize(archive.Position());
    ++written;
  }
}

void WriteCopy(TStream& archive, const TBigRewritePlan& plan, std::span<TStream* const> streams,
               const TBigAdditions& additions, TStream& target,
               const std::function<void(const std::string&)>& detail) {
  std::vector<TOverlay> overlays;
  for (const TBigSlotWrite& write : plan.SlotWrites)
    overlays.push_back({write.Offset, write.Offset + write.Size,
                        write.Offset + write.Size + write.Fill, streams[write.Change]});
  TPatchedArchive patched(archive, plan.OriginalEnd, std::move(overlays));
  int64_t readPosition = plan.CopyFrom;
  for (const TBigMove& move : plan.Moves) {
    detail((move.Size > 0 ? "Replacing: " : "Deleting: ") + move.Name);
    patched.CopyRange(readPosition, move.OldOffset, target);
    CheckPosition(target, move.NewOffset);
    if (move.Size >= 0) CopyAligned(streams[move.Change], move.Size, target);
    readPosition = move.OldEnd;
  }
  patched.CopyRange(readPosition, plan.PatchedSize, target);
  const size_t firstAdded = plan.Entries.size() - additions.size();
  for (size_t a = 0; a < additions.size(); ++a) {
    const TBigEntry& entry = plan.Entries[firstAdded + a];
    detail("Adding: " + additions[a].Name);
    CheckPosition(target, entry.Offset);
    CopyAligned(additions[a].Stream, entry.Size, target);
  }
}

void TkeloBIG::DiscardTempFile() {
  TempStream.reset();
  if (!TempFileName.empty()) RemoveFile(TempFileName);
  TempFileName.clear();
}

void TkeloBIG::CreateTempFile() {
  Report(lvDetail, "Creating temporary file for " + FileName);
  TempStream.reset();
  TempFileName.clear();
  const std::string name = FreeTempName();
  if (Journal) Journal->NoteTemporary(name);
  TempStream = std::make_unique<TFileStream>(name, TFileMode::Create);
  TempFileName = name;
}

void TkeloBIG::CommitTempFile() {
  if (!TempStream) throw TError("No temporary file to commit for " + FileName);
  Stream.reset();
  try {
    // The old archive stays under its backup name until the run commits.
    ReplaceWholeInRun(Journal, FileName, std::move(TempStream));
  } catch (...) {
    TempFileName.clear();
    try {
      Stream = std::make_unique<TFileStream>(FileName, TFileMode::OpenReadWrite);
    } catch (const TError&) {
      // Stream stays closed: every later operation reports the archive as not open.
    }
    throw;
  }
  TempFileName.clear();
  Stream = std::make_unique<TFileStream>(FileName, TFileMode::OpenReadWrite);
}

TBigRewritePlan TkeloBIG::PlanChanges(const std::vector<int32_t>& replaceIndexes,
                                      const std::vector<TStream*>& replaceStreams,
                                      const TBigAdditions& additions) const {
  if (replaceIndexes.size() != replaceStreams.size())
    throw TError(FileName + ": " + std::to_string(replaceIndexes.size()) + " indexes for " +
                 std::to_string(replaceStreams.size()) + " replacement streams");
  std::vector<TBigChange> changes;
  for (size_t i = 0; i < replaceIndexes.size(); ++i)
    changes.push_back(
        {replaceIndexes[i], replaceStreams[i] ? replaceStreams[i]->Size() : kBigDeletedSize});
  std::vector<TBigNewEntry> newEntries;
  for (const TBigAddition& addition : additions)
    newEntries.push_back({addition.Name, addition.Stream ? addition.Stream->Size() : 0});
  return PlanBigRewrite(FileName, entries_, HeaderSize, Stream ? Stream->Size() : 0, changes,
                        newEntries);
}

void TkeloBIG::ApplyChanges(const std::vector<int32_t>& replaceIndexes,
                            const std::vector<TStream*>& replaceStreams,
                            const TBigAdditions& additions) {
  TFileStream& archive = Archive();
  const TBigRewritePlan plan = PlanChanges(replaceIndexes, replaceStreams, additions);
  for (const TBigSlotWrite& write : plan.SlotWrites)
    Report(lvDetail, "In-BIG replacing: " + plan.Entries[write.Index].Name +
                         " [space: " + std::to_string(write.Space) +
                         ", size: " + std::to_string(write.Size) + "]");
  switch (plan.Mode) {
    case TBigRewriteMode::DirectoryOnly:
      WriteDirectory(false);
      // What the run left, for a later undo to recognise.
      if (Journal) Journal->NoteFinalState(FileName, &Archive());
      break;
    case TBigRewriteMode::InPlace:
      ApplyInPlace(plan, replaceStreams);
      break;
    case TBigRewriteMode::ThroughCopy: {
      std::vector<TBigEntry> entries = plan.Entries;
      WriteThroughCopy(plan.DataStart, plan.NewFileSize, entries, [&](TStream& temp) {
        WriteCopy(archive, plan, replaceStreams, additions, temp,
                  [this](const std::string& line) { Report(lvDetail, line); });
      });
      break;
    }
  }
}

void TkeloBIG::ApplyInPlace(const TBigRewritePlan& plan, const std::vector<TStream*>& streams) {
  std::unique_ptr<TJournal::TWriteWatch> watch;
  if (Journal) {
    Journal->SaveRanges(FileName, Archive(), plan.OverwrittenRanges());
    // The final state's checks come from the bytes as they are written
    // instead of reading the ranges back.
    watch = Journal->WatchWrites(FileName, Archive());
  }
  // A fill over old bytes that were zero (a slot refilled before) is not
  // written again: the journal has just read them.
  std::function<bool(int64_t, int64_t)> passOverZeros;
  if (Journal)
    passOverZeros = [this](int64_t at, int64_t count) {
      if (!Journal->SavedAsZeros(FileName, at, count)) return false;
      PassOverZeros(Archive(), count);
      return true;
    };
  size_t written = 0;
  try {
    WriteSlotsInPlace(Archive(), plan, streams, written, passOverZeros);
  } catch (...) {
    // The directory is brought up to the files written completely, so that
    // they are found; the others keep their old entries.
    try {
      for (size_t i = 0; i < written; ++i)
        entries_[plan.SlotWrites[i].Index].Size = plan.SlotWrites[i].Size;
      WriteDirectory(false);
    } catch (const TError&) {
      // The first error is the one reported.
    }
    throw;
  }
  entries_ = plan.Entries;
  ReindexEntries();
  WriteDirectory(false);
  // The commit waits for these bytes; the disk begins on them while their
  // final state is taken.
  if (Journal) {
    Archive().StartFlush();
    Journal->NoteFinalState(FileName, &Archive(), watch.get());
  }
}

void TkeloBIG::WriteThroughCopy(int64_t dataStart, int64_t finalSize,
                                std::vector<TBigEntry>& entries,
                                const std::function<void(TStream&)>& writeData) {
  CreateTempFile();
  try {
    // Thousands of small entries: gathered into large writes.
    TWriteBehindStream temp(*TempStream);
    WriteZeros(temp, dataStart);
    writeData(temp);
    CheckPosition(temp, finalSize);
    temp.Seek(0);
    temp.Write(BuildBigDirectory(FileName, Magic, finalSize, entries));
    temp.FlushBuffer();
    CommitTempFile();
  } catch (...) {
    DiscardTempFile();
    throw;
  }
  AdoptDirectory(std::move(entries), finalSize);
}

void TkeloBIG::AdoptDirectory(std::vector<TBigEntry> entries, int64_t archiveSize) {
  entries_ = std::move(entries);
  ReindexEntries();
  HeaderSize = static_cast<uint32_t>(DirectorySize());
  ArchiveSize = static_cast<uint32_t>(archiveSize);
}

TkeloBIG::TCompaction TkeloBIG::PlanRebuild() {
  TCompaction compaction;
  const int64_t fileSize = Archive().Size();
  compaction.Entries = entries_;
  std::vector<TBigEntry>& entries = compaction.Entries;
  std::erase_if(entries, [](const TBigEntry& e) { return e.Size == kBigDeletedSize; });
  compaction.DataStart = AlignSize(BigDirectorySize(entries));
  compaction.FinalSize = compaction.DataStart;
  for (TBigEntry& entry : entries) {
    const int64_t available = entry.Offset >= fileSize ? 0 : fileSize - entry.Offset;
    if (entry.Size > available) {
      Report(lvWarning, "Entry " + entry.Name + " lies beyond the end of " + FileName + ": " +
                            std::to_string(available) + " of " + std::to_string(entry.Size) +
                            " bytes kept");
      entry.Size = available;
    }
    compaction.FinalSize += AlignSize(entry.Size);
    CheckBigField(FileName, "the archive", compaction.FinalSize);
  }
  return compaction;
}

void TkeloBIG::Rebuild() {
  if (entries_.empty()) {
    WriteDirectory(false);
    if (Journal) Journal->NoteFinalState(FileName, &Archive());
    return;
  }
  TFileStream& archive = Archive();
  TCompaction compaction = PlanRebuild();
  std::vector<TBigEntry>& entries = compaction.Entries;
  WriteThroughCopy(compaction.DataStart, compaction.FinalSize, entries, [&](TStream& temp) {
    for (TBigEntry& entry : entries) {
      const int64_t position = temp.Position();
      if (entry.Size > 0) CopyPadded(archive, entry.Offset, temp, entry.Size);
      WriteZeros(temp, AlignSize(entry.Size) - entry.Size);
      entry.Offset = position;
    }
  });
}

}  // namespace kelofs
