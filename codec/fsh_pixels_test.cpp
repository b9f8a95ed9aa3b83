/*
 * Checks the FSH pixel codec against hand-written byte strings and generated pictures. A
 * parameterised table decodes one small level per pixel format, compares the first two RGBA
 * pixels, then re-encodes the decoded image and checks the result. The uncompressed rows must give
 * back their exact bytes. The DXT rows must give back the same pixels. Other tests cover format
 * codes and names, level and mipmap byte counts, palette round trips, refusal of short input, DXT
 * quality measured as PSNR on a generated photograph-like picture, and nearest-colour indexing.
 */
#include "codec/fsh_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/error.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::FromHex;

// A DXT colour block: red (0xF800) and blue (0x001F), pixel 0 takes the
// second colour, the others the first.
constexpr char kRedBlueBlock[] = "00 F8 1F 00 01 00 00 00";

// One row of the table: a level's format and size, its stored bytes as hex text for FromHex, and
// the RGBA that its first two pixels must decode to.
struct TFormatCase {
  TFshPixelFormat Format;
  uint32_t Width;
  uint32_t Height;
  std::string Stored;
  Bytes Rgba;  // of the first two pixels
};

// Two colours whose channels all differ, so a swapped index or channel order shows up in the
// Indexed8 row; the other formats are given it and ignore it.
const TPalette kPalette = {{1, 2, 3, 4}, {5, 6, 7, 8}};

class PixelFormats : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(PixelFormats, DecodeGivesKnownPixelsAndEncodeGivesThemBack) {
  const TFormatCase& c = GetParam();
  const Bytes stored = FromHex(c.Stored);
  // Guards the table itself: a hex string of the wrong length for its size would make the rest of
  // the test meaningless.
  ASSERT_EQ(LevelBytes(c.Format, c.Width, c.Height), stored.size());
  const TRgbaImage image = DecodeLevel(c.Format, stored, c.Width, c.Height, kPalette);
  ASSERT_EQ(image.Pixels.size(), size_t{c.Width} * c.Height * 4);
  EXPECT_EQ(Bytes(image.Pixels.begin(), image.Pixels.begin() + 8), c.Rgba);
  const Bytes again = EncodeLevel(c.Format, image, TDxtQuality::Best, kPalette);
  // Only the DXT rows are 4 wide; every other row is 2 x 1.
  if (c.Width >= 4) {
    // DXT: another block may encode the same pixels.
    EXPECT_EQ(DecodeLevel(c.Format, again, c.Width, c.Height, kPalette).Pixels, image.Pixels);
  } else {
    // An uncompressed pixel has one stored form, so encoding the decoded pixels must reproduce the
    // input bytes exactly.
    EXPECT_EQ(again, stored);
  }
}

// Worked rows: 8888 bytes 10 20 30 40 are B, G, R, A, so the pixel is 30 20 10 40. In the 4444
// row, word 0x1234 splits into A1 R2 G3 B4, and each nibble times 17 gives 34, 51, 68, 17. In the
// Indexed8 row, indices 1 and 0 pick the palette's second and first colours.
INSTANTIATE_TEST_SUITE_P(
    Table, PixelFormats,
    ::testing::Values(
        TFormatCase{TFshPixelFormat::Argb8888,
                    2,
                    1,
                    "10 20 30 40 50 60 70 80",
                    {0x30, 0x20, 0x10, 0x40, 0x70, 0x60, 0x50, 0x80}},
        TFormatCase{TFshPixelFormat::Rgb888,
                    2,
                    1,
                    "10 20 30 40 50 60",
                    {0x30, 0x20, 0x10, 255, 0x60, 0x50, 0x40, 255}},
        TFormatCase{TFshPixelFormat::Rgb565, 2, 1, "00 F8 E0 07", {255, 0, 0, 255, 0, 255, 0, 255}},
        TFormatCase{TFshPixelFormat::Argb1555, 2, 1, "00 FC 1F 00", {255, 0, 0, 255, 0, 0, 255, 0}},
        TFormatCase{
            TFshPixelFormat::Argb4444, 2, 1, "F0 F0 34 12", {0, 255, 0, 255, 34, 51, 68, 17}},
        TFormatCase{TFshPixelFormat::Indexed8, 2, 1, "01 00", {5, 6, 7, 8, 1, 2, 3, 4}},
        TFormatCase{TFshPixelFormat::Dxt1, 4, 4, kRedBlueBlock, {0, 0, 255, 255, 255, 0, 0, 255}},
        // Explicit alpha: pixel 0 15 (255), the others 0.
        TFormatCase{TFshPixelFormat::Dxt3,
                    4,
                    4,
                    std::string("0F 00 00 00 00 00 00 00 ") + kRedBlueBlock,
                    {0, 0, 255, 255, 255, 0, 0, 0}},
        // Interpolated alpha: alpha 0 is 255, alpha 1 is 0; pixel 0 takes alpha 1.
        TFormatCase{TFshPixelFormat::Dxt5,
                    4,
                    4,
                    std::string("FF 00 01 00 00 00 00 00 ") + kRedBlueBlock,
                    {0, 0, 255, 0, 255, 0, 0, 255}}));

// Checks both directions for each format: code to format to name, and name to format to code.
TEST(PixelFormats, CodesAndNamesMatchTheFormatTable) {
  const std::vector<std::pair<uint8_t, std::string>> table = {
      {0x60, "DXT1"}, {0x61, "DXT3"}, {0x62, "DXT5"}, {0x7D, "8888"},    {0x7F, "888"},
      {0x78, "565"},  {0x7E, "1555"}, {0x6D, "4444"}, {0x7B, "indexed8"}};
  for (const auto& [code, name] : table) {
    ASSERT_TRUE(PixelFormatOfCode(code)) << int{code};
    EXPECT_EQ(PixelFormatName(*PixelFormatOfCode(code)), name);
    EXPECT_EQ(CodeOfPixelFormat(*PixelFormatByName(name)), code);
  }
  // These are unknown or non-picture codes: 0x2A is a palette code, and 0xFD is the 8888 code with
  // bit 7 set.
  for (const uint8_t unknown : {0x79, 0x66, 0xFD, 0x2A, 0x6F})
    EXPECT_FALSE(PixelFormatOfCode(unknown));
}

// Worked numbers: a 1 x 1 DXT1 level still takes one whole 8-byte block. A 6 x 4 DXT5 level rounds
// up to two 16-byte blocks, which is 32 bytes. Rgb888 at 3 x 2 is 6 pixels of 3 bytes, which is 18
// bytes.
TEST(PixelFormats, LevelSizesCountWholeBlocksAndMipmapsDownToOnePixel) {
  EXPECT_EQ(LevelBytes(TFshPixelFormat::Dxt1, 1, 1), 8u);
  EXPECT_EQ(LevelBytes(TFshPixelFormat::Dxt5, 6, 4), 32u);
  EXPECT_EQ(LevelBytes(TFshPixelFormat::Rgb888, 3, 2), 18u);
  // 8 x 2 in 32 bits: 64 + 16 + 8 + 4 (8x2, 4x1, 2x1, 1x1).
  EXPECT_EQ(ImageBytes(TFshPixelFormat::Argb8888, 8, 2, 3), 92u);
}

// Pure opaque red and blue are held exactly by all three palette forms, so each must decode to the
// same colours.
TEST(PixelFormats, PalettesOfEachCodeRoundTrip) {
  for (const uint8_t code : {0x2A, 0x24, 0x2D}) {
    const TPalette palette = {{255, 0, 0, 255}, {0, 0, 255, 255}};
    const Bytes bytes = EncodePalette(code, palette);
    EXPECT_EQ(bytes.size(), 2 * PaletteEntryBytes(code));
    EXPECT_EQ(DecodePalette(code, bytes, 2), palette) << int{code};
  }
  // An 8888 palette entry is stored B, G, R, A.
  EXPECT_EQ(EncodePalette(0x2A, {{1, 2, 3, 4}}), FromHex("03 02 01 04"));
  // Three bytes cannot hold one 4-byte colour.
  EXPECT_THROW(DecodePalette(0x2A, FromHex("03 02 01"), 1), TError);
}

// Four bytes are half of one DXT1 block, and three bytes are one short of an 8888 pixel.
TEST(PixelFormats, ALevelCutShortIsRefused) {
  EXPECT_THROW(DecodeLevel(TFshPixelFormat::Dxt1, FromHex("00 F8 1F 00"), 4, 4), TError);
  EXPECT_THROW(DecodeLevel(TFshPixelFormat::Argb8888, FromHex("00 00 00"), 1, 1), TError);
}

// A photograph-like picture: smooth light over the frame, edges, grain.
TRgbaImage PhotoLike(uint32_t size, bool alphaSteps) {
  TRgbaImage image{size, size, std::vector<uint8_t>(size_t{size} * size * 4)};
  // Grain values are indexed by each channel's byte offset, so red and blue get different noise.
  const Bytes grain = test::RandomBytes(image.Pixels.size(), 7);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      uint8_t* p = &image.Pixels[(size_t{y} * size + x) * 4];
      const double u = double(x) / size, v = double(y) / size;
      // Diagonal stripes: where (x + y) % 23 is below 11, red and green rise by 30, giving hard
      // edges inside many 4x4 blocks.
      const double edge = (x + y) % 23 < 11 ? 30 : 0;
      p[0] = static_cast<uint8_t>(
          std::clamp(40 + 160 * u + edge + grain[p - image.Pixels.data()] % 9, 0.0, 255.0));
      p[1] = static_cast<uint8_t>(std::clamp(60 + 120 * v * u + edge, 0.0, 255.0));
      p[2] = static_cast<uint8_t>(
          std::clamp(200 - 150 * v + grain[p - image.Pixels.data() + 1] % 7, 0.0, 255.0));
      // (x / 4 + y) % 16 lies in 0..15, and times 17 it gives exactly the values that 4-bit alpha
      // expands to (15 gives 255). DXT3 can therefore store every alpha unchanged.
      p[3] = alphaSteps ? static_cast<uint8_t>(17 * ((x / 4 + y) % 16)) : 255;
    }
  }
  return image;
}

// Mean squared error over colour channels only. Alpha is skipped, because DXT1 here is tested on
// opaque pictures.
double Psnr(const TRgbaImage& a, const TRgbaImage& b) {
  double error = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.Pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a.Pixels[i]) - double(b.Pixels[i]);
    error += d * d;
    ++n;
  }
  // Identical images give zero error, so the ratio and the PSNR are infinite, which passes any
  // lower bound.
  return 10 * std::log10(255.0 * 255.0 / (error / n));
}

// Both libsquish fits must keep the 64 x 64 picture above the same bound.
TEST(PixelFormats, Dxt1KeepsAPhotographAbove35Decibels) {
  const TRgbaImage photo = PhotoLike(64, false);
  for (const TDxtQuality quality : {TDxtQuality::Best, TDxtQuality::Fast}) {
    const Bytes blocks = EncodeLevel(TFshPixelFormat::Dxt1, photo, quality);
    const double psnr = Psnr(photo, DecodeLevel(TFshPixelFormat::Dxt1, blocks, 64, 64));
    EXPECT_GE(psnr, 35.0) << (quality == TDxtQuality::Best ? "best" : "fast");
  }
}

// Even the fast fit must keep alpha exactly, since DXT3 stores alpha per pixel apart from the
// colour fit.
TEST(PixelFormats, Dxt3KeepsAlphaOfFourBitStepsExactly) {
  const TRgbaImage photo = PhotoLike(32, true);
  const Bytes blocks = EncodeLevel(TFshPixelFormat::Dxt3, photo, TDxtQuality::Fast);
  const TRgbaImage back = DecodeLevel(TFshPixelFormat::Dxt3, blocks, 32, 32);
  for (size_t i = 3; i < photo.Pixels.size(); i += 4)
    ASSERT_EQ(back.Pixels[i], photo.Pixels[i]) << i;
}

// Pixel (6,6,6,9) is at squared distance 3 from {5,6,7,8} and 75 from {1,2,3,4}, so it takes index
// 1. Pixel (0,1,2,3) is at squared distance 4 from {1,2,3,4}, so it takes index 0.
TEST(PixelFormats, IndexedPixelsTakeTheNearestPaletteColour) {
  const TRgbaImage image{2, 1, {6, 6, 6, 9, 0, 1, 2, 3}};
  EXPECT_EQ(EncodeLevel(TFshPixelFormat::Indexed8, image, TDxtQuality::Best, kPalette),
            FromHex("01 00"));
}

}  // namespace
}  // namespace kelofs
