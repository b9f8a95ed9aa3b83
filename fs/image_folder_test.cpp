/*
 * Tests export to image folders and packing back, through TFolders: it writes an FSH file into a
 * scratch folder, exports it to out/NAME/, may repaint PNG files there, and packs the folder to
 * packed.fsh. A table of one 4 x 4 image per pixel format checks the decoded colours and a
 * byte-exact round trip. Further tests check that an edited pixel changes only its own bytes and
 * that compressed sources stay compressed. They also check that misfit pictures and manifests are
 * refused with nothing written, that an indexed picture gets a new palette, that unknown formats
 * are skipped, and that one thread and four give the same files.
 */
#include "fs/image_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "codec/png_file.h"
#include "codec/refpack.h"
#include "tests/unit/fsh_fixtures.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::FromHex;
using test::FshFile;
using test::HashBlock;
using test::PictureBlock;
using test::ReadFileBytes;
using test::WriteFileBytes;

struct TMessage {
  TLevel Level;
  std::string Text;
};

// Scratch space plus every message the work reports, in order; Report hands out a callback that
// captures this, so the TFolders must outlive each export or pack that uses it.
struct TFolders {
  test::TScratchDir Scratch;
  std::vector<TMessage> Messages;
  TImageReport Report() {
    return [this](TLevel level, const std::string& text) { Messages.push_back({level, text}); };
  }
  // Folder paths end in "/" because ExportImageFolders and PackImageFolder take folders that end
  // in a separator.
  std::string Dir(const std::string& name) const { return Scratch.File(name) + "/"; }
  // Only warnings are counted here; tests that expect fatal messages read Messages directly.
  size_t Warnings() const {
    return static_cast<size_t>(std::count_if(
        Messages.begin(), Messages.end(), [](const TMessage& m) { return m.Level == lvWarning; }));
  }
  // Writes fsh as loose file NAME and exports it into out/.
  TImageCounts Export(const std::string& name, const Bytes& fsh, size_t threads = 1) {
    WriteFileBytes(Scratch.File(name), fsh);
    TImageOptions options;
    options.Threads = threads;
    // One source named as the loose file, so its folder becomes out/NAME/.
    return ExportImageFolders({{name, Scratch.File(name)}}, Dir("out"), options, Report());
  }
  Bytes Pack(const std::string& name, size_t threads = 1) {
    TImageOptions options;
    options.Threads = threads;
    // The counts are dropped; if packing throws, ReadFileBytes is never reached, which the refusal
    // test relies on.
    PackImageFolder(Dir("out") + name + "/", Scratch.File("packed.fsh"), options, Report());
    return ReadFileBytes(Scratch.File("packed.fsh"));
  }
  // PNG files are addressed by name inside the exported folder, e.g. out/kit.fsh/000_kit0.png.
  TRgbaImage Picture(const std::string& name, const std::string& png) {
    return DecodePng(ReadFileBytes(Dir("out") + name + "/" + png));
  }
  void Repaint(const std::string& name, const std::string& png, const TRgbaImage& picture) {
    // Rewriting the PNG makes it differ from its manifest checksum, which is what makes the pack
    // encode this image again.
    WriteFileBytes(Dir("out") + name + "/" + png, EncodePng(picture));
  }
};

// One pixel (or one DXT block) repeated over a 4 x 4 image, whose single
// mipmap (2 x 2) holds bytes that no encoder would write, so that keeping
// them shows the stored bytes were kept.
struct TFormatCase {
  const char* Name;
  uint8_t Code;
  std::string Unit;   // stored bytes of one pixel, or of the block
  Bytes Rgba;         // every pixel's colour (DXT: all but pixel 0)
  // With 16, one 8- or 16-byte block covers the whole 4 x 4 level; with 1, Unit is a single pixel
  // repeated 16 times.
  size_t UnitPixels;  // 1, or 16 for a block
};

Bytes Repeat(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i)
    out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes CaseFsh(const TFormatCase& c) {
  const Bytes unit = FromHex(c.Unit);
  // 16 / UnitPixels copies: 16 pixels, or the single DXT block that covers all of level 0.
  const Bytes level0 = Repeat(unit, 16 / c.UnitPixels);
  // The 2 x 2 mipmap: one whole block for DXT, whose block already covers 4 x 4; four units
  // otherwise.
  const Bytes mipmap = test::RandomBytes(c.UnitPixels == 16 ? unit.size() : 4 * unit.size(), 99);
  std::vector<test::TFshBlockSpec> blocks = {PictureBlock(c.Code, 4, 4, Repeat(level0, 1), 1)};
  // The mipmap bytes follow level 0 inside the same picture block's payload.
  blocks[0].Payload.insert(blocks[0].Payload.end(), mipmap.begin(), mipmap.end());
  // The indexed case needs a palette block after its image; entry 1, bytes 01 02 03 04, is what
  // index 01 points to, and it decodes to RGBA {3, 2, 1, 4}.
  if (c.Code == 0x7B)
    blocks.push_back(PictureBlock(0x2A, 2, 1, FromHex("30 20 10 FF 01 02 03 04")));
  // A hash block chained after the image, which the round trip must keep byte for byte.
  blocks.push_back(HashBlock("kit_01, 0x0badf00d"));
  return FshFile({{"kit0", blocks}});
}

class ImageFolderFormats : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(ImageFolderFormats, ExportShowsThePixelsAndAnUneditedFolderPacksBackByteForByte) {
  const TFormatCase& c = GetParam();
  TFolders f;
  const Bytes fsh = CaseFsh(c);
  const TImageCounts counts = f.Export("kit.fsh", fsh);
  EXPECT_EQ(counts.Pictures, 1u);
  EXPECT_EQ(f.Warnings(), 0u);
  const TRgbaImage picture = f.Picture("kit.fsh", "000_kit0.png");
  ASSERT_EQ(picture.Width, 4u);
  ASSERT_EQ(picture.Height, 4u);
  // The index bits 01 give pixel 0 of each DXT block a different entry, so only pixels 1 to 15
  // share the expected colour; per-pixel formats check all 16.
  for (size_t p = c.UnitPixels == 16 ? 1 : 0; p < 16; ++p)
    EXPECT_EQ(Bytes(picture.Pixels.begin() + p * 4, picture.Pixels.begin() + p * 4 + 4), c.Rgba)
        << c.Name << " pixel " << p;
  const Bytes manifest = ReadFileBytes(f.Dir("out") + "kit.fsh/manifest.txt");
  // The manifest must name the format as the table's Name does, e.g. "format DXT1".
  EXPECT_NE(std::string(manifest.begin(), manifest.end()).find(std::string("format ") + c.Name),
            std::string::npos);
  // Nothing was repainted, so pack must give back the input exactly, random mipmap and hash block
  // included.
  EXPECT_EQ(f.Pack("kit.fsh"), fsh) << c.Name;
}

// Stored values are little-endian with blue first: 8888 "10 20 30 40" is RGBA 30 20 10 40, 565
// 0x07E0 is all green, 1555 0x001F is full blue with the alpha bit clear, and 4444 0x1234 splits
// into A 1, R 2, G 3, B 4, each nibble times 17 giving 17, 34, 51, 68. The name lambda prefixes F,
// giving test names such as FDXT1 and F8888.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageFolderFormats,
    ::testing::Values(
        TFormatCase{"DXT1", 0x60, "00 F8 1F 00 01 00 00 00", {255, 0, 0, 255}, 16},
        TFormatCase{
            "DXT3", 0x61, "0F 00 00 00 00 00 00 00 00 F8 1F 00 01 00 00 00", {255, 0, 0, 0}, 16},
        TFormatCase{
            "DXT5", 0x62, "FF 00 01 00 00 00 00 00 00 F8 1F 00 01 00 00 00", {255, 0, 0, 255}, 16},
        TFormatCase{"8888", 0x7D, "10 20 30 40", {0x30, 0x20, 0x10, 0x40}, 1},
        TFormatCase{"888", 0x7F, "10 20 30", {0x30, 0x20, 0x10, 255}, 1},
        TFormatCase{"565", 0x78, "E0 07", {0, 255, 0, 255}, 1},
        TFormatCase{"1555", 0x7E, "1F 00", {0, 0, 255, 0}, 1},
        TFormatCase{"4444", 0x6D, "34 12", {34, 51, 68, 17}, 1},
        TFormatCase{"indexed8", 0x7B, "01", {3, 2, 1, 4}, 1}),
    [](const auto& param) { return "F" + std::string(param.param.Name); });

// Two 32-bit images of 4 x 4 with one mipmap each, and a hash record.
Bytes TwoKits() {
  // 80 bytes per image: 64 for 4 x 4 pixels of 4 bytes and 16 for the 2 x 2 mipmap.
  const Bytes pixels = test::RandomBytes(64 + 16, 21);
  const Bytes other = test::RandomBytes(64 + 16, 22);
  return FshFile({{"kit0", {PictureBlock(0x7D, 4, 4, pixels, 1), HashBlock("k0, 0x11111111")}},
                  {"kit1", {PictureBlock(0x7D, 4, 4, other, 1), HashBlock("k1, 0x22222222")}}});
}

TEST(ImageFolder, AnEditedPixelComesBackExactlyAndOnlyItsImageChanges) {
  TFolders f;
  const Bytes fsh = TwoKits();
  f.Export("kits.fsh", fsh);
  TRgbaImage picture = f.Picture("kits.fsh", "001_kit1.png");
  // Pixel 5 of the 4 x 4 picture is row 1, column 1, at byte 4 * 5 = 20.
  picture.Pixels[4 * 5 + 0] = 0x12, picture.Pixels[4 * 5 + 1] = 0x34;
  picture.Pixels[4 * 5 + 2] = 0x56, picture.Pixels[4 * 5 + 3] = 0x78;
  f.Repaint("kits.fsh", "001_kit1.png", picture);
  const Bytes packed = f.Pack("kits.fsh");
  ASSERT_EQ(packed.size(), fsh.size());
  // The second image's pixels start after its block header: 16 bytes in.
  const size_t second = 32 + 16 + 80 + 32 + 16;  // directory, kit0's blocks, kit1's header
  // second is 32 + 16 + 80 + 32 + 16 = 176; every byte outside kit1's pixels and mipmap, 176 to
  // 255, must be untouched, including kit0 and both hash blocks.
  for (size_t i = 0; i < fsh.size(); ++i) {
    const bool inSecondImage = i >= second && i < second + 80;
    if (!inSecondImage) {
      ASSERT_EQ(packed[i], fsh[i]) << i;
    }
  }
  // RGBA 12 34 56 78 is stored blue first, so the file holds 56 34 12 78.
  EXPECT_EQ(Bytes(packed.begin() + second + 20, packed.begin() + second + 24),
            FromHex("56 34 12 78"));
  // The other pixels of the image itself are as they were.
  EXPECT_EQ(Bytes(packed.begin() + second, packed.begin() + second + 20),
            Bytes(fsh.begin() + second, fsh.begin() + second + 20));
}

TEST(ImageFolder, ACompressedFileStaysAsStoredUneditedAndIsCompressedAgainWhenEdited) {
  TFolders f;
  const Bytes fsh = TwoKits();
  const Bytes stored = CompressBuffer(fsh);
  f.Export("kits.fsh", stored);
  // Unedited, pack returns source.fsh's stored bytes, still compressed, rather than compressing
  // again.
  EXPECT_EQ(f.Pack("kits.fsh"), stored);
  TRgbaImage picture = f.Picture("kits.fsh", "000_kit0.png");
  picture.Pixels[0] ^= 0xFF;
  f.Repaint("kits.fsh", "000_kit0.png", picture);
  const Bytes packed = f.Pack("kits.fsh");
  ASSERT_GE(packed.size(), 2u);
  // The recompressed file begins with 10 FB, the same two bytes image_gallery.cpp tests to detect
  // a compressed source.
  EXPECT_EQ(packed[0], 0x10);
  EXPECT_EQ(packed[1], 0xFB);
  const Bytes decoded = DecompressBuffer(packed);
  // The re-encoded 32-bit image keeps the file's size, but the edit shows in its content.
  ASSERT_EQ(decoded.size(), fsh.size());
  EXPECT_NE(decoded, fsh);
}

TEST(ImageFolder, PicturesThatCannotBePackedAreRefusedAndNothingIsWritten) {
  struct TCase {
    const char* Name;
    Bytes Fsh;
    TRgbaImage Picture;
    std::string Message;
  };
  const Bytes indexed = FshFile({{"ind0",
                                  {PictureBlock(0x7B, 2, 2, FromHex("00 01 01 00")),
                                   PictureBlock(0x2A, 2, 1, FromHex("00 00 00 FF FF FF FF FF"))}}});
  // Two refusals: a picture whose size differs from the image's, and a three-colour picture for an
  // indexed image whose 2 x 1 palette block holds two colours.
  const std::vector<TCase> cases = {
      {"size",
       TwoKits(),
       {8, 4, Bytes(8 * 4 * 4, 9)},
       "the picture is 8 x 4 pixels; the image is 4 x 4: give it the image's size"},
      {"colours",
       indexed,
       {2, 2, FromHex("01010101 02020202 03030303 01010101")},
       "the picture has more than 2 colours; its palette holds at most 2: reduce it to 2 colours"
       " (an indexed-colour PNG) and pack again"},
  };
  for (const TCase& c : cases) {
    TFolders f;
    f.Export("x.fsh", c.Fsh);
    // Only the first PNG is repainted: 000_ind0.png for the indexed file, 000_kit0.png for
    // TwoKits.
    f.Repaint("x.fsh", c.Fsh == indexed ? "000_ind0.png" : "000_kit0.png", c.Picture);
    EXPECT_THROW(f.Pack("x.fsh"), TError) << c.Name;
    // A refusal must leave no target file at all, not a partial one.
    EXPECT_FALSE(std::filesystem::exists(f.Scratch.File("packed.fsh"))) << c.Name;
    ASSERT_FALSE(f.Messages.empty());
    const TMessage& last = f.Messages.back();
    // Each image's fatal message comes before the throw, so the last message is one of them.
    EXPECT_EQ(last.Level, lvFatal);
    EXPECT_NE(last.Text.find(c.Message), std::string::npos) << last.Text;
  }
}

TEST(ImageFolder, AManifestThatDoesNotDescribeItsSourceIsRefused) {
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"png 000_kit0.png", "png ../kit0.png"}, {"size 4x4", "size 4x8"}, {"format 8888", "format 888"}};
  for (const auto& [from, to] : edits) {
    TFolders f;
    f.Export("kits.fsh", TwoKits());
    const std::string manifestName = f.Dir("out") + "kits.fsh/manifest.txt";
    const Bytes bytes = ReadFileBytes(manifestName);
    std::string text(bytes.begin(), bytes.end());
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), to);
    WriteFileBytes(manifestName, Bytes(text.begin(), text.end()));
    try {
      f.Pack("kits.fsh");
      // Reached only if Pack did not throw; an exception of another type escapes and fails the
      // test.
      ADD_FAILURE() << to;
    } catch (const TError& error) {
      EXPECT_EQ(std::string(error.what()),
                "the manifest's image 0 is not source.fsh's: export the file again");
    }
  }
}

TEST(ImageFolder, AnIndexedPictureOfFewColoursGetsThemAsItsPalette) {
  TFolders f;
  const Bytes fsh =
      FshFile({{"ind0",
                {PictureBlock(0x7B, 2, 2, FromHex("00 01 01 00")),
                 PictureBlock(0x2A, 3, 1, FromHex("00 00 00 FF FF FF FF FF 10 10 10 10"))}}});
  f.Export("x.fsh", fsh);
  // Two colours: pixels 0, 2 and 3 are 0A0B0C0D, pixel 1 is 01020304.
  f.Repaint("x.fsh", "000_ind0.png", {2, 2, FromHex("0A0B0C0D 01020304 0A0B0C0D 0A0B0C0D")});
  const Bytes packed = f.Pack("x.fsh");
  // Pixels at 48: indexes; the palette block's colours at 64 + 16.
  EXPECT_EQ(Bytes(packed.begin() + 48, packed.begin() + 52), FromHex("00 01 00 00"));
  // Index 0 goes to pixel 0's colour and index 1 to pixel 1's, both stored blue first; the unused
  // third entry becomes zeros.
  EXPECT_EQ(Bytes(packed.begin() + 80, packed.begin() + 92),
            FromHex("0C 0B 0A 0D 03 02 01 04 00 00 00 00"));
}

TEST(ImageFolder, AnImageOfAnUnknownFormatIsListedSkippedAndWarnedAbout) {
  TFolders f;
  const Bytes fsh = FshFile({{"odd0", {PictureBlock(0x79, 8, 8, Bytes(32))}},
                             {"kit0", {PictureBlock(0x7D, 1, 1, FromHex("01 02 03 04"))}}});
  const TImageCounts counts = f.Export("x.fsh", fsh);
  EXPECT_EQ(counts.Pictures, 1u);
  EXPECT_EQ(counts.Skipped, 1u);
  ASSERT_EQ(f.Warnings(), 1u);
  EXPECT_EQ(f.Messages[0].Text,
            "x.fsh: image 0 (odd0) not exported: its format code 0x79 is not known");
  // A skipped image gets no PNG file, so the folder has nothing of it to edit.
  EXPECT_FALSE(std::filesystem::exists(f.Dir("out") + "x.fsh/000_odd0.png"));
  // The manifest still lists the skipped image, so pack rebuilds the whole file byte for byte.
  EXPECT_EQ(f.Pack("x.fsh"), fsh);
}

TEST(ImageFolder, FilesAreTheSameForOneThreadAndFour) {
  std::vector<test::TFshEntrySpec> entries;
  for (int i = 0; i < 12; ++i) {
    std::string tag = "k0" + std::to_string(10 + i);
    // Odd entries use 0x60, which the format table names DXT1; even ones use 0x7D, named 8888.
    const uint8_t code = i % 2 ? 0x60 : 0x7D;
    // DXT1 16 x 16 is 16 blocks of 8 bytes and its 8 x 8 mipmap 4 blocks; 8888 is 4 bytes per
    // pixel over 256 and 64 pixels.
    const size_t bytes = code == 0x60 ? 8 * 16 + 8 * 4 : 4 * 16 * 16 + 4 * 8 * 8;
    entries.push_back({tag, {PictureBlock(code, 16, 16, test::RandomBytes(bytes, i), 1)}});
  }
  const Bytes fsh = FshFile(entries);
  std::vector<Bytes> packed;
  std::vector<Bytes> pngs;
  for (const size_t threads : {1, 4}) {
    TFolders f;
    f.Export("x.fsh", fsh, threads);
    // Three images are repainted, among them 001, a DXT1 image that pack must encode again.
    for (const char* png : {"000_k010.png", "001_k011.png", "011_k021.png"}) {
      TRgbaImage picture = f.Picture("x.fsh", png);
      for (size_t p = 0; p < picture.Pixels.size(); p += 3)
        picture.Pixels[p] ^= 0x5A;
      f.Repaint("x.fsh", png, picture);
    }
    // An untouched PNG, 005, compares the export side across thread counts.
    pngs.push_back(ReadFileBytes(f.Dir("out") + "x.fsh/005_k015.png"));
    packed.push_back(f.Pack("x.fsh", threads));
  }
  EXPECT_EQ(pngs[0], pngs[1]);
  EXPECT_EQ(packed[0], packed[1]);
  // The edits must reach the packed file, or equal outputs would show nothing.
  EXPECT_NE(packed[0], fsh);
}

}  // namespace
}  // namespace kelofs
