// Turning an archive entry into its FAT entry.
#include "codec/refpack.h"
#include "formats/big_archive.h"
#include "formats/fat_file.h"

namespace kelofs {

void TkeloBIG::MakeFatEntry(int32_t index, TFatEntry& entry, uint8_t keySize) {
  const TBigEntry& source = EntryAt(index);
  entry = TFatEntry();
  entry.Key = FatFileKey(source.Name, keySize);
  entry.FileIndex = static_cast<uint32_t>(index);
  entry.Size = static_cast<uint32_t>(source.Size);

  TFileStream& archive = Archive();
  archive.Seek(source.Offset);
  uint8_t head[5];
  const size_t got = archive.Read(head, sizeof head);
  // The decompressed size from the compression header. Data cut short by
  // the end of the file keeps its stored size.
  const std::optional<TRefPackHeader> header = ParseRefPackHeader(std::span(head, got));
  if (source.Size <= 3 || !header || !header->Magic) return;
  entry.Size = header->DeclaredSize;
  entry.Compressed = 1;
}

}  // namespace kelofs
