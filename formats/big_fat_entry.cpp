// Turning an archive entry into its FAT entry.
#include <algorithm>
#include <memory>
#include <numeric>

#include "codec/refpack.h"
#include "formats/big_archive.h"
#include "formats/fat_file.h"

namespace kelofs {

namespace {

// The bytes of an entry's data that its FAT entry depends on: the
// compression magic and the declared size.
constexpr int64_t kHeadBytes = 5;
// MakeFatEntries reads the heads of neighbouring entries together while
// the bytes between them stay below kMaxGap and a read below kMaxRead.
// Copying a gap of more than a few KiB out of the system's cache costs more
// than one more read call, and a disk reads ahead over such gaps anyway.
constexpr int64_t kMaxGap = int64_t{4} << 10;
constexpr int64_t kMaxRead = int64_t{1} << 20;

// head: the entry's first stored bytes, as many as the file holds (up to 5).
TFatEntry FatEntryOf(const TBigEntry& source, int32_t index, uint8_t keySize,
                     std::span<const uint8_t> head) {
  TFatEntry entry;
  entry.Key = FatFileKey(source.Name, keySize);
  entry.FileIndex = static_cast<uint32_t>(index);
  entry.Size = static_cast<uint32_t>(source.Size);
  // The decompressed size from the compression header. Data cut short by
  // the end of the file keeps its stored size.
  const std::optional<TRefPackHeader> header = ParseRefPackHeader(head);
  if (source.Size <= 3 || !header || !header->Magic) return entry;
  entry.Size = header->DeclaredSize;
  entry.Compressed = 1;
  return entry;
}

}  // namespace

void TkeloBIG::MakeFatEntry(int32_t index, TFatEntry& entry, uint8_t keySize) {
  const TBigEntry& source = EntryAt(index);
  TFileStream& archive = Archive();
  archive.Seek(source.Offset);
  uint8_t head[kHeadBytes];
  const size_t got = archive.Read(head, sizeof head);
  entry = FatEntryOf(source, index, keySize, std::span(head, got));
}

std::vector<TFatEntry> TkeloBIG::MakeFatEntries(uint8_t keySize) {
  // An empty directory reads nothing (a dry run's planned archive has no file).
  if (entries_.empty()) return {};
  TFileStream& archive = Archive();
  const size_t n = entries_.size();
  std::vector<TFatEntry> result(n);
  // Heads in file order; a directory in the layout's order needs no sort.
  std::vector<int32_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  const auto byOffset = [this](int32_t a, int32_t b) {
    return entries_[static_cast<size_t>(a)].Offset < entries_[static_cast<size_t>(b)].Offset;
  };
  if (!std::is_sorted(order.begin(), order.end(), byOffset))
    std::stable_sort(order.begin(), order.end(), byOffset);
  // Not value-initialised: every window is read over before it is looked at.
  std::unique_ptr<uint8_t[]> window;
  size_t windowSize = 0;
  for (size_t first = 0; first < n;) {
    const int64_t start = entries_[static_cast<size_t>(order[first])].Offset;
    int64_t end = start + kHeadBytes;
    size_t last = first + 1;
    for (; last < n; ++last) {
      const int64_t offset = entries_[static_cast<size_t>(order[last])].Offset;
      if (offset - end > kMaxGap || offset + kHeadBytes - start > kMaxRead) break;
      end = std::max(end, offset + kHeadBytes);
    }
    const auto size = static_cast<size_t>(end - start);
    if (size > windowSize) {
      window = std::make_unique_for_overwrite<uint8_t[]>(size);
      windowSize = size;
    }
    archive.Seek(start);
    const size_t got = archive.Read(window.get(), size);
    for (size_t k = first; k < last; ++k) {
      const auto index = static_cast<size_t>(order[k]);
      const auto at = static_cast<size_t>(entries_[index].Offset - start);
      const size_t have = at < got ? std::min(static_cast<size_t>(kHeadBytes), got - at) : 0;
      result[index] = FatEntryOf(entries_[index], static_cast<int32_t>(index), keySize,
                                 std::span(window.get() + std::min(at, got), have));
    }
    first = last;
  }
  return result;
}

}  // namespace kelofs
