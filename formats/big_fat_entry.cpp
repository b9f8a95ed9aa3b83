// Turning an archive entry into its FAT entry.
#include "formats/big_archive.h"
#include "formats/fat_file.h"

namespace kelofs {

void TkeloBIG::MakeFatEntry(int32_t index, TFatEntry& entry) {
  const TBigEntry& source = EntryAt(index);
  entry = TFatEntry();
  entry.Key = FatFileKey(source.Name, FatEntrySize(GameCode));
  entry.FileIndex = static_cast<uint32_t>(index);
  entry.Size = static_cast<uint32_t>(source.Size);

  TFileStream& archive = Archive();
  archive.Seek(source.Offset);
  uint8_t head[5];
  if (archive.Read(head, 2) != 2 || head[0] != 0x10 || head[1] != 0xFB || source.Size <= 3) return;
  // The decompressed size from the compression header. Data cut short by
  // the end of the file keeps its stored size.
  if (archive.Read(head + 2, 3) != 3) return;
  entry.Size = uint32_t{head[2]} << 16 | uint32_t{head[3]} << 8 | head[4];
  entry.Compressed = 1;
}

}  // namespace kelofs
