/*
 * Builds a per-entry map of an FSH container without decoding any pixels. ReadFshLayout checks the
 * header and copies each directory entry's tag and offset. It then sorts the offsets, so that
 * EntryEnd can find where a block with no distance ends. ReadImage reads each entry's image header
 * and follows its chain of blocks through ReadAttachments. It then checks that the pixel levels
 * fit and, for indexed images, looks for a palette through CheckPalette. Every entry draws on one
 * shared block budget, and each fault is recorded through Mark instead of being thrown.
 */
#include "codec/fsh_layout.h"

#include <algorithm>
#include <cstdio>

#include "base/byte_fields.h"
#include "base/error.h"
#include "codec/fsh_image.h"

namespace kelofs {

namespace {

constexpr size_t kWidthAt = 4;
constexpr size_t kHeightAt = 6;
constexpr size_t kYPositionAt = 14;
constexpr unsigned kMipmapShift = 12;
constexpr size_t kHashLengthAt = 4;

uint32_t U16(std::span<const uint8_t> bytes, uint64_t at) {
  return static_cast<uint32_t>(ReadUint(bytes, at, 2, TByteOrder::Little, "FSH"));
}

std::string Hex2(uint8_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

// Palette codes are tested first, so a code that PaletteEntryBytes knows is always a Palette even
// if it equals one of the record types.
TFshBlockKind KindOf(uint8_t code) {
  if (IsPaletteCode(code)) return TFshBlockKind::Palette;
  if (code == kFshHashRecordType) return TFshBlockKind::HashRecord;
  if (code == kFshNameRecordType) return TFshBlockKind::Name;
  return TFshBlockKind::Other;
}

// The text of a hash record or name block of size bytes at offset.
std::string BlockText(std::span<const uint8_t> fsh, const TFshAttachment& block) {
  // Both paths need the block header skipped, and a block shorter than its header yields no text
  // rather than an out-of-range subspan.
  if (block.Size < kFshBlockHeaderSize) return {};
  const std::span<const uint8_t> body =
      fsh.subspan(block.Offset + kFshBlockHeaderSize, block.Size - kFshBlockHeaderSize);
  if (block.Kind == TFshBlockKind::HashRecord) {
    if (body.size() < kHashLengthAt) return {};
    const uint32_t length = ReadU32le(body, 0);
    // The length counts one byte more than the text: a length of 4 takes 3 bytes after the 4-byte
    // length field, and a length of 0 is refused so that length - 1 cannot wrap.
    if (length == 0 || length - 1 > body.size() - kHashLengthAt) return {};
    return std::string(body.begin() + kHashLengthAt, body.begin() + kHashLengthAt + length - 1);
  }
  // Name blocks stop at the first zero byte, or run to the block's end if there is none.
  const auto end = std::find(body.begin(), body.end(), uint8_t{0});
  return std::string(body.begin(), end);
}

// Where the entry whose block starts at start ends: the next directory
// offset after it, or the container's end.
uint64_t EntryEnd(const std::vector<uint64_t>& offsets, uint64_t start, uint64_t size) {
  // upper_bound skips offsets equal to start, so an entry whose own offset is in the list ends at
  // the next larger one.
  const auto next = std::upper_bound(offsets.begin(), offsets.end(), start);
  return next == offsets.end() ? size : std::min<uint64_t>(*next, size);
}

// Only the two sound states are lowered, so Unknown or Damaged stay as they are, and the first
// problem recorded wins.
void Mark(TFshImageInfo& image, TFshImageState state, const std::string& problem) {
  if (image.State == TFshImageState::Readable || image.State == TFshImageState::Palette)
    image.State = state;
  if (image.Problem.empty()) image.Problem = problem;
}

// The blocks after the first one. budget bounds the blocks all entries
// together may visit.
void ReadAttachments(std::span<const uint8_t> fsh, const std::vector<uint64_t>& offsets,
                     TFshImageInfo& image, uint32_t firstDistance, int64_t& budget) {
  uint64_t start = image.Offset;
  uint32_t distance = firstDistance;
  while (distance != 0) {
    // Subtracting from the remaining size instead of adding to start keeps the test free of
    // overflow; start never exceeds fsh.size() here, because ReadImage checked the image offset.
    if (distance > fsh.size() - start || fsh.size() - start - distance < kFshBlockHeaderSize) {
      Mark(image, TFshImageState::Damaged, "a block after the image lies past the end of the file");
      return;
    }
    // The budget is spent before the block is read, and it is shared by every entry, so chains
    // that several entries share cannot multiply the work.
    if (--budget < 0) {
      Mark(image, TFshImageState::Damaged, "too many blocks");
      return;
    }
    start += distance;
    const uint32_t header = ReadU32le(fsh, start);
    // The low byte is the code and the upper 24 bits the distance: header 0x0000402A gives code
    // 0x2A and the next block 0x40 bytes on.
    distance = header >> 8;
    TFshAttachment block;
    block.Code = static_cast<uint8_t>(header & 0xFF);
    block.Kind = KindOf(block.Code);
    block.Offset = start;
    const uint64_t end = EntryEnd(offsets, start, fsh.size());
    // A block's size is the distance to the next block, capped at the container's end; the last
    // block of a chain takes the rest of the entry.
    block.Size = distance != 0 ? std::min<uint64_t>(distance, fsh.size() - start) : end - start;
    // The palette's width field is read only when the whole 16-byte header lies in the block.
    if (block.Kind == TFshBlockKind::Palette && block.Size >= kFshImageHeaderSize)
      block.Colours = U16(fsh, start + kWidthAt);
    if (block.Kind == TFshBlockKind::HashRecord || block.Kind == TFshBlockKind::Name)
      block.Text = BlockText(fsh, block);
    image.Attachments.push_back(std::move(block));
  }
}

void CheckPalette(std::span<const uint8_t> fsh, TFshImageInfo& image) {
  for (size_t i = 0; i < image.Attachments.size(); ++i) {
    const TFshAttachment& block = image.Attachments[i];
    if (block.Kind != TFshBlockKind::Palette) continue;
    // A palette with code 0x2A and Colours 2 needs 2 * 4 = 8 bytes after its 16-byte header, so
    // its Size must be at least 24.
    const uint64_t room = block.Size < kFshImageHeaderSize ? 0 : block.Size - kFshImageHeaderSize;
    if (block.Size < kFshImageHeaderSize ||
        uint64_t{block.Colours} * PaletteEntryBytes(block.Code) > room ||
        block.Offset + block.Size > fsh.size()) {
      Mark(image, TFshImageState::Damaged, "its palette is cut short");
      return;
    }
    // Only the first Palette-kind attachment is considered, whether or not it proves sound.
    image.PaletteAttachment = i;
    return;
  }
  // With no known palette, any code in 0x20-0x2F is reported as a palette of an unknown code (0x29
  // in the tests); otherwise the palette counts as missing.
  for (const TFshAttachment& block : image.Attachments)
    if (block.Code >= 0x20 && block.Code < 0x30) {
      Mark(image, TFshImageState::Damaged,
           "its palette has the code " + Hex2(block.Code) + ", which is not known");
      return;
    }
  Mark(image, TFshImageState::Damaged, "it has no palette");
}

void ReadImage(std::span<const uint8_t> fsh, const std::vector<uint64_t>& offsets,
               TFshImageInfo& image, int64_t& budget) {
  if (image.Offset > fsh.size() || fsh.size() - image.Offset < kFshImageHeaderSize) {
    Mark(image, TFshImageState::Damaged, "its block lies past the end of the file");
    image.State = TFshImageState::Damaged;
    return;
  }
  const uint32_t header = ReadU32le(fsh, image.Offset);
  const uint32_t distance = header >> 8;
  image.Code = static_cast<uint8_t>(header & 0xFF);
  image.Width = U16(fsh, image.Offset + kWidthAt);
  image.Height = U16(fsh, image.Offset + kHeightAt);
  // The top 4 bits of the y position hold the mipmap count, so it ranges from 0 to 15.
  image.Mipmaps = U16(fsh, image.Offset + kYPositionAt) >> kMipmapShift;
  image.DataOffset = image.Offset + kFshImageHeaderSize;
  image.Format = PixelFormatOfCode(image.Code);
  if (image.Format)
    image.State = TFshImageState::Readable;
  else if (IsPaletteCode(image.Code))
    image.State = TFshImageState::Palette;
  else
    image.State = TFshImageState::Unknown,
    image.Problem = "its format code " + Hex2(image.Code) + " is not known";
  // Attachments are read for every state, so palettes and unknown codes still list their chains;
  // only Readable images go on to the size checks.
  ReadAttachments(fsh, offsets, image, distance, budget);
  if (image.State != TFshImageState::Readable) return;

  // The pixels must end where the image block ends: at the next block when the distance is set,
  // otherwise at the entry's end.
  const uint64_t blockEnd = distance != 0 ? std::min<uint64_t>(image.Offset + distance, fsh.size())
                                          : EntryEnd(offsets, image.Offset, fsh.size());
  const uint64_t room = blockEnd > image.DataOffset ? blockEnd - image.DataOffset : 0;
  if (image.Width == 0 || image.Height == 0) {
    Mark(image, TFshImageState::Damaged, "it is 0 pixels wide or high");
    return;
  }
  uint64_t used = 0;
  // Levels are summed in order: a 4 x 4 Argb8888 image with 2 mipmaps needs 64, then 80, then 84
  // bytes.
  for (unsigned level = 0; level <= image.Mipmaps; ++level) {
    used += LevelBytes(*image.Format, LevelExtent(image.Width, level),
                       LevelExtent(image.Height, level));
    if (used > room) {
      if (level == 0) {
        Mark(image, TFshImageState::Damaged, "its pixels are cut short");
        return;
      }
      // A cut mipmap leaves the image Readable; MipmapsPresent keeps the last level that fitted,
      // and Problem names the rest.
      image.Problem = level == image.Mipmaps ? "mipmap " + std::to_string(level) + " is cut short"
                                             : "mipmaps " + std::to_string(level) + " to " +
                                                   std::to_string(image.Mipmaps) + " are cut short";
      break;
    }
    image.MipmapsPresent = level;
  }
  if (*image.Format == TFshPixelFormat::Indexed8) CheckPalette(fsh, image);
}

}  // namespace

TFshLayout ReadFshLayout(std::span<const uint8_t> fsh) {
  if (fsh.size() < kFshHeaderSize ||
      std::string_view(reinterpret_cast<const char*>(fsh.data()), 4) != "SHPI")
    throw TError("Not a FSH file");
  const uint32_t count = ReadU32le(fsh, 8);
  // Each entry must lie in the container after the header, so a directory cut short throws before
  // any entry is read.
  if (count > (fsh.size() - kFshHeaderSize) / kFshEntrySize) throw TError("Not a FSH file");
  TFshLayout layout;
  layout.Images.resize(count);
  std::vector<uint64_t> offsets;
  for (size_t i = 0; i < count; ++i) {
    TFshImageInfo& image = layout.Images[i];
    const size_t at = kFshHeaderSize + i * kFshEntrySize;
    image.Index = i;
    std::copy_n(fsh.begin() + at, 4, image.Tag.begin());
    image.Offset = ReadU32le(fsh, at + 4);
    offsets.push_back(image.Offset);
  }
  // EntryEnd needs the offsets sorted for its binary search.
  std::sort(offsets.begin(), offsets.end());
  // Chains only move forward, but entries may share them: one block per
  // 4 bytes of the container is all a sound one can have.
  int64_t budget = static_cast<int64_t>(fsh.size() / kFshBlockHeaderSize);
  for (TFshImageInfo& image : layout.Images)
    ReadImage(fsh, offsets, image, budget);
  return layout;
}

std::string EscapedText(std::string_view text, bool keepBlanks) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // With keepBlanks false, "a b" becomes "a\x20b"; backslash and the double quote are escaped as
    // well, so the output can sit inside quotes.
    if (u < 0x20 || (u == 0x20 && !keepBlanks) || u >= 0x7F || c == '\\' || c == '"') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kelofs
