/*
 * Converts FSH pixel data to RGBA and back, and gives the byte sizes the layout reader checks
 * against. A single table links each format to its FSH code, its name, and either its bytes per
 * pixel or its DXT block size and squish flag. Code and name lookups go through this table, and
 * Info throws for a format missing from it. Uncompressed formats go pixel by pixel through
 * DecodePixel and EncodePixel. DXT formats go in 4 x 4 blocks through squish, and Indexed8 looks
 * up a palette that DecodePalette builds from one of three palette codes.
 */
#include "codec/fsh_pixels.h"

#include <squish.h>

#include <algorithm>
#include <array>
#include <limits>

#include "base/error.h"

namespace kelofs {

namespace {

struct TFormatInfo {
  TFshPixelFormat Format;
  uint8_t Code;
  const char* Name;
  // BytesPerPixel or BlockBytes is set for each row, but not both; LevelBytes and DecodeLevel tell
  // DXT apart by a nonzero BlockBytes.
  unsigned BytesPerPixel;  // 0 for DXT
  unsigned BlockBytes;     // DXT only
  int SquishFlag;          // DXT only
};

constexpr TFormatInfo kFormats[] = {
    {TFshPixelFormat::Dxt1, 0x60, "DXT1", 0, 8, squish::kDxt1},
    {TFshPixelFormat::Dxt3, 0x61, "DXT3", 0, 16, squish::kDxt3},
    {TFshPixelFormat::Dxt5, 0x62, "DXT5", 0, 16, squish::kDxt5},
    {TFshPixelFormat::Argb8888, 0x7D, "8888", 4, 0, 0},
    {TFshPixelFormat::Rgb888, 0x7F, "888", 3, 0, 0},
    {TFshPixelFormat::Rgb565, 0x78, "565", 2, 0, 0},
    {TFshPixelFormat::Argb1555, 0x7E, "1555", 2, 0, 0},
    {TFshPixelFormat::Argb4444, 0x6D, "4444", 2, 0, 0},
    {TFshPixelFormat::Indexed8, 0x7B, "indexed8", 1, 0, 0},
};

const TFormatInfo& Info(TFshPixelFormat format) {
  for (const TFormatInfo& info : kFormats)
    if (info.Format == format) return info;
  throw TError("unknown pixel format");
}

// n-bit value to 8 bits by repeating its high bits.
uint8_t Expand(uint32_t v, unsigned bits) {
  switch (bits) {
    case 1:
      return v ? 255 : 0;
    case 4:
      return static_cast<uint8_t>(v << 4 | v);
    case 5:
      return static_cast<uint8_t>(v << 3 | v >> 2);
    case 6:
      return static_cast<uint8_t>(v << 2 | v >> 4);
    default:
      return static_cast<uint8_t>(v);
  }
}

// 8 bits to n bits, rounded to nearest.
uint32_t Reduce(uint8_t v, unsigned bits) {
  const uint32_t max = (1u << bits) - 1;
  // Adding 127 before dividing rounds to nearest: 255 to 5 bits gives (7905 + 127) / 255 = 31, and
  // 128 gives 4095 / 255 = 16.
  return (v * max + 127) / 255;
}

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// One stored pixel (not DXT, not indexed) to RGBA.
void DecodePixel(TFshPixelFormat format, const uint8_t* in, uint8_t* out) {
  switch (format) {
    case TFshPixelFormat::Argb8888:
      // Stored 8888 bytes run B, G, R, A; the output is always R, G, B, A.
      out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
      break;
    case TFshPixelFormat::Rgb888:
      out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
      break;
    case TFshPixelFormat::Rgb565: {
      const uint16_t v = Le16(in);
      out[0] = Expand(v >> 11, 5), out[1] = Expand(v >> 5 & 0x3F, 6), out[2] = Expand(v & 0x1F, 5);
      out[3] = 255;
      break;
    }
    case TFshPixelFormat::Argb1555: {
      const uint16_t v = Le16(in);
      out[0] = Expand(v >> 10 & 0x1F, 5), out[1] = Expand(v >> 5 & 0x1F, 5);
      // Bit 15 is alpha, so alpha is either 0 or 255.
      out[2] = Expand(v & 0x1F, 5), out[3] = Expand(v >> 15, 1);
      break;
    }
    case TFshPixelFormat::Argb4444: {
      const uint16_t v = Le16(in);
      out[0] = Expand(v >> 8 & 0xF, 4), out[1] = Expand(v >> 4 & 0xF, 4);
      out[2] = Expand(v & 0xF, 4), out[3] = Expand(v >> 12, 4);
      break;
    }
    default:
      break;
  }
}

void EncodePixel(TFshPixelFormat format, const uint8_t* in, uint8_t* out) {
  switch (format) {
    case TFshPixelFormat::Argb8888:
      out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3];
      break;
    case TFshPixelFormat::Rgb888:
      // Only 3 bytes are written, with no alpha, to match the 3-byte stride.
      out[0] = in[2], out[1] = in[1], out[2] = in[0];
      break;
    case TFshPixelFormat::Rgb565:
      PutLe16(out, Reduce(in[0], 5) << 11 | Reduce(in[1], 6) << 5 | Reduce(in[2], 5));
      break;
    case TFshPixelFormat::Argb1555:
      // Alpha keeps a single bit: 128 and above become opaque.
      PutLe16(out, (in[3] >= 128 ? 1u : 0u) << 15 | Reduce(in[0], 5) << 10 | Reduce(in[1], 5) << 5 |
                       Reduce(in[2], 5));
      break;
    case TFshPixelFormat::Argb4444:
      PutLe16(out, Reduce(in[3], 4) << 12 | Reduce(in[0], 4) << 8 | Reduce(in[1], 4) << 4 |
                       Reduce(in[2], 4));
      break;
    default:
      break;
  }
}

TFshPixelFormat PaletteFormat(uint8_t code) {
  // Each palette code stores its entries in one of the pixel formats, and the entry sizes match
  // PaletteEntryBytes (4, 3 and 2).
  switch (code) {
    case 0x2A:
      return TFshPixelFormat::Argb8888;
    case 0x24:
      return TFshPixelFormat::Rgb888;
    case 0x2D:
      return TFshPixelFormat::Argb1555;
    default:
      throw TError("palette code not known");
  }
}

uint32_t Blocks(uint32_t extent) {
  // Partial blocks count whole, and an extent of 0 still takes one block: 5 pixels need 2 blocks,
  // and 1 pixel needs 1.
  return std::max<uint32_t>(1, (extent + 3) / 4);
}

TRgbaImage DecodeDxt(const TFormatInfo& info, std::span<const uint8_t> data, uint32_t width,
                     uint32_t height) {
  TRgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  const uint8_t* block = data.data();
  for (uint32_t by = 0; by < Blocks(height); ++by) {
    // Blocks run row by row, BlockBytes apart; DecodeLevel has already checked that data holds
    // them all.
    for (uint32_t bx = 0; bx < Blocks(width); ++bx, block += info.BlockBytes) {
      uint8_t rgba[16 * 4];
      squish::Decompress(rgba, block, info.SquishFlag);
      for (uint32_t py = 0; py < 4; ++py) {
        for (uint32_t px = 0; px < 4; ++px) {
          const uint32_t x = bx * 4 + px, y = by * 4 + py;
          // Edge blocks cover pixels past the image, and those are dropped.
          if (x >= width || y >= height) continue;
          std::copy_n(rgba + 4 * (py * 4 + px), 4, &image.Pixels[(size_t{y} * width + x) * 4]);
        }
      }
    }
  }
  return image;
}

std::vector<uint8_t> EncodeDxt(const TFormatInfo& info, const TRgbaImage& image,
                               TDxtQuality quality) {
  const int flags =
      info.SquishFlag |
      (quality == TDxtQuality::Best ? squish::kColourIterativeClusterFit : squish::kColourRangeFit);
  std::vector<uint8_t> out(LevelBytes(info.Format, image.Width, image.Height));
  uint8_t* block = out.data();
  for (uint32_t by = 0; by < Blocks(image.Height); ++by) {
    for (uint32_t bx = 0; bx < Blocks(image.Width); ++bx, block += info.BlockBytes) {
      uint8_t rgba[16 * 4] = {};
      // Bits are set only for real pixels, so squish fits its colours without the zero padding.
      int mask = 0;  // pixels inside the image
      for (uint32_t py = 0; py < 4; ++py) {
        for (uint32_t px = 0; px < 4; ++px) {
          const uint32_t x = bx * 4 + px, y = by * 4 + py;
          if (x >= image.Width || y >= image.Height) continue;
          std::copy_n(&image.Pixels[(size_t{y} * image.Width + x) * 4], 4,
                      rgba + 4 * (py * 4 + px));
          mask |= 1 << (py * 4 + px);
        }
      }
      squish::CompressMasked(rgba, mask, block, flags);
    }
  }
  return out;
}

// Index of the palette colour nearest to the pixel (squared RGBA distance).
uint8_t NearestIndex(const TPalette& palette, const uint8_t* pixel) {
  size_t best = 0;
  uint32_t bestDistance = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < palette.size() && bestDistance != 0; ++i) {
    uint32_t distance = 0;
    for (size_t c = 0; c < 4; ++c) {
      const int d = int{palette[i][c]} - int{pixel[c]};
      // Each term is at most 255 squared, so four of them stay far below the uint32_t limit.
      distance += static_cast<uint32_t>(d * d);
    }
    if (distance < bestDistance) bestDistance = distance, best = i;
  }
  return static_cast<uint8_t>(best);
}

}  // namespace

std::optional<TFshPixelFormat> PixelFormatOfCode(uint8_t code) {
  for (const TFormatInfo& info : kFormats)
    if (info.Code == code) return info.Format;
  return std::nullopt;
}

uint8_t CodeOfPixelFormat(TFshPixelFormat format) {
  return Info(format).Code;
}

std::string PixelFormatName(TFshPixelFormat format) {
  return Info(format).Name;
}

std::optional<TFshPixelFormat> PixelFormatByName(const std::string& name) {
  for (const TFormatInfo& info : kFormats)
    if (name == info.Name) return info.Format;
  return std::nullopt;
}

uint64_t LevelBytes(TFshPixelFormat format, uint32_t width, uint32_t height) {
  const TFormatInfo& info = Info(format);
  // An extent of 0 is sized as 1, so a DXT1 level of 1 x 1 still takes a full 8-byte block.
  width = std::max<uint32_t>(1, width);
  height = std::max<uint32_t>(1, height);
  if (info.BlockBytes) return uint64_t{Blocks(width)} * Blocks(height) * info.BlockBytes;
  return uint64_t{width} * height * info.BytesPerPixel;
}

uint32_t LevelExtent(uint32_t extent, unsigned level) {
  // Shifts of 32 or more are avoided because they are undefined for uint32_t; any level past the
  // extent gives 1, so 4 at level 3 is 1.
  return std::max<uint32_t>(1, level >= 32 ? 0 : extent >> level);
}

uint64_t ImageBytes(TFshPixelFormat format, uint32_t width, uint32_t height, unsigned mipmaps) {
  uint64_t total = 0;
  for (unsigned level = 0; level <= mipmaps; ++level)
    total += LevelBytes(format, LevelExtent(width, level), LevelExtent(height, level));
  return total;
}

bool IsPaletteCode(uint8_t code) {
  return PaletteEntryBytes(code) != 0;
}

size_t PaletteEntryBytes(uint8_t code) {
  switch (code) {
    case 0x2A:
      return 4;
    case 0x24:
      return 3;
    case 0x2D:
      return 2;
    default:
      return 0;
  }
}

TPalette DecodePalette(uint8_t code, std::span<const uint8_t> data, size_t count) {
  const size_t entry = PaletteEntryBytes(code);
  // A code that is not a palette code, or a count whose entries do not fit in data, throws before
  // any entry is read.
  if (entry == 0 || count > data.size() / entry) throw TError("palette cut short");
  const TFshPixelFormat format = PaletteFormat(code);
  TPalette palette(count);
  for (size_t i = 0; i < count; ++i)
    DecodePixel(format, data.data() + i * entry, palette[i].data());
  return palette;
}

std::vector<uint8_t> EncodePalette(uint8_t code, const TPalette& palette) {
  const size_t entry = PaletteEntryBytes(code);
  const TFshPixelFormat format = PaletteFormat(code);
  std::vector<uint8_t> out(palette.size() * entry);
  for (size_t i = 0; i < palette.size(); ++i)
    EncodePixel(format, palette[i].data(), out.data() + i * entry);
  return out;
}

TRgbaImage DecodeLevel(TFshPixelFormat format, std::span<const uint8_t> data, uint32_t width,
                       uint32_t height, const TPalette& palette) {
  const TFormatInfo& info = Info(format);
  if (data.size() < LevelBytes(format, width, height)) throw TError("image level cut short");
  // DecodeDxt relies on the size check above for reading whole blocks.
  if (info.BlockBytes) return DecodeDxt(info, data, width, height);
  TRgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  const size_t pixels = size_t{width} * height;
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* out = &image.Pixels[i * 4];
    if (format == TFshPixelFormat::Indexed8) {
      const uint8_t index = data[i];
      // An index beyond the palette leaves its pixel all zero.
      if (index < palette.size()) std::copy_n(palette[index].data(), 4, out);
    } else {
      DecodePixel(format, data.data() + i * info.BytesPerPixel, out);
    }
  }
  return image;
}

std::vector<uint8_t> EncodeLevel(TFshPixelFormat format, const TRgbaImage& image,
                                 TDxtQuality quality, const TPalette& palette) {
  const TFormatInfo& info = Info(format);
  if (info.BlockBytes) return EncodeDxt(info, image, quality);
  const size_t pixels = size_t{image.Width} * image.Height;
  std::vector<uint8_t> out(pixels * info.BytesPerPixel);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* in = &image.Pixels[i * 4];
    if (format == TFshPixelFormat::Indexed8)
      out[i] = NearestIndex(palette, in);
    else
      EncodePixel(format, in, out.data() + i * info.BytesPerPixel);
  }
  return out;
}

}  // namespace kelofs
