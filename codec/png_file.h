// PNG pictures in memory, through libpng's simplified interface: any PNG
// (palette, grey, 16-bit, interlaced, transparency chunk) is read as 8-bit
// RGBA; pictures are written as 8-bit RGBA with an sRGB chunk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/fsh_pixels.h"

namespace kelofs {

// The extents in the PNG's header; throws TError "not a PNG picture: ..."
// with libpng's text.
struct TPngExtent {
  uint32_t Width = 0;
  uint32_t Height = 0;
};
TPngExtent ReadPngExtent(std::span<const uint8_t> png);

// Decodes the whole picture. Pictures of more than maxPixels pixels are
// refused before any memory is taken for them (TError "... is W x H
// pixels, more than ..."). Throws TError with libpng's text for damaged
// data.
TRgbaImage DecodePng(std::span<const uint8_t> png, uint64_t maxPixels = uint64_t{1} << 28);

// Encodes a picture; the same picture always gives the same bytes.
std::vector<uint8_t> EncodePng(const TRgbaImage& image);

// CRC-32 (the zlib polynomial) of bytes: the checksum image folders record.
uint32_t Crc32(std::span<const uint8_t> bytes);

}  // namespace kelofs
