/*
 * Turns replaced, deleted and new entries into a rewrite plan without touching any file.
 * PlanBigRewrite sorts and checks the changes; if anything changes, it checks the layout and lets
 * PlanSlots split the changes into slot writes that fit where the old data lay and moves that do
 * not. With no moves and no additions the plan is InPlace; otherwise PlanCopy places the additions
 * and every entry in the copy. OverwrittenRanges lists the old bytes an in-place run changes.
 */
#include "formats/big_rewrite_plan.h"

#include <algorithm>
#include <numeric>

#include "formats/big_layout.h"
#include "platform/error.h"

namespace kelofs {

namespace {

// Indexes in range and each at most once (order sorted); names without a
// zero byte, which would end them early in the directory.
void CheckChangeLists(const std::string& fileName, const std::vector<TBigChange>& changes,
                      const std::vector<size_t>& order, int64_t count,
                      const std::vector<TBigNewEntry>& additions) {
  // order is sorted by index, so a duplicate sits next to its twin and one comparison with the
  // previous element finds it.
  for (size_t i = 0; i < order.size(); ++i) {
    const int32_t index = changes[order[i]].Index;
    if (index < 0 || index >= count)
      throw TError(fileName + ": no entry with index " + std::to_string(index));
    if (i > 0 && index == changes[order[i - 1]].Index)
      throw TError(fileName + ": entry index " + std::to_string(index) + " given twice");
  }
  for (const TBigNewEntry& addition : additions)
    if (addition.Name.find('\0') != std::string::npos)
      throw TError(fileName + ": an entry name holds a zero byte");
}

// The writes in place and the copy both rely on the layout rules; an archive
// that breaks them would be damaged, so it is refused before any write.
void CheckLayout(const std::string& fileName, const std::vector<TBigEntry>& entries,
                 int64_t headerSize, int64_t fileSize) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const TBigEntry& entry = entries[i];
    std::string why;
    // Equal offsets pass, so empty entries may share a place; the order check keeps each slot
    // size, next offset minus this one, from going negative.
    if (entry.Offset < headerSize)
      why = "the data of " + entry.Name + " overlaps the directory";
    else if (i > 0 && entry.Offset < entries[i - 1].Offset)
      why = "its entries are not in the order of their data";
    else if (entry.Offset > fileSize)
      why = "the data of " + entry.Name + " starts beyond the end of the file";
    if (!why.empty()) throw TError(fileName + " cannot be rewritten: " + why);
  }
}

// Sorts the changes by index; equal indexes keep their order, so the check
// finds them side by side.
std::vector<size_t> IndexOrder(const std::vector<TBigChange>& changes) {
  std::vector<size_t> order(changes.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&changes](size_t a, size_t b) { return changes[a].Index < changes[b].Index; });
  return order;
}

// Sizes, slots and moves of every change; PatchedSize and OriginalEnd.
void PlanSlots(const std::string& fileName, const std::vector<TBigChange>& changes,
               const std::vector<size_t>& order, TBigRewritePlan& plan) {
  std::vector<TBigEntry>& entries = plan.Entries;
  const auto n0 = static_cast<int64_t>(entries.size());
  plan.PatchedSize = plan.OldFileSize;
  plan.OriginalEnd = plan.OldFileSize;
  for (size_t at : order) {
    const TBigChange& change = changes[at];
    TBigEntry& entry = entries[change.Index];
    // Any negative new size is a deletion, range-checked as 0 bytes.
    const int64_t newSize = change.NewSize < 0 ? kBigDeletedSize : change.NewSize;
    CheckBigField(fileName, "the new data of " + entry.Name, newSize < 0 ? 0 : newSize);
    const bool last = change.Index == n0 - 1;
    // A last entry's space is its own aligned size, so only its deletion becomes a move; with
    // 256-byte alignment 1000 bytes get space 1024.
    const int64_t space =
        last ? AlignSize(newSize) : entries[change.Index + 1].Offset - entry.Offset;
    entry.Size = newSize;
    if (newSize < 0 || newSize > space) {
      TBigMove move;
      move.Change = at;
      move.Index = change.Index;
      move.Name = entry.Name;
      move.Size = newSize;
      move.OldOffset = entry.Offset;
      plan.Moves.push_back(std::move(move));
      continue;
    }
    // The fill zeroes the gap after the new data, capped at kBigGapFill: 700 bytes in a 1024-byte
    // slot leave a gap of 324.
    TBigSlotWrite write{at,      change.Index, entry.Offset,
                        newSize, space,        std::min(space - newSize, kBigGapFill),
                        last};
    const int64_t end = write.Offset + write.Size + write.Fill;
    // Changes come in index order, so the last entry comes after all others and no later max
    // overrides this assignment.
    if (last) {
      plan.PatchedSize = end;  // the last entry's slot is cut after its fill
      plan.OriginalEnd = std::min(plan.OriginalEnd, end);
    } else {
      plan.PatchedSize = std::max(plan.PatchedSize, end);
    }
    plan.SlotWrites.push_back(write);
  }
  CheckBigField(fileName, "the archive", plan.PatchedSize);
}

// Additions behind the archive padded to a multiple of 256, then every
// entry's place in the copy.
void PlanCopy(const std::string& fileName, const std::vector<TBigNewEntry>& additions,
              TBigRewritePlan& plan) {
  std::vector<TBigEntry>& entries = plan.Entries;
  const auto n0 = static_cast<int64_t>(entries.size());
  int64_t patchedSize = plan.PatchedSize;
  if (!additions.empty()) patchedSize = AlignSize(patchedSize);
  int64_t addOffset = patchedSize;
  for (const TBigNewEntry& addition : additions) {
    TBigEntry entry;
    entry.Name = DecodeFileName(addition.Name);
    entry.Size = addition.Size;
    CheckBigField(fileName, "the entry " + entry.Name, entry.Size);
    entry.Offset = addOffset;
    addOffset += AlignSize(entry.Size);
    CheckBigField(fileName, "the archive", addOffset);
    entries.push_back(std::move(entry));
  }

  plan.DataStart = AlignSize(BigDirectorySize(entries));
  plan.CopyFrom = entries.front().Offset;
  std::vector<int64_t> slotShift(entries.size(), 0);
  for (TBigMove& move : plan.Moves) {
    // A moved entry's old slot runs to the next entry's old offset, or for the last one to the
    // patched size, padding included.
    move.OldEnd = move.Index + 1 < n0 ? entries[move.Index + 1].Offset : patchedSize;
    const int64_t newSlot = move.Size > 0 ? AlignSize(move.Size) : 0;
    // A slot of 1024 bytes whose new 1500 bytes take 1536 shifts later entries by 512; a deletion
    // shifts them back by the whole old slot.
    slotShift[move.Index] = newSlot - (move.OldEnd - move.OldOffset);
  }
  // The first entry's data moves to the aligned end of the new directory: data from 512 with
  // DataStart 768 puts every entry 256 bytes later.
  int64_t shift = plan.DataStart - plan.CopyFrom;
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].Offset += shift;
    // An entry's own growth is added after its offset is set, so it moves only the entries behind
    // it.
    shift += slotShift[i];
  }
  for (TBigMove& move : plan.Moves)
    move.NewOffset = entries[move.Index].Offset;
  plan.PatchedSize = patchedSize;
  plan.NewFileSize = addOffset + shift;
  CheckBigField(fileName, "the archive", plan.NewFileSize);
  // Deleted entries are removed only now, since move.Index above indexes the full list.
  std::erase_if(entries, [](const TBigEntry& e) { return e.Size == kBigDeletedSize; });
}

}  // namespace

TBigRewritePlan PlanBigRewrite(const std::string& fileName, const std::vector<TBigEntry>& entries,
                               int64_t headerSize, int64_t fileSize,
                               const std::vector<TBigChange>& changes,
                               const std::vector<TBigNewEntry>& additions) {
  const std::vector<size_t> order = IndexOrder(changes);
  CheckChangeLists(fileName, changes, order, static_cast<int64_t>(entries.size()), additions);
  TBigRewritePlan plan;
  plan.OldFileSize = fileSize;
  plan.PatchedSize = plan.OriginalEnd = plan.NewFileSize = fileSize;
  plan.Entries = entries;
  if (changes.empty() && additions.empty()) {
    // Nothing changes but the directory, which may outgrow a short file.
    plan.NewFileSize = std::max(fileSize, BigDirectorySize(entries));
    return plan;
  }

  CheckLayout(fileName, entries, headerSize, fileSize);
  PlanSlots(fileName, changes, order, plan);
  if (additions.empty() && plan.Moves.empty()) {
    plan.Mode = TBigRewriteMode::InPlace;
    plan.NewFileSize = plan.PatchedSize;
    return plan;
  }
  plan.Mode = TBigRewriteMode::ThroughCopy;
  PlanCopy(fileName, additions, plan);
  return plan;
}

std::vector<TByteRange> TBigRewritePlan::OverwrittenRanges() const {
  if (ReplacesArchive()) return {};
  // The header and directory are written again at offset 0 in both modes.
  std::vector<TByteRange> touched = {{0, BigDirectorySize(Entries)}};
  for (const TBigSlotWrite& write : SlotWrites)
    touched.push_back({write.Offset, write.Size + write.Fill});
  if (NewFileSize < OldFileSize) touched.push_back({NewFileSize, OldFileSize - NewFileSize});
  std::sort(touched.begin(), touched.end(),
            [](const TByteRange& a, const TByteRange& b) { return a.Offset < b.Offset; });
  std::vector<TByteRange> ranges;
  for (const TByteRange& range : touched) {
    const int64_t from = range.Offset;
    // Bytes past the old end have no old content, so ranges are clipped there and any left empty
    // are dropped.
    const int64_t to = std::min(range.Offset + range.Length, OldFileSize);
    if (from >= to) continue;
    // Overlapping or touching ranges merge: {0, 300} and {256, 1024} become {0, 1280}; {0, 100}
    // and {100, 50} become {0, 150}.
    if (!ranges.empty() && from <= ranges.back().Offset + ranges.back().Length) {
      TByteRange& back = ranges.back();
      back.Length = std::max(back.Offset + back.Length, to) - back.Offset;
    } else {
      ranges.push_back({from, to - from});
    }
  }
  return ranges;
}

}  // namespace kelofs
