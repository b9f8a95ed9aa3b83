// The manifest of an image folder: a small text file beside the PNG files
// that lists, per image of the FSH file, its tag, pixel format, size,
// mipmaps and the blocks chained after it, and the checksum of the PNG file
// written for it. Import reads back what it needs: the source's name and
// form, and per image its PNG file, checksum, format and size.
//
// Lines (UTF-8, "\n"; "#" starts a comment line; fields separated by one
// blank; texts are escaped as EscapedText does, in double quotes):
//   kelofs-images 1
//   source NAME stored plain|refpack
//   image INDEX tag TAG format NAME code 0xNN size WxH mipmaps N
//         [png FILE crc32 HEX] [skipped "WHY"] [note "WHAT"]
//     attachment 0xNN KIND at OFFSET bytes N [colours N] [text "TEXT"]
// An image line has "png" exactly when a PNG was written for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/fsh_layout.h"

namespace kelofs {

inline constexpr char kImageManifestMagic[] = "kelofs-images 1";

struct TManifestImage {
  size_t Index = 0;
  std::string Tag;     // escaped
  std::string Format;  // a PixelFormatName, or "unknown" / "palette"
  uint8_t Code = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  unsigned Mipmaps = 0;
  std::string Png;  // empty: no picture written
  uint32_t Crc = 0;
};

struct TImageManifest {
  std::string Source;       // the FSH file as stored, beside the manifest
  bool Compressed = false;  // stored RefPack-compressed
  std::vector<TManifestImage> Images;
};

// The PNG file name of an image: its index (3 digits at least), "_", and its
// tag with every byte but ASCII letters, digits, "-" and "_" as "_".
std::string PictureFileName(const TFshImageInfo& image);

// The manifest's text for a layout; crcs holds per image the checksum of its
// PNG file, nullopt where none was written.
std::string ManifestText(const std::string& source, bool compressed, const TFshLayout& layout,
                         const std::vector<std::optional<uint32_t>>& crcs);

// Reads a manifest. Throws TError "manifest line N: ..." for a line it
// cannot read, and "not an image folder manifest" without the first line.
TImageManifest ParseManifest(const std::string& text);

}  // namespace kelofs
