/*
 * Checks ReadFshLayout on containers that the shared fixtures build. A sound sample with four
 * entries covers a mipmapped picture with a hash record and a name, an indexed picture with its
 * palette, an unknown code and an entry that is itself a palette. Cut or damaged containers must
 * each give the expected state and problem text. Every prefix of the sample must either parse or
 * fail with the one permitted error.
 */
#include "codec/fsh_layout.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "tests/unit/fsh_fixtures.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::FshFile;
using test::HashBlock;
using test::PictureBlock;

// 4 x 4 pixels of 32 bits with two mipmaps (2 x 2, 1 x 1): 84 bytes.
Bytes Pixels8888WithMipmaps() {
  // The byte count is the three levels of 4 x 4 pixels at 4 bytes each: 64, 16 and 4.
  return test::RandomBytes(64 + 16 + 4, 3);
}

Bytes Sample() {
  return FshFile({
      {"kit0",
       {PictureBlock(0x7D, 4, 4, Pixels8888WithMipmaps(), 2),
        HashBlock("kit, 0x12345678"),
        {0x70, {'k', 'i', 't', 0}}}},
      {"ind0",
       {PictureBlock(0x7B, 2, 2, {0, 1, 1, 0}), PictureBlock(0x2A, 2, 1, test::RandomBytes(8, 4))}},
      {"odd0", {PictureBlock(0x79, 8, 8, Bytes(32))}},
      {"!pal", {PictureBlock(0x2A, 2, 1, test::RandomBytes(8, 5))}},
  });
}

TEST(FshLayout, ListsImagesWithFormatsMipmapsAndTheirAttachments) {
  const TFshLayout layout = ReadFshLayout(Sample());
  ASSERT_EQ(layout.Images.size(), 4u);
  const TFshImageInfo& kit = layout.Images[0];
  EXPECT_EQ(kit.State, TFshImageState::Readable);
  EXPECT_EQ(std::string(kit.Tag.data(), 4), "kit0");
  EXPECT_EQ(kit.Format, TFshPixelFormat::Argb8888);
  EXPECT_EQ(kit.Width, 4u);
  EXPECT_EQ(kit.Mipmaps, 2u);
  EXPECT_EQ(kit.MipmapsPresent, 2u);
  EXPECT_EQ(kit.DataOffset, kit.Offset + 16);
  ASSERT_EQ(kit.Attachments.size(), 2u);
  EXPECT_EQ(kit.Attachments[0].Kind, TFshBlockKind::HashRecord);
  EXPECT_EQ(kit.Attachments[0].Text, "kit, 0x12345678");
  EXPECT_EQ(kit.Attachments[1].Kind, TFshBlockKind::Name);
  EXPECT_EQ(kit.Attachments[1].Text, "kit");

  const TFshImageInfo& indexed = layout.Images[1];
  EXPECT_EQ(indexed.State, TFshImageState::Readable);
  ASSERT_TRUE(indexed.PaletteAttachment);
  EXPECT_EQ(indexed.Attachments[*indexed.PaletteAttachment].Colours, 2u);
  EXPECT_EQ(layout.Images[2].State, TFshImageState::Unknown);
  EXPECT_EQ(layout.Images[2].Problem, "its format code 0x79 is not known");
  EXPECT_EQ(layout.Images[3].State, TFshImageState::Palette);
}

TEST(FshLayout, DamageIsNamedAndWhatCanBeReadStaysReadable) {
  struct TCase {
    const char* Name;
    Bytes Fsh;
    TFshImageState State;
    std::string Problem;
  };
  Bytes cutInMipmaps = FshFile({{"kit0", {PictureBlock(0x7D, 4, 4, Pixels8888WithMipmaps(), 2)}}});
  // The block padding (12 bytes), the 1 x 1 level and part of the 2 x 2.
  cutInMipmaps.resize(cutInMipmaps.size() - 24);
  Bytes cutInImage = cutInMipmaps;
  // The image block starts at byte 32, so this keeps its 16-byte header and 40 of the 64 bytes of
  // level 0, and the check fails at level 0.
  cutInImage.resize(32 + 16 + 40);
  Bytes pastTheEnd = FshFile({{"kit0", {PictureBlock(0x7D, 1, 1, Bytes(4)), HashBlock("0x1")}}});
  // The changed distance reaches past the container's end, so ReadAttachments marks the entry
  // before reading the hash record.
  pastTheEnd[32 + 1] = 0x40;  // the image block's distance to its hash record: 64 KiB
  const std::vector<TCase> cases = {
      {"cut in mipmaps", cutInMipmaps, TFshImageState::Readable, "mipmaps 1 to 2 are cut short"},
      {"cut in image", cutInImage, TFshImageState::Damaged, "its pixels are cut short"},
      {"attachment past the end", pastTheEnd, TFshImageState::Damaged,
       "a block after the image lies past the end of the file"},
      {"no palette", FshFile({{"ind0", {PictureBlock(0x7B, 1, 1, Bytes(1))}}}),
       TFshImageState::Damaged, "it has no palette"},
      {"palette of an unknown code",
       FshFile(
           {{"ind0", {PictureBlock(0x7B, 1, 1, Bytes(1)), PictureBlock(0x29, 1, 1, Bytes(2))}}}),
       TFshImageState::Damaged, "its palette has the code 0x29, which is not known"},
  };
  for (const TCase& c : cases) {
    const TFshLayout layout = ReadFshLayout(c.Fsh);
    ASSERT_EQ(layout.Images.size(), 1u) << c.Name;
    EXPECT_EQ(layout.Images[0].State, c.State) << c.Name;
    EXPECT_EQ(layout.Images[0].Problem, c.Problem) << c.Name;
  }
}

// Once the directory is whole, a prefix parses with all four entries, because damage further on
// becomes state and problem text; before that, only TError with "Not a FSH file" may escape.
TEST(FshLayout, EveryPrefixOfAContainerIsReadOrRefusedWithoutFault) {
  const Bytes fsh = Sample();
  for (size_t n = 0; n <= fsh.size(); ++n) {
    const Bytes prefix(fsh.begin(), fsh.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      const TFshLayout layout = ReadFshLayout(prefix);
      EXPECT_EQ(layout.Images.size(), 4u);
    } catch (const TError& error) {
      EXPECT_STREQ(error.what(), "Not a FSH file") << n;
    }
  }
}

}  // namespace
}  // namespace kelofs
