/*
 * Checks that ManifestText writes the expected lines for a two-image FSH fixture: a DXT1 image
 * with a hash attachment, and one with the code 0x79. It then checks that ParseManifest reads back
 * the source, the stored form and each image's fields. A second test feeds malformed manifests and
 * expects each one's exact error message, with the line number where there is one.
 */
#include "codec/image_manifest.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/unit/fsh_fixtures.h"

namespace kelofs {
namespace {

using test::PictureBlock;

TEST(ImageManifest, ListsEveryImageAndReadsBackWhatPackingNeeds) {
  // The first tag holds a blank and a quote, so it shows both escaping ("k\x20t\x22") and
  // file-name replacement ("000_k_t_.png").
  const test::Bytes fsh = test::FshFile({
      {"k t\"", {PictureBlock(0x60, 8, 4, test::Bytes(24), 1), test::HashBlock("name, 0xabc")}},
      {"odd0", {PictureBlock(0x79, 8, 8, test::Bytes(32))}},
  });
  const TFshLayout layout = ReadFshLayout(fsh);
  // The second image gets no checksum, so its line must carry "skipped" with the layout's reason
  // instead of a PNG name.
  const std::string text = ManifestText("source.fsh", true, layout, {0x1234abcdu, std::nullopt});
  EXPECT_NE(text.find("image 0 tag \"k\\x20t\\x22\" format DXT1 code 0x60 size 8x4 mipmaps 1 png "
                      "000_k_t_.png crc32 1234abcd\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  attachment 0x6F hash at "), std::string::npos);
  EXPECT_NE(text.find("text \"name, 0xabc\""), std::string::npos);
  EXPECT_NE(text.find("skipped \"its format code 0x79 is not known\""), std::string::npos);

  const TImageManifest manifest = ParseManifest(text);
  EXPECT_EQ(manifest.Source, "source.fsh");
  EXPECT_TRUE(manifest.Compressed);
  ASSERT_EQ(manifest.Images.size(), 2u);
  EXPECT_EQ(manifest.Images[0].Format, "DXT1");
  EXPECT_EQ(manifest.Images[0].Code, 0x60);
  EXPECT_EQ(manifest.Images[0].Width, 8u);
  EXPECT_EQ(manifest.Images[0].Height, 4u);
  EXPECT_EQ(manifest.Images[0].Mipmaps, 1u);
  EXPECT_EQ(manifest.Images[0].Png, "000_k_t_.png");
  EXPECT_EQ(manifest.Images[0].Crc, 0x1234abcdu);
  // No png field was written for the skipped image, so Png stays empty after parsing.
  EXPECT_TRUE(manifest.Images[1].Png.empty());
}

TEST(ImageManifest, LinesItCannotReadAreNamed) {
  const std::string head = std::string(kImageManifestMagic) + "\nsource source.fsh stored plain\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no magic\n", "not an image folder manifest"},
      {head + "image x tag a format 8888 code 0x7D size 1x1 mipmaps 0\n",
       "manifest line 3: \"x\" is not a number"},
      {head + "image 0 tag a format 8888 code 0x7D size 11 mipmaps 0\n",
       "manifest line 3: the size is not WIDTHxHEIGHT"},
      {head + "image 0 tag \"a format\n", "manifest line 3: a quote is not closed"},
      {head + "picture 0\n", "manifest line 3: expected an image, attachment or source line"},
      {std::string(kImageManifestMagic) + "\n", "the manifest names no source file"},
  };
  for (const auto& [text, message] : cases) {
    try {
      ParseManifest(text);
      // Reached only when ParseManifest returns instead of throwing.
      ADD_FAILURE() << text;
    } catch (const TError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

}  // namespace
}  // namespace kelofs
