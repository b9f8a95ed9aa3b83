// Image folders: the pictures of FSH files as PNG files to edit, and the FSH
// file made again from such a folder.
//
// One folder per FSH file holds
//   source.fsh     the file exactly as it was stored (RefPack-compressed or
//                  not): what import keeps of everything but edited pixels
//   manifest.txt   per image its tag, format, size, mipmaps, the blocks
//                  chained after it, and the checksum of its PNG file
//                  (codec/image_manifest.h)
//   NNN_TAG.png    one 8-bit RGBA picture per image that could be read
//
// Export and import work on separate images with all threads and write in
// the images' order, so files and messages are the same for any number.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/fsh_pixels.h"
#include "codec/refpack.h"
#include "progress/eventer.h"

namespace kelofs {

inline constexpr char kImageSourceName[] = "source.fsh";
inline constexpr char kImageManifestName[] = "manifest.txt";

struct TImageOptions {
  size_t Threads = 0;  // 0: one per core
  TDxtQuality Quality = TDxtQuality::Best;
  TCompression Compression = TCompression::Greedy;
};

// Messages of the work: warnings are counted by the caller, fatal ones end
// the mode.
using TImageReport = std::function<void(TLevel level, const std::string& text)>;

struct TImageSource {
  std::string Name;      // the folder's name, as the file is named
  std::string FileName;  // where the stored file is read from
};

struct TImageCounts {
  size_t Files = 0;     // FSH files exported, or 1 after a pack
  size_t Pictures = 0;  // PNG files written, or images packed
  size_t Skipped = 0;   // images not exported (each warned about)
  size_t Edited = 0;    // pack: images encoded again from their PNG
};

// Exports every source into outDir (absolute, ending in a separator) +
// Name + separator, creating the folders. A source that is no FSH file, or
// whose compressed data is corrupt, is a warning and is skipped; so is
// every image that cannot be read (a format not known, cut short, no
// palette). Other failures (a folder or file that cannot be written) throw.
TImageCounts ExportImageFolders(const std::vector<TImageSource>& sources, const std::string& outDir,
                                const TImageOptions& options, const TImageReport& report);

// Makes the FSH file of folder (absolute, ending in a separator) again and
// writes it to target, creating its folder. An image whose PNG file has its
// manifest checksum keeps its stored bytes; one that differs is encoded from
// the PNG (fsh_image_edit.h). Nothing edited: target gets source.fsh's
// bytes exactly; otherwise the new content, RefPack-compressed with
// options.Compression when the source was stored so. Every image that
// cannot be packed is reported at lvFatal, and then nothing is written and
// TError "FOLDER was not packed: N images could not be encoded" is thrown;
// a manifest or source that cannot be read throws TError.
TImageCounts PackImageFolder(const std::string& folder, const std::string& target,
                             const TImageOptions& options, const TImageReport& report);

}  // namespace kelofs
