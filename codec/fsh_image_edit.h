// The picture of one FSH image in RGBA, and an edited picture written back
// into the container in the image's own format.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/fsh_layout.h"
#include "codec/fsh_pixels.h"

namespace kelofs {

// The image itself (mipmaps left out) of a Readable image of fsh.
TRgbaImage ReadFshPicture(std::span<const uint8_t> fsh, const TFshImageInfo& image);

// Bytes to write over a stretch of an FSH container.
struct TFshPatch {
  uint64_t Offset = 0;
  std::vector<uint8_t> Bytes;
};

// What writing picture over the image changes, as patches to apply in
// order (ApplyFshPatches): the image in its format, then its mipmaps that
// lie in the block (MipmapsPresent), each made from the one before
// (mipmaps.h). Nothing else of fsh changes, except for an 8-bit indexed
// image, whose palette block then holds the picture's own colours (in order
// of first appearance, the rest of the palette transparent black); its
// mipmaps take the nearest of those colours. fsh is only read.
// Throws TError:
// - "the picture is W x H pixels; the image is W x H" when the sizes differ;
// - "the picture has more than M colours; its palette holds at most M:
//   reduce it to M colours (an indexed-colour PNG) and pack again" for an
//   indexed image.
std::vector<TFshPatch> EncodeFshPicture(std::span<const uint8_t> fsh, const TFshImageInfo& image,
                                        const TRgbaImage& picture, TDxtQuality quality);

// Writes the patches into fsh; each must lie inside it (TError otherwise,
// checked for all before the first byte changes).
void ApplyFshPatches(std::span<uint8_t> fsh, const std::vector<TFshPatch>& patches);

}  // namespace kelofs
