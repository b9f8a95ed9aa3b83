// Changing BIG archives: replacements in place where they fit their slots,
// otherwise one temporary copy that replaces the archive atomically.
//
// The copy is written as the archive would look after the in-place pass (the
// replacements that fit, their gap fill and the cut of a last entry, the
// padding before additions), with moved slots replaced and additions
// appended, so its bytes are those of the in-place-then-copy procedure while
// the archive itself is never written before the copy is complete.
#include <algorithm>
#include <numeric>

#include "formats/big_archive.h"
#include "formats/big_layout.h"
#include "platform/atomic_replace.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace kelofs {

namespace {

// Tries prefix + "~tmp", then prefix + "~tmp0", "~tmp1", ...; a name whose
// file exists and cannot be deleted is skipped.
constexpr int kMaxTempNames = 10000;

std::string FreeTempName(const std::string& prefix) {
  std::string name = prefix + "~tmp";
  for (int counter = 0; counter <= kMaxTempNames; ++counter) {
    if (!FileExists(name) || RemoveFile(name)) return name;
    name = prefix + "~tmp" + std::to_string(counter);
  }
  throw TError("No free temporary file name for " + name);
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

struct TChange {
  int32_t Index = 0;
  TStream* Stream = nullptr;
  int64_t NewSize = 0;  // -1 for a deletion
  int64_t Space = 0;
  int64_t Fill = 0;  // zero bytes after an in-place replacement
  bool Moves = false;
};

// Writes replacements that fit their slots over the archive itself.
void WriteInPlace(TkeloBIG& big, TFileStream& archive, const std::vector<TChange>& changes,
                  std::vector<TBigEntry>& entries) {
  const auto n0 = static_cast<int32_t>(big.Entries.size());
  // Every source is checked before the first write, so that a source that
  // cannot be read any more stops the call while the archive is untouched.
  for (const TChange& c : changes) {
    if (!c.Stream) continue;
    c.Stream->CheckUnchanged();
    c.Stream->Release();
  }
  if (big.Journal) {
    // Everything the pass overwrites or cuts off, the directory included.
    const int64_t fileSize = archive.Size();
    std::vector<TByteRange> ranges;
    ranges.push_back({0, AlignSize(BigDirectorySize(entries))});
    for (const TChange& c : changes) {
      const int64_t start = entries[c.Index].Offset;
      int64_t end = start + std::max<int64_t>(c.NewSize, 0) + c.Fill;
      if (c.Index == n0 - 1) end = std::max(end, fileSize);
      ranges.push_back({start, end - start});
    }
    big.Journal->SaveRanges(big.FileName, archive, ranges);
  }
  size_t done = 0;
  try {
    for (const TChange& c : changes) {
      archive.Seek(entries[c.Index].Offset);
      if (c.NewSize > 0) CopyPadded(*c.Stream, 0, archive, c.NewSize);
      c.Stream->Release();
      WriteZeros(archive, c.Fill);
      if (c.Index == n0 - 1) archive.SetSize(archive.Position());
      ++done;
    }
  } catch (...) {
    // The directory is brought up to the files written completely, so that
    // they are found; the others keep their old entries.
    try {
      for (size_t i = 0; i < done; ++i)
        big.Entries[changes[i].Index].Size = changes[i].NewSize;
      big.WriteDirectory(false);
    } catch (const TError&) {
      // The first error is the one reported.
    }
    throw;
  }
  big.Entries = std::move(entries);
  big.ReindexEntries();
  big.WriteDirectory(false);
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

// Indexes in range and each at most once (keys sorted); names without a
// zero byte, which would end them early in the directory.
void CheckChangeLists(const std::string& fileName, const std::vector<int32_t>& keys, int64_t count,
                      const TBigAdditions& additions) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] < 0 || keys[i] >= count)
      throw TError(fileName + ": no entry with index " + std::to_string(keys[i]));
    if (i > 0 && keys[i] == keys[i - 1])
      throw TError(fileName + ": entry index " + std::to_string(keys[i]) + " given twice");
  }
  for (const TBigAddition& addition : additions)
    if (addition.Name.find('\0') != std::string::npos)
      throw TError(fileName + ": an entry name holds a zero byte");
}

// The in-place writes and the copy both rely on the layout rules; an archive
// that breaks them would be damaged, so it is refused before any write.
void CheckLayout(const std::string& fileName, const std::vector<TBigEntry>& entries,
                 int64_t headerSize, int64_t fileSize) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const TBigEntry& entry = entries[i];
    std::string why;
    if (entry.Offset < headerSize)
      why = "the data of " + entry.Name + " overlaps the directory";
    else if (i > 0 && entry.Offset < entries[i - 1].Offset)
      why = "its entries are not in the order of their data";
    else if (entry.Offset > fileSize)
      why = "the data of " + entry.Name + " starts beyond the end of the file";
    if (!why.empty()) throw TError(fileName + " cannot be rewritten: " + why);
  }
}

void CheckPosition(const std::string& fileName, TStream& target, int64_t expected) {
  if (target.Position() != expected)
    throw TError("Internal error rewriting " + fileName + ": data at " +
                 std::to_string(target.Position()) + " instead of " + std::to_string(expected));
}

}  // namespace

void TkeloBIG::SortParallel(std::vector<int32_t>& keys, std::vector<TStream*>& values) {
  std::vector<size_t> order(keys.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<int32_t> sortedKeys;
  std::vector<TStream*> sortedValues;
  for (size_t i : order) {
    sortedKeys.push_back(keys[i]);
    if (i < values.size()) sortedValues.push_back(values[i]);
  }
  keys = std::move(sortedKeys);
  if (values.size() == keys.size()) values = std::move(sortedValues);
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
  const std::string name = FreeTempName("");
  if (Journal) Journal->NoteTemporary(name);
  TempStream = std::make_unique<TFileStream>(name, TFileMode::Create);
  TempFileName = name;
}

void TkeloBIG::CommitTempFile() {
  if (!TempStream) throw TError("No temporary file to commit for " + FileName);
  TempStream->Flush();
  TempStream.reset();
  Stream.reset();
  std::string besideName;
  try {
    if (Journal) Journal->KeepBackup(FileName);
    if (!ReplaceFileAtomically(TempFileName, FileName)) {
      // Another device: a rename cannot cross it, so the copy is first made
      // complete beside the archive, under the archive's name + "~tmp".
      besideName = FreeTempName(FileName);
      if (Journal) Journal->NoteTemporary(besideName);
      {
        TFileStream source(TempFileName, TFileMode::OpenRead);
        TFileStream beside(besideName, TFileMode::Create);
        CopyBytes(source, 0, beside, source.Size());
        beside.Flush();
      }
      if (!ReplaceFileAtomically(besideName, FileName))
        throw TError("Cannot rename " + besideName + " to " + FileName);
      RemoveFile(TempFileName);
    }
  } catch (...) {
    RemoveFile(TempFileName);
    if (!besideName.empty()) RemoveFile(besideName);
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

void TkeloBIG::ApplyChanges(const std::vector<int32_t>& replaceIndexes,
                            const std::vector<TStream*>& replaceStreams,
                            const TBigAdditions& additions) {
  TFileStream& archive = Archive();
  if (replaceIndexes.size() != replaceStreams.size())
    throw TError(FileName + ": " + std::to_string(replaceIndexes.size()) + " indexes for " +
                 std::to_string(replaceStreams.size()) + " replacement streams");
  std::vector<int32_t> keys = replaceIndexes;
  std::vector<TStream*> values = replaceStreams;
  SortParallel(keys, values);
  const auto n0 = static_cast<int64_t>(Entries.size());
  CheckChangeLists(FileName, keys, n0, additions);
  if (keys.empty() && additions.empty()) {
    WriteDirectory(false);
    return;
  }

  const int64_t fileSize = archive.Size();
  CheckLayout(FileName, Entries, HeaderSize, fileSize);

  std::vector<TBigEntry> entries = Entries;
  std::vector<TChange> changes;
  bool anyMoves = false;
  for (size_t i = 0; i < keys.size(); ++i) {
    TChange c;
    c.Index = keys[i];
    c.Stream = values[i];
    c.NewSize = c.Stream ? c.Stream->Size() : kBigDeletedSize;
    CheckBigField(FileName, "the new data of " + entries[c.Index].Name,
                  c.NewSize < 0 ? 0 : c.NewSize);
    TBigEntry& entry = entries[c.Index];
    c.Space = c.Index == n0 - 1 ? AlignSize(c.NewSize) : entries[c.Index + 1].Offset - entry.Offset;
    entry.Size = c.NewSize;
    c.Moves = c.NewSize < 0 || c.NewSize > c.Space;
    anyMoves = anyMoves || c.Moves;
    if (!c.Moves) {
      c.Fill = std::min(c.Space - c.NewSize, kBigGapFill);
      Report(lvDetail, "In-BIG replacing: " + entry.Name + " [space: " + std::to_string(c.Space) +
                           ", size: " + std::to_string(c.NewSize) + "]");
    }
    changes.push_back(c);
  }

  // What the in-place pass leaves: the file's end, and which bytes are new.
  int64_t patchedSize = fileSize;
  int64_t originalEnd = fileSize;
  std::vector<TOverlay> overlays;
  for (const TChange& c : changes) {
    if (c.Moves) continue;
    const int64_t start = entries[c.Index].Offset;
    overlays.push_back({start, start + c.NewSize, start + c.NewSize + c.Fill, c.Stream});
    if (c.Index == n0 - 1) {
      patchedSize = overlays.back().FillEnd;  // the last entry's slot is cut after its fill
      originalEnd = std::min(originalEnd, patchedSize);
    } else {
      patchedSize = std::max(patchedSize, overlays.back().FillEnd);
    }
  }
  CheckBigField(FileName, "the archive", patchedSize);

  if (additions.empty() && !anyMoves) {
    WriteInPlace(*this, archive, changes, entries);
    return;
  }

  // Additions go behind the archive padded to a multiple of 256.
  if (!additions.empty()) patchedSize = AlignSize(patchedSize);
  int64_t addOffset = patchedSize;
  for (const TBigAddition& addition : additions) {
    TBigEntry entry;
    entry.Name = DecodeFileName(addition.Name);
    entry.Size = addition.Stream ? addition.Stream->Size() : 0;
    CheckBigField(FileName, "the entry " + entry.Name, entry.Size);
    entry.Offset = addOffset;
    addOffset += AlignSize(entry.Size);
    CheckBigField(FileName, "the archive", addOffset);
    entries.push_back(std::move(entry));
  }

  // Where everything lands in the copy.
  const int64_t dataStart = AlignSize(BigDirectorySize(entries));
  const int64_t firstOffset = entries.front().Offset;
  const int64_t headerShift = dataStart - firstOffset;
  std::vector<int64_t> slotShift(entries.size(), 0);
  std::vector<int64_t> nextOffset(entries.size(), 0);
  for (const TChange& c : changes) {
    if (!c.Moves) continue;
    nextOffset[c.Index] = c.Index + 1 < n0 ? entries[c.Index + 1].Offset : patchedSize;
    const int64_t newSlot = c.Stream && c.NewSize > 0 ? AlignSize(c.NewSize) : 0;
    slotShift[c.Index] = newSlot - (nextOffset[c.Index] - entries[c.Index].Offset);
  }
  std::vector<int64_t> finalOffset(entries.size());
  int64_t shift = headerShift;
  for (size_t i = 0; i < entries.size(); ++i) {
    finalOffset[i] = entries[i].Offset + shift;
    shift += slotShift[i];
  }
  const int64_t finalSize = addOffset + shift;
  CheckBigField(FileName, "the archive", finalSize);

  WriteThroughCopy(dataStart, finalSize, entries, [&](TStream& temp) {
    TPatchedArchive patched(archive, originalEnd, std::move(overlays));
    int64_t readPosition = firstOffset;
    for (const TChange& c : changes) {
      if (!c.Moves) continue;
      const TBigEntry& entry = entries[c.Index];
      Report(lvDetail, (c.NewSize > 0 ? "Replacing: " : "Deleting: ") + entry.Name);
      patched.CopyRange(readPosition, entry.Offset, temp);
      CheckPosition(FileName, temp, finalOffset[c.Index]);
      if (c.Stream) CopyAligned(c.Stream, c.NewSize, temp);
      readPosition = nextOffset[c.Index];
    }
    patched.CopyRange(readPosition, patchedSize, temp);
    for (size_t i = 0; i < entries.size(); ++i)
      entries[i].Offset = finalOffset[i];
    for (size_t a = 0; a < additions.size(); ++a) {
      Report(lvDetail, "Adding: " + additions[a].Name);
      CheckPosition(FileName, temp, entries[n0 + a].Offset);
      CopyAligned(additions[a].Stream, entries[n0 + a].Size, temp);
    }
    std::erase_if(entries, [](const TBigEntry& e) { return e.Size == kBigDeletedSize; });
  });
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
    CheckPosition(FileName, temp, finalSize);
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
  Entries = std::move(entries);
  ReindexEntries();
  Count = static_cast<uint32_t>(Entries.size());
  HeaderSize = static_cast<uint32_t>(DirectorySize());
  ArchiveSize = static_cast<uint32_t>(archiveSize);
}

void TkeloBIG::Rebuild() {
  if (Entries.empty()) {
    WriteDirectory(false);
    return;
  }
  TFileStream& archive = Archive();
  const int64_t fileSize = archive.Size();
  std::vector<TBigEntry> entries = Entries;
  std::erase_if(entries, [](const TBigEntry& e) { return e.Size == kBigDeletedSize; });
  const int64_t dataStart = AlignSize(BigDirectorySize(entries));
  int64_t finalSize = dataStart;
  for (TBigEntry& entry : entries) {
    const int64_t available = entry.Offset >= fileSize ? 0 : fileSize - entry.Offset;
    if (entry.Size > available) {
      Report(lvWarning, "Entry " + entry.Name + " lies beyond the end of " + FileName + ": " +
                            std::to_string(available) + " of " + std::to_string(entry.Size) +
                            " bytes kept");
      entry.Size = available;
    }
    finalSize += AlignSize(entry.Size);
    CheckBigField(FileName, "the archive", finalSize);
  }

  WriteThroughCopy(dataStart, finalSize, entries, [&](TStream& temp) {
    for (TBigEntry& entry : entries) {
      const int64_t position = temp.Position();
      if (entry.Size > 0) CopyPadded(archive, entry.Offset, temp, entry.Size);
      WriteZeros(temp, AlignSize(entry.Size) - entry.Size);
      entry.Offset = position;
    }
  });
}

}  // namespace kelofs
