// The rewrite of a BIG archive decided before any byte is written: which
// changed entries stay in their slots and which move, where every entry
// lands, and whether the archive is changed in place or replaced by a copy.
// Planning reads no file; the writers below carry a plan out.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "durable/byte_range.h"
#include "formats/big_archive.h"
#include "platform/stream.h"

namespace kelofs {

// A new size for an existing entry (kBigDeletedSize deletes it).
struct TBigChange {
  int32_t Index = 0;
  int64_t NewSize = 0;
};

// A new entry: its name as given (encoded form allowed) and its size.
struct TBigNewEntry {
  std::string Name;
  int64_t Size = 0;
};

// A replacement that keeps its slot: Size bytes of new data at Offset, then
// Fill zero bytes (the rest of a larger slot keeps its old bytes).
struct TBigSlotWrite {
  size_t Change = 0;  // position of the change in the list given to the planner
  int32_t Index = 0;
  int64_t Offset = 0;
  int64_t Size = 0;
  int64_t Space = 0;  // the slot: up to the next entry, for the last one AlignSize(Size)
  int64_t Fill = 0;
  bool CutsFile = false;  // the last entry: the file ends after its fill
};

// A change the copy places anew: new data (Size, aligned to 256) or, for a
// deletion (Size kBigDeletedSize), nothing in place of the old slot
// [OldOffset, OldEnd).
struct TBigMove {
  size_t Change = 0;
  int32_t Index = 0;
  std::string Name;
  int64_t Size = 0;
  int64_t OldOffset = 0;
  int64_t OldEnd = 0;     // the next entry's offset, for the last one PatchedSize
  int64_t NewOffset = 0;  // where the data lands in the copy
};

enum class TBigRewriteMode {
  DirectoryOnly,  // no change: the directory is written again
  InPlace,        // every change fits its slot and nothing is added
  ThroughCopy,    // a copy replaces the whole archive
};

struct TBigRewritePlan {
  TBigRewriteMode Mode = TBigRewriteMode::DirectoryOnly;
  int64_t OldFileSize = 0;
  // In index order. In place they are the writes; in a copy, the bytes the
  // copy takes from the changes instead of from the archive.
  std::vector<TBigSlotWrite> SlotWrites;
  // ThroughCopy only, in index order.
  std::vector<TBigMove> Moves;
  // The archive as the slot writes leave it: PatchedSize bytes, the old
  // bytes below OriginalEnd (a cut last slot ends them early), zero beyond.
  int64_t PatchedSize = 0;
  int64_t OriginalEnd = 0;
  // ThroughCopy: the copy's data starts at DataStart with the archive's
  // bytes from CopyFrom (the first entry's old offset) on.
  int64_t DataStart = 0;
  int64_t CopyFrom = 0;
  // The archive's size afterwards (in place: PatchedSize).
  int64_t NewFileSize = 0;
  // The directory afterwards: in place the old offsets with the new sizes;
  // after a copy the new offsets, deletions left out, additions (names
  // decoded) appended at the end.
  std::vector<TBigEntry> Entries;

  // True when the archive file is replaced whole (by a copy).
  bool ReplacesArchive() const { return Mode == TBigRewriteMode::ThroughCopy; }
  // The byte ranges of the old archive file that an in-place or
  // directory-only rewrite changes, ascending and disjoint, within
  // OldFileSize: the header and directory, every slot write with its fill,
  // and the tail that a cut removes. Empty for a copy, which replaces the
  // file whole.
  std::vector<TByteRange> OverwrittenRanges() const;
};

// Plans ApplyChanges for an archive of fileSize bytes whose directory holds
// entries (header size headerSize). changes may come in any order; they are
// planned in index order. Throws TError, naming fileName, for an index out of
// range or given twice, an addition name holding a zero byte, an archive
// whose data is out of order, overlaps its directory or starts beyond its
// end, and sizes or a result of 4 GiB or more.
TBigRewritePlan PlanBigRewrite(const std::string& fileName, const std::vector<TBigEntry>& entries,
                               int64_t headerSize, int64_t fileSize,
                               const std::vector<TBigChange>& changes,
                               const std::vector<TBigNewEntry>& additions);

// Writes the slot writes of an in-place plan over archive; the new data of
// change i comes from streams[i] (read from position 0, released once
// copied). Every stream is checked (CheckUnchanged) before the first write.
// written counts the slot writes completed, also when an error is thrown.
// passOverZeros (may be empty) is asked first of a slot's fill of zeros at
// the archive's position: true when it found those bytes zero already and
// moved the archive past them, so that they are not written again.
void WriteSlotsInPlace(TStream& archive, const TBigRewritePlan& plan,
                       std::span<TStream* const> streams, size_t& written,
                       const std::function<bool(int64_t, int64_t)>& passOverZeros = {});

// Writes the data of a copy plan to target, which stands at plan.DataStart:
// the archive's bytes with the slot writes laid over them, moved changes and
// additions (additionStreams[a], null = empty) in their new places. detail
// receives the "Replacing: ", "Deleting: " and "Adding: " lines. Throws
// TError when the data lands elsewhere than planned.
void WriteCopy(TStream& archive, const TBigRewritePlan& plan, std::span<TStream* const> streams,
               const TBigAdditions& additions, TStream& target,
               const std::function<void(const std::string&)>& detail);

}  // namespace kelofs
