// The images of an FSH container as laid out in memory: per directory entry
// its first block (the image), the image's format, size and mipmaps, and
// the blocks chained after it (palettes, hash records, names, other data).
// Reads the pixel bytes of nothing; see fsh_pixels.h for those.
//
// An image block: byte 0 the code (bit 7 marks compressed contents), bytes
// 1-3 the distance to the next block of the entry (0: none), then 16-bit
// fields: width at 4, height at 6, centre x and y at 8 and 10, x position at
// 12, y position at 14 whose top 4 bits count the mipmaps after the image.
// The pixels follow at 16: the image, then each mipmap, without gaps. A
// block whose distance is 0 reaches to the next entry's first block or the
// end of the container.
//
// Every offset and length is checked against the container before use. A
// damaged container yields what can be read and a warning per fault; only a
// missing header or a directory cut short throws ("Not a FSH file").
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/fsh_pixels.h"

namespace kelofs {

inline constexpr size_t kFshImageHeaderSize = 16;
inline constexpr uint8_t kFshNameRecordType = 0x70;

enum class TFshBlockKind { Palette, HashRecord, Name, Other };

struct TFshAttachment {
  uint8_t Code = 0;
  TFshBlockKind Kind = TFshBlockKind::Other;
  uint64_t Offset = 0;   // the block's first byte, from the container's start
  uint64_t Size = 0;     // to the next block, or to the entry's end
  std::string Text;      // a hash record's or name's text
  uint32_t Colours = 0;  // a palette's width field
};

enum class TFshImageState {
  Readable,  // a known format whose image lies in the container
  Palette,   // the entry is a palette (shared by indexed images), not a picture
  Unknown,   // a code this reads not (or compressed contents): listed, not read
  Damaged,   // cut short, or its palette is missing or of a code not known
};

struct TFshImageInfo {
  size_t Index = 0;  // directory position
  std::array<char, 4> Tag{};
  uint64_t Offset = 0;  // the image block's first byte
  uint8_t Code = 0;
  std::optional<TFshPixelFormat> Format;
  uint32_t Width = 0;
  uint32_t Height = 0;
  unsigned Mipmaps = 0;         // as the header counts them
  unsigned MipmapsPresent = 0;  // those that lie wholly in the block
  uint64_t DataOffset = 0;      // the pixels' first byte
  std::vector<TFshAttachment> Attachments;
  std::optional<size_t> PaletteAttachment;  // indexed images: which attachment
  TFshImageState State = TFshImageState::Unknown;
  std::string Problem;  // what is wrong when not Readable; also cut mipmaps
};

struct TFshLayout {
  std::vector<TFshImageInfo> Images;  // one per directory entry, in order
};

// Throws TError "Not a FSH file" when the header or the directory does not
// lie in fsh or the magic is not "SHPI".
TFshLayout ReadFshLayout(std::span<const uint8_t> fsh);

// A tag or text with every byte outside printable ASCII, and "\" and '"',
// written as \xNN; blanks too unless keepBlanks.
std::string EscapedText(std::string_view text, bool keepBlanks = false);

}  // namespace kelofs
