/*
 * Exports FSH sources into one folder each (the stored file, one PNG per readable image and a
 * manifest with checksums) and packs such a folder back into one FSH file. Export loads sources
 * into batches of about kBatchBytes, encodes pictures on a worker pool, writes each PNG in the
 * job's Finish callback, then reports image by image and writes the manifest. Packing checks the
 * manifest against the source's layout, re-encodes only PNGs whose checksum changed, applies their
 * patches in image order and writes the result, compressed again when the manifest says so.
 */
#include "fs/image_folder.h"

#include <exception>
#include <optional>

#include "base/error.h"
#include "base/worker_pool.h"
#include "codec/fsh_image_edit.h"
#include "codec/fsh_layout.h"
#include "codec/image_manifest.h"
#include "codec/png_file.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stream.h"
#include "script/paths.h"

namespace kelofs {

namespace {

// Sources are exported in batches of about this many decoded bytes, so a
// pattern that takes a whole game holds only a batch in memory.
constexpr uint64_t kBatchBytes = uint64_t{64} << 20;

std::vector<uint8_t> ReadWholeFile(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::OpenRead, TShareMode::DenyNone);
  return ReadRemainder(file);
}

void WriteWholeFile(const std::string& fileName, std::span<const uint8_t> bytes) {
  // An existing file's read-only flag is cleared so Create can overwrite it.
  if (FileExists(fileName)) ClearReadOnly(fileName);
  TFileStream file(fileName, TFileMode::Create, TShareMode::DenyWrite);
  file.Write(bytes);
}

bool IsRefPack(std::span<const uint8_t> bytes) {
  // A buffer counts as compressed when its first two bytes are 0x10 and 0xFB; shorter buffers
  // never do.
  return bytes.size() >= 2 && bytes[0] == 0x10 && bytes[1] == 0xFB;
}

std::string ImageName(const TFshImageInfo& image) {
  return "image " + std::to_string(image.Index) + " (" +
         EscapedText(std::string_view(image.Tag.data(), image.Tag.size())) + ")";
}

// One FSH file of a batch: its bytes decoded, its layout, and per image the
// checksum of the PNG file written.
struct TExportFile {
  const TImageSource* Source = nullptr;
  std::string Folder;
  bool Compressed = false;
  // Stored holds the bytes as read; Fsh holds them decompressed, or a copy when they were not
  // compressed.
  std::vector<uint8_t> Stored;
  std::vector<uint8_t> Fsh;
  TFshLayout Layout;
  // Indexed by image index; an entry stays empty for an image that was not written, and all of
  // them go into the manifest.
  std::vector<std::optional<uint32_t>> Crcs;
};

struct TExportJob {
  // Points into the batch vector, which must not reallocate while the jobs exist.
  TExportFile* File = nullptr;
  size_t Image = 0;
  std::vector<uint8_t> Png;
  std::string Error;
};

// Reads and parses one source; false after a warning when it is skipped.
bool LoadExport(const TImageSource& source, const std::string& outDir, TExportFile& file,
                const TImageReport& report) {
  file.Source = &source;
  file.Folder = outDir + source.Name + kPathDelimiter;
  try {
    file.Stored = ReadWholeFile(source.FileName);
    file.Compressed = IsRefPack(file.Stored);
    file.Fsh = file.Compressed ? DecompressBuffer(file.Stored) : file.Stored;
    file.Layout = ReadFshLayout(file.Fsh);
  } catch (const TError& error) {
    report(lvWarning, source.Name + ": no pictures exported: " + error.what());
    return false;
  }
  file.Crcs.assign(file.Layout.Images.size(), std::nullopt);
  // The folder and the copy of the stored bytes are written only after the source has parsed.
  ForceDirectories(file.Folder);
  WriteWholeFile(file.Folder + kImageSourceName, file.Stored);
  return true;
}

void ExportBatch(std::vector<TExportFile>& files, const TImageOptions& options,
                 const TImageReport& report, TImageCounts& counts) {
  std::vector<TExportJob> jobs;
  // Jobs cover only Readable images, in file order and then image order; the report loop below
  // pairs them with images through next in this same order.
  for (TExportFile& file : files)
    for (const TFshImageInfo& image : file.Layout.Images)
      if (image.State == TFshImageState::Readable) jobs.push_back({&file, image.Index, {}, {}});
  TOrderedWork work;
  work.Count = jobs.size();
  // Each call fills only its own job, catching TError into job.Error.
  work.Work = [&](size_t j, size_t) {
    TExportJob& job = jobs[j];
    try {
      job.Png = EncodePng(ReadFshPicture(job.File->Fsh, job.File->Layout.Images[job.Image]));
    } catch (const TError& error) {
      job.Error = error.what();
    }
  };
  work.Finish = [&](size_t j) {
    TExportJob& job = jobs[j];
    const TFshImageInfo& image = job.File->Layout.Images[job.Image];
    // A failed job writes nothing and leaves its checksum empty.
    if (!job.Error.empty()) return;
    WriteWholeFile(job.File->Folder + PictureFileName(image), job.Png);
    job.File->Crcs[job.Image] = Crc32(job.Png);
    // The PNG is freed once written, so a batch does not keep every encoded picture.
    job.Png = {};
  };
  TWorkerPool(options.Threads).RunOrdered(work);

  size_t next = 0;
  for (TExportFile& file : files) {
    for (const TFshImageInfo& image : file.Layout.Images) {
      // Palette images are neither counted nor reported.
      if (image.State == TFshImageState::Palette) continue;
      std::string why = image.Problem;
      if (image.State == TFshImageState::Readable) {
        const TExportJob& job = jobs[next++];
        if (job.Error.empty()) {
          ++counts.Pictures;
          // A readable image with a Problem is still exported and counted, with a warning.
          if (!image.Problem.empty())
            report(lvWarning, file.Source->Name + ": " + ImageName(image) + ": " + why +
                                  "; its PNG shows the image itself");
          continue;
        }
        why = job.Error;
      }
      // Non-readable images and failed encodings are skipped, with the image's problem or the
      // encoding error as the reason.
      ++counts.Skipped;
      report(lvWarning, file.Source->Name + ": " + ImageName(image) + " not exported: " + why);
    }
    // The manifest is written even when some images were skipped.
    const std::string manifest =
        ManifestText(kImageSourceName, file.Compressed, file.Layout, file.Crcs);
    WriteWholeFile(file.Folder + kImageManifestName,
                   std::span(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size()));
    report(lvNote, "Exported " + file.Source->Name + " to " + file.Folder);
    ++counts.Files;
  }
}

struct TPackJob {
  size_t Image = 0;
  std::string Png;
  std::vector<uint8_t> PngBytes;
  std::vector<TFshPatch> Patches;
  std::string Error;
};

// The manifest's image that a readable image of the source must have, or
// nullptr when the manifest lists no picture for it.
const TManifestImage* Matching(const TImageManifest& manifest, const TFshImageInfo& image) {
  for (const TManifestImage& entry : manifest.Images)
    if (entry.Index == image.Index && !entry.Png.empty()) return &entry;
  return nullptr;
}

// The manifest must describe the source's image, and name its picture as
// export names it (so no name in it reaches outside the folder).
void CheckMatch(const TManifestImage& entry, const TFshImageInfo& image) {
  // Any difference rejects the whole pack; requiring the name PictureFileName gives keeps manifest
  // text out of the file paths read.
  if (image.State != TFshImageState::Readable || !image.Format ||
      PixelFormatName(*image.Format) != entry.Format || image.Width != entry.Width ||
      image.Height != entry.Height || image.Mipmaps != entry.Mipmaps ||
      entry.Png != PictureFileName(image))
    throw TError("the manifest's image " + std::to_string(entry.Index) + " is not " +
                 kImageSourceName + "'s: export the file again");
}

}  // namespace

TImageCounts ExportImageFolders(const std::vector<TImageSource>& sources, const std::string& outDir,
                                const TImageOptions& options, const TImageReport& report) {
  TImageCounts counts;
  size_t at = 0;
  while (at < sources.size()) {
    std::vector<TExportFile> batch;
    batch.reserve(sources.size() - at);  // jobs point into it
    uint64_t bytes = 0;
    // The cap is checked before each load, so a batch can exceed it by one source: with 60 MiB
    // loaded, an uncompressed 10 MiB source adds 20 MiB (Fsh and Stored both count), giving 80
    // MiB.
    while (at < sources.size() && bytes < kBatchBytes) {
      TExportFile file;
      if (LoadExport(sources[at], outDir, file, report)) {
        bytes += file.Fsh.size() + file.Stored.size();
        batch.push_back(std::move(file));
      }
      // A skipped source adds no bytes, but at still moves past it.
      ++at;
    }
    ExportBatch(batch, options, report, counts);
  }
  return counts;
}

TImageCounts PackImageFolder(const std::string& folder, const std::string& target,
                             const TImageOptions& options, const TImageReport& report) {
  const std::vector<uint8_t> manifestBytes = ReadWholeFile(folder + kImageManifestName);
  const TImageManifest manifest =
      ParseManifest(std::string(manifestBytes.begin(), manifestBytes.end()));
  if (manifest.Source != kImageSourceName)
    throw TError("the manifest names the source " + manifest.Source + ", not " + kImageSourceName);
  const std::vector<uint8_t> stored = ReadWholeFile(folder + kImageSourceName);
  std::vector<uint8_t> fsh = IsRefPack(stored) ? DecompressBuffer(stored) : stored;
  const TFshLayout layout = ReadFshLayout(fsh);

  std::vector<TPackJob> jobs;
  for (const TFshImageInfo& image : layout.Images) {
    const TManifestImage* entry = Matching(manifest, image);
    if (!entry) continue;
    CheckMatch(*entry, image);
    TPackJob job;
    job.Image = image.Index;
    job.Png = entry->Png;
    job.PngBytes = ReadWholeFile(folder + entry->Png);
    // A matching checksum keeps the stored encoding of that image even when options.Quality
    // differs.
    if (Crc32(job.PngBytes) == entry->Crc) continue;  // unchanged: stored bytes stay
    jobs.push_back(std::move(job));
  }

  TOrderedWork work;
  work.Count = jobs.size();
  work.Work = [&](size_t j, size_t) {
    TPackJob& job = jobs[j];
    const TFshImageInfo& image = layout.Images[job.Image];
    try {
      const TPngExtent extent = ReadPngExtent(job.PngBytes);
      // The size is checked before the PNG is decoded.
      if (extent.Width != image.Width || extent.Height != image.Height)
        throw TError("the picture is " + std::to_string(extent.Width) + " x " +
                     std::to_string(extent.Height) + " pixels; the image is " +
                     std::to_string(image.Width) + " x " + std::to_string(image.Height) +
                     ": give it the image's size");
      job.Patches = EncodeFshPicture(fsh, image, DecodePng(job.PngBytes), options.Quality);
    } catch (const TError& error) {
      job.Error = error.what();
    }
    // The PNG bytes are freed on success and on failure alike.
    job.PngBytes = {};
  };
  size_t failed = 0;
  // Every failure is reported as fatal first; the throw below then leaves the target unwritten.
  work.Finish = [&](size_t j) {
    TPackJob& job = jobs[j];
    const TFshImageInfo& image = layout.Images[job.Image];
    if (!job.Error.empty()) {
      ++failed;
      report(lvFatal, folder + job.Png + ": " + ImageName(image) + ": " + job.Error);
      return;
    }
    report(lvNote, "Encoding " + job.Png + " as " + PixelFormatName(*image.Format) + " with " +
                       std::to_string(image.MipmapsPresent) + " mipmaps");
  };
  TWorkerPool(options.Threads).RunOrdered(work);
  if (failed)
    throw TError(folder + " was not packed: " + std::to_string(failed) +
                 (failed == 1 ? " image" : " images") + " could not be encoded");

  // Patches are applied in image order on this thread: blocks that entries
  // share change as the last image writing them says.
  for (const TPackJob& job : jobs)
    ApplyFshPatches(fsh, job.Patches);
  std::vector<uint8_t> result;
  // With no edited image the stored bytes are written unchanged, keeping their original
  // compression.
  if (jobs.empty())
    result = stored;
  else
    result = manifest.Compressed ? CompressBuffer(fsh, options.Compression) : std::move(fsh);
  const std::string directory = ExtractFilePath(target);
  // Missing directories of the target are created first; a bare file name needs none.
  if (!directory.empty() && !DirectoryExists(directory)) ForceDirectories(directory);
  WriteWholeFile(target, result);

  TImageCounts counts;
  counts.Files = 1;
  // Pictures counts manifest entries that name a PNG; Edited counts only the images that were
  // re-encoded.
  for (const TManifestImage& entry : manifest.Images)
    counts.Pictures += entry.Png.empty() ? 0 : 1;
  counts.Edited = jobs.size();
  return counts;
}

}  // namespace kelofs
