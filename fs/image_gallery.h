// The pictures of FSH files for a page that shows them: per image a PNG
// file of its full size and a small one to show in a list, written into a
// folder under names made of safe characters alone.
//
// Pictures are decoded and encoded on all threads and written in the
// sources' order, so files and messages are the same for any number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/image_folder.h"

namespace kelofs {

// Thumbnails are halved (box filter, mipmaps.h) until they fit this square.
inline constexpr uint32_t kThumbnailExtent = 96;

// One image of an FSH file: its PNG files (paths relative to the page's
// folder, "/"-separated), or empty paths and why there are none.
struct TGalleryPicture {
  std::string Label;  // "000 kit0: DXT1 256 x 256"
  std::string Full;
  std::string Thumb;  // Full itself when the picture fits the thumbnail
  std::string Problem;
};

struct TGallerySource {
  std::string Name;             // for messages: the entry's name
  std::string Stem;             // starts the PNG files' names: [A-Za-z0-9_-] only
  std::vector<uint8_t> Stored;  // the file as stored, RefPack-compressed or not
};

struct TGalleryFile {
  std::string Problem;                    // not shown at all (not an FSH file, corrupt data)
  std::vector<TGalleryPicture> Pictures;  // palettes left out
};

// Writes the pictures of every source into pageDir (absolute, ending in a
// separator) + subFolder + separator, creating it; the paths returned
// start with subFolder + "/". A source that is no FSH file or whose
// compressed data is corrupt, and every image that cannot be shown (a
// format not known, cut short, no palette), is warned about; such images
// count in Skipped, sources read as FSH files in Files and PNG pictures
// in Pictures. Files that cannot be written throw.
std::vector<TGalleryFile> WriteGallery(const std::vector<TGallerySource>& sources,
                                       const std::string& pageDir, const std::string& subFolder,
                                       const TImageOptions& options, const TImageReport& report,
                                       TImageCounts& counts);

}  // namespace kelofs
