/*
 * Tests exact round trips, repeatable encoding, refusal of damaged or oversized input, and the
 * CRC-32 check value.
 */
#include "codec/png_file.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

TEST(PngFile, APictureComesBackExactlyAndEncodesTheSameEveryTime) {
  const TRgbaImage image{3, 2, test::RandomBytes(3 * 2 * 4, 11)};
  const std::vector<uint8_t> png = EncodePng(image);
  EXPECT_EQ(EncodePng(image), png);
  EXPECT_EQ(ReadPngExtent(png).Width, 3u);
  const TRgbaImage back = DecodePng(png);
  EXPECT_EQ(back.Width, 3u);
  EXPECT_EQ(back.Height, 2u);
  EXPECT_EQ(back.Pixels, image.Pixels);
}

TEST(PngFile, DamagedAndOversizedPicturesAreRefused) {
  const std::vector<uint8_t> png = EncodePng({4, 4, std::vector<uint8_t>(64, 7)});
  // Five bytes are too few for a PNG header.
  EXPECT_THROW(DecodePng(test::FromHex("89 50 4E 47 00")), TError);
  std::vector<uint8_t> cut(png.begin(), png.end() - 20);
  EXPECT_THROW(DecodePng(cut), TError);
  // The 4 x 4 picture has 16 pixels, one over the limit of 15.
  EXPECT_THROW(DecodePng(png, 15), TError);
}

TEST(PngFile, Crc32IsZlibs) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32({reinterpret_cast<const uint8_t*>(text.data()), text.size()}), 0xCBF43926u);
}

}  // namespace
}  // namespace kelofs
