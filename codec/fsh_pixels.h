// Pixels of FSH image blocks: the pixel formats by their block codes, the
// byte size of each mipmap level, and the conversion of one level between
// its stored bytes and 8-bit RGBA.
//
// Stored forms (little-endian words; a pixel row after the other, top row
// first, no padding between rows):
//   0x60 DXT1, 0x61 DXT3, 0x62 DXT5   4x4 blocks of 8 (DXT1) or 16 bytes,
//                                     left to right, then top to bottom
//   0x7D 8888   32-bit word A8 R8 G8 B8 (bytes B, G, R, A)
//   0x7F 888    bytes B, G, R (opaque)
//   0x78 565    16-bit word R5 G6 B5 (opaque)
//   0x7E 1555   16-bit word A1 R5 G5 B5
//   0x6D 4444   16-bit word A4 R4 G4 B4
//   0x7B        8-bit index into the palette block that follows the image
// Palette blocks (the entry's block after the image; their width field is
// the number of colours): 0x2A 8888, 0x24 888, 0x2D 1555, each colour in
// the stored form of the pixel format of the same name.
//
// DXT blocks are decoded and encoded by libsquish, one 4x4 block per call:
// its whole-image calls run a thread team of their own in some builds,
// which would compete with the callers' workers.
//
// Expansion of n-bit channels to 8 bits repeats the high bits (5 bits:
// v << 3 | v >> 2); reduction rounds to nearest (v * max + 127) / 255.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelofs {

enum class TFshPixelFormat {
  Dxt1,
  Dxt3,
  Dxt5,
  Argb8888,
  Rgb888,
  Rgb565,
  Argb1555,
  Argb4444,
  Indexed8
};

// The format a block code names (bit 7, which marks compressed block
// contents, must be clear); nullopt for any other code.
std::optional<TFshPixelFormat> PixelFormatOfCode(uint8_t code);
uint8_t CodeOfPixelFormat(TFshPixelFormat format);
// "DXT1", "8888", "indexed8" ...; and back (nullopt for other text).
std::string PixelFormatName(TFshPixelFormat format);
std::optional<TFshPixelFormat> PixelFormatByName(const std::string& name);

// Bytes one level of width x height takes (1 x 1 at least; a DXT level at
// least one block). Sizes are at most 65535 each, so no overflow.
uint64_t LevelBytes(TFshPixelFormat format, uint32_t width, uint32_t height);
// The size of mipmap level k (0 = the image itself): halved k times, at
// least 1.
uint32_t LevelExtent(uint32_t extent, unsigned level);
// Bytes of the image and its mipmaps, one level after the other.
uint64_t ImageBytes(TFshPixelFormat format, uint32_t width, uint32_t height, unsigned mipmaps);

// A picture in 8-bit RGBA, rows top-down, 4 bytes a pixel.
struct TRgbaImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  std::vector<uint8_t> Pixels;
};

// Palette colours in RGBA.
using TPalette = std::vector<std::array<uint8_t, 4>>;

// True for the palette block codes above.
bool IsPaletteCode(uint8_t code);
// Bytes one colour takes in a palette block of this code (0 when the code
// is no palette code this reads).
size_t PaletteEntryBytes(uint8_t code);
// The colours of a palette block's data; count colours must lie in data.
TPalette DecodePalette(uint8_t code, std::span<const uint8_t> data, size_t count);
std::vector<uint8_t> EncodePalette(uint8_t code, const TPalette& palette);

// Decodes one level. data must hold LevelBytes(format, width, height) bytes
// (TError otherwise). An 8-bit index past the palette's end gives
// transparent black.
TRgbaImage DecodeLevel(TFshPixelFormat format, std::span<const uint8_t> data, uint32_t width,
                       uint32_t height, const TPalette& palette = {});

enum class TDxtQuality {
  Best,  // libsquish's iterative cluster fit
  Fast,  // libsquish's range fit
};

// Encodes one level into its stored form (LevelBytes bytes). An 8-bit
// indexed level takes each pixel's palette colour nearest in RGBA (exact
// colours map to their own index, the lowest one when a colour is listed
// twice).
std::vector<uint8_t> EncodeLevel(TFshPixelFormat format, const TRgbaImage& image,
                                 TDxtQuality quality = TDxtQuality::Best,
                                 const TPalette& palette = {});

}  // namespace kelofs
