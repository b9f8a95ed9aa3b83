/*
 * Tests WriteGallery on three sources: a compressed file with a 1 x 1 and a 200 x 100 picture, a
 * file whose only image has an unknown format, and a file that is not FSH. One test checks labels,
 * paths, thumbnail sizes, problems, warnings and counts. The other checks that one thread and four
 * write the same files and warnings.
 */
#include "fs/image_gallery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "codec/png_file.h"
#include "codec/refpack.h"
#include "tests/unit/fsh_fixtures.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::FromHex;
using test::FshFile;
using test::PictureBlock;
using test::ReadFileBytes;

struct TGallery {
  test::TScratchDir Scratch;
  // Only warnings are kept; messages of other levels are dropped.
  std::vector<std::string> Warnings;
  TImageCounts Counts;

  std::vector<TGalleryFile> Write(const std::vector<TGallerySource>& sources, size_t threads) {
    TImageOptions options;
    options.Threads = threads;
    return WriteGallery(
        sources, Scratch.Path().string() + "/", "img", options,
        [this](TLevel level, const std::string& text) {
          if (level == lvWarning) Warnings.push_back(text);
        },
        Counts);
  }
  std::map<std::string, Bytes> Files() const {
    // Every file in img/ by name, so comparing two maps covers both the set of names and their
    // bytes.
    std::map<std::string, Bytes> files;
    for (const auto& e : std::filesystem::directory_iterator(Scratch.Path().string() + "/img"))
      files[e.path().filename().string()] = ReadFileBytes(e.path().string());
    return files;
  }
};

// A 1 x 1 picture and one of 200 x 100 (stored compressed), an image of a
// format not known, and a file that is no FSH file.
std::vector<TGallerySource> Sources() {
  const Bytes wide = test::RandomBytes(4 * 200 * 100, 7);
  const Bytes kits = FshFile({{"dot0", {PictureBlock(0x7D, 1, 1, FromHex("10 20 30 FF"))}},
                              {"wide", {PictureBlock(0x7D, 200, 100, wide)}}});
  const Bytes odd = FshFile({{"odd0", {PictureBlock(0x79, 8, 8, Bytes(32))}}});
  // Stems 4, 9 and 12 start the PNG names, e.g. img/4_000_dot0.png.
  return {{"kits.fsh", "4", CompressBuffer(kits)},
          {"odd.fsh", "9", odd},
          {"text.fsh", "12", Bytes{'n', 'o', 't', ' ', 'f', 's', 'h'}}};
}

TEST(ImageGallery, PicturesAtFullSizeWithThumbnailsAndWhatCannotBeShown) {
  TGallery g;
  const std::vector<TGalleryFile> files = g.Write(Sources(), 1);
  ASSERT_EQ(files.size(), 3u);

  ASSERT_EQ(files[0].Pictures.size(), 2u);
  const TGalleryPicture& dot = files[0].Pictures[0];
  EXPECT_EQ(dot.Label, "000 dot0: 8888 1 x 1");
  EXPECT_EQ(dot.Full, "img/4_000_dot0.png");
  EXPECT_EQ(dot.Thumb, dot.Full);  // fits a thumbnail already
  const TRgbaImage pixel = DecodePng(ReadFileBytes(g.Scratch.Path().string() + "/" + dot.Full));
  // Stored 10 20 30 FF comes out as RGBA 30 20 10 FF.
  EXPECT_EQ(pixel.Pixels, Bytes({0x30, 0x20, 0x10, 0xFF}));
  const TGalleryPicture& wide = files[0].Pictures[1];
  EXPECT_EQ(wide.Full, "img/4_001_wide.png");
  EXPECT_EQ(wide.Thumb, "img/4_001_wide.thumb.png");
  const TPngExtent thumb =
      ReadPngExtent(ReadFileBytes(g.Scratch.Path().string() + "/" + wide.Thumb));
  EXPECT_EQ(thumb.Width, 50u);  // halved twice to fit 96 x 96
  EXPECT_EQ(thumb.Height, 25u);

  ASSERT_EQ(files[1].Pictures.size(), 1u);
  // The unknown-format image is listed but has no files.
  EXPECT_EQ(files[1].Pictures[0].Full, "");
  EXPECT_EQ(files[1].Pictures[0].Problem, "its format code 0x79 is not known");
  EXPECT_TRUE(files[2].Pictures.empty());
  // This source is not counted in Files and contributes no pictures.
  EXPECT_EQ(files[2].Problem, "Not a FSH file");

  EXPECT_EQ(g.Warnings, (std::vector<std::string>{
                            "odd.fsh: image 000 odd0 not shown: its format code 0x79 is not known",
                            "text.fsh: no pictures shown: Not a FSH file",
                        }));
  // Files counts only the two sources read as FSH; Skipped counts only the unknown-format image.
  EXPECT_EQ(g.Counts.Files, 2u);
  EXPECT_EQ(g.Counts.Pictures, 2u);
  EXPECT_EQ(g.Counts.Skipped, 1u);
  // Three files in img/: both full pictures and the single thumbnail of wide.
  EXPECT_EQ(g.Files().size(), 3u);
}

TEST(ImageGallery, FilesAreTheSameForOneThreadAndFour) {
  TGallery one;
  TGallery four;
  one.Write(Sources(), 1);
  four.Write(Sources(), 4);
  // The maps hold names and bytes, so this compares both across thread counts.
  EXPECT_EQ(one.Files(), four.Files());
  EXPECT_EQ(one.Warnings, four.Warnings);
}

}  // namespace
}  // namespace kelofs
