#include "codec/mipmaps.h"

#include <gtest/gtest.h>

namespace kelofs {
namespace {

TEST(Mipmaps, ColourIsAveragedInLinearLightAndAlphaAsItIs) {
  // Black and white, half transparent and opaque: linear light averages the
  // colour to about 188 in sRGB (128 would be the average of the codes).
  const TRgbaImage image{2, 2, {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0}};
  const TRgbaImage half = HalveImage(image);
  ASSERT_EQ(half.Width, 1u);
  ASSERT_EQ(half.Height, 1u);
  EXPECT_NEAR(half.Pixels[0], 188, 1);
  EXPECT_EQ(half.Pixels[0], half.Pixels[2]);
  EXPECT_EQ(half.Pixels[3], 128);
}

TEST(Mipmaps, AnEvenColourStaysAsItIsAtEveryLevel) {
  for (int v = 0; v < 256; ++v) {
    const uint8_t c = static_cast<uint8_t>(v);
    TRgbaImage image{4, 2, {}};
    for (int i = 0; i < 8; ++i)
      image.Pixels.insert(image.Pixels.end(), {c, c, c, c});
    const std::vector<TRgbaImage> levels = MakeMipmaps(image, 3);
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0].Width, 2u);
    EXPECT_EQ(levels[0].Height, 1u);
    EXPECT_EQ(levels[2].Width, 1u);
    EXPECT_EQ(levels[2].Height, 1u);
    EXPECT_EQ(levels[2].Pixels, std::vector<uint8_t>({c, c, c, c})) << v;
  }
}

TEST(Mipmaps, AnOddExtentFoldsItsLastRowIntoTheBlockBeforeIt) {
  // 3 x 1 of alpha 0, 0, 255: halved to 1 x 1, the mean of all three.
  const TRgbaImage image{3, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255}};
  const TRgbaImage half = HalveImage(image);
  EXPECT_EQ(half.Width, 1u);
  EXPECT_EQ(half.Pixels[3], 85);
}

TEST(Mipmaps, ShrinkToFitHalvesUntilBothExtentsFit) {
  struct TCase {
    uint32_t Width, Height, Max, WantWidth, WantHeight;
  };
  const TCase cases[] = {
      {8, 8, 8, 8, 8},                                      // fits: unchanged
      {9, 4, 8, 4, 2},                                      // one halving
      {32, 2, 4, 4, 1}, {1, 20, 3, 1, 2}, {5, 5, 0, 1, 1},  // at least 1
  };
  for (const TCase& c : cases) {
    TRgbaImage image{c.Width, c.Height, std::vector<uint8_t>(size_t{c.Width} * c.Height * 4, 7)};
    const TRgbaImage small = ShrinkToFit(image, c.Max);
    EXPECT_EQ(small.Width, c.WantWidth) << c.Width << "x" << c.Height;
    EXPECT_EQ(small.Height, c.WantHeight) << c.Width << "x" << c.Height;
    EXPECT_EQ(small.Pixels.size(), size_t{c.WantWidth} * c.WantHeight * 4);
  }
}

}  // namespace
}  // namespace kelofs
