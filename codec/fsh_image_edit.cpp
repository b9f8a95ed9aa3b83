/*
 * Decodes the top level of one FSH image into an RGBA picture, and turns an edited picture back
 * into byte patches over the container. EncodeFshPicture only reads the container and returns
 * patches, and ApplyFshPatches writes them later, so encoding can fail without touching anything.
 * For an 8-bit indexed image, the palette is rebuilt from the picture's own colours. The same
 * palette encodes every level, so the pixel and palette patches agree.
 */
#include "codec/fsh_image_edit.h"

#include <algorithm>
#include <map>
#include <string>

#include "base/error.h"
#include "codec/mipmaps.h"

namespace kelofs {

namespace {

const TFshAttachment& PaletteOf(const TFshImageInfo& image) {
  if (!image.PaletteAttachment) throw TError("the image has no palette");
  return image.Attachments[*image.PaletteAttachment];
}

// The colours start right after the attachment's image header and take Colours times the entry
// size of its code: with 4-byte entries, 256 colours span 1,024 bytes.
std::span<const uint8_t> PaletteData(std::span<const uint8_t> fsh, const TFshAttachment& block) {
  return fsh.subspan(block.Offset + kFshImageHeaderSize,
                     size_t{block.Colours} * PaletteEntryBytes(block.Code));
}

// The picture's colours in order of first appearance; more than limit stops
// the count at limit + 1.
TPalette ColoursOf(const TRgbaImage& picture, size_t limit) {
  TPalette colours;
  std::map<std::array<uint8_t, 4>, size_t> seen;
  // The loop allows one colour past limit, so the caller can see the overflow. With limit 256, a
  // 300-colour picture yields 257 entries. Trailing bytes short of a whole pixel are ignored.
  for (size_t i = 0; i + 4 <= picture.Pixels.size() && colours.size() <= limit; i += 4) {
    const std::array<uint8_t, 4> c = {picture.Pixels[i], picture.Pixels[i + 1],
                                      picture.Pixels[i + 2], picture.Pixels[i + 3]};
    // emplace succeeds only for an unseen colour, so a palette index is the colour's
    // first-appearance position.
    if (seen.emplace(c, colours.size()).second) colours.push_back(c);
  }
  return colours;
}

}  // namespace

TRgbaImage ReadFshPicture(std::span<const uint8_t> fsh, const TFshImageInfo& image) {
  if (image.State != TFshImageState::Readable || !image.Format)
    throw TError("the image cannot be read: " + image.Problem);
  // Only the top level is sized and checked, so mipmaps after it need not be present.
  const uint64_t bytes = LevelBytes(*image.Format, image.Width, image.Height);
  // Comparing against the space left after DataOffset avoids the overflow that DataOffset + bytes
  // could cause.
  if (image.DataOffset > fsh.size() || bytes > fsh.size() - image.DataOffset)
    throw TError("the image's pixels are cut short");
  TPalette palette;
  if (*image.Format == TFshPixelFormat::Indexed8) {
    const TFshAttachment& block = PaletteOf(image);
    palette = DecodePalette(block.Code, PaletteData(fsh, block), block.Colours);
  }
  return DecodeLevel(*image.Format, fsh.subspan(image.DataOffset, bytes), image.Width, image.Height,
                     palette);
}

std::vector<TFshPatch> EncodeFshPicture(std::span<const uint8_t> fsh, const TFshImageInfo& image,
                                        const TRgbaImage& picture, TDxtQuality quality) {
  if (image.State != TFshImageState::Readable || !image.Format)
    throw TError("the image cannot be written: " + image.Problem);
  if (picture.Width != image.Width || picture.Height != image.Height)
    throw TError("the picture is " + std::to_string(picture.Width) + " x " +
                 std::to_string(picture.Height) + " pixels; the image is " +
                 std::to_string(image.Width) + " x " + std::to_string(image.Height));
  const TFshPixelFormat format = *image.Format;
  // Writing covers the top level plus every mipmap in the block, so all of them must fit.
  const uint64_t total = ImageBytes(format, image.Width, image.Height, image.MipmapsPresent);
  if (image.DataOffset > fsh.size() || total > fsh.size() - image.DataOffset)
    throw TError("the image's pixels are cut short");

  TPalette palette;
  std::vector<uint8_t> paletteBytes;
  if (format == TFshPixelFormat::Indexed8) {
    const TFshAttachment& block = PaletteOf(image);
    // An 8-bit index reaches at most 256 colours, and a block declaring fewer caps the palette
    // lower.
    const size_t limit = std::min<size_t>(block.Colours, 256);
    palette = ColoursOf(picture, limit);
    if (palette.size() > limit)
      throw TError("the picture has more than " + std::to_string(limit) +
                   " colours; its palette holds at most " + std::to_string(limit) +
                   ": reduce it to " + std::to_string(limit) +
                   " colours (an indexed-colour PNG) and pack again");
    // The unpadded palette is used to encode indices, while the block gets every declared slot.
    // For example, 3 colours in a 16-colour block leave 13 transparent black entries.
    TPalette full = palette;
    full.resize(block.Colours, {0, 0, 0, 0});
    paletteBytes = EncodePalette(block.Code, full);
  }

  // Every level is encoded before the first byte changes.
  std::vector<uint8_t> pixels = EncodeLevel(format, picture, quality, palette);
  const std::vector<TRgbaImage> mipmaps = MakeMipmaps(picture, image.MipmapsPresent);
  for (const TRgbaImage& level : mipmaps) {
    const std::vector<uint8_t> bytes = EncodeLevel(format, level, quality, palette);
    pixels.insert(pixels.end(), bytes.begin(), bytes.end());
  }
  std::vector<TFshPatch> patches;
  // The levels are laid end to end from DataOffset, so one patch holds them all.
  patches.push_back({image.DataOffset, std::move(pixels)});
  if (!paletteBytes.empty())
    patches.push_back({PaletteOf(image).Offset + kFshImageHeaderSize, std::move(paletteBytes)});
  return patches;
}

void ApplyFshPatches(std::span<uint8_t> fsh, const std::vector<TFshPatch>& patches) {
  for (const TFshPatch& patch : patches)
    if (patch.Offset > fsh.size() || patch.Bytes.size() > fsh.size() - patch.Offset)
      throw TError("a change lies past the end of the FSH file");
  // Patches are copied in list order, so where two overlap, the later one's bytes remain.
  for (const TFshPatch& patch : patches)
    std::copy(patch.Bytes.begin(), patch.Bytes.end(), fsh.begin() + patch.Offset);
}

}  // namespace kelofs
