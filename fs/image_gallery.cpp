/*
 * Turns stored FSH files into PNG pictures for a page: each source is decompressed when it starts
 * with 10 FB, then laid out, and each readable image becomes a job. A worker pool decodes and
 * encodes the jobs on any thread, while its Finish step, called in job order, writes the full PNG
 * and any thumbnail and then frees their bytes. Afterwards, messages and counts are given in the
 * sources' order by walking the jobs alongside the pictures, so they do not depend on which thread
 * finished first.
 */
#include "fs/image_gallery.h"

#include <cstdio>

#include "base/error.h"
#include "base/worker_pool.h"
#include "codec/fsh_image_edit.h"
#include "codec/fsh_layout.h"
#include "codec/image_manifest.h"
#include "codec/mipmaps.h"
#include "codec/png_file.h"
#include "codec/refpack.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/stream.h"

namespace kelofs {

namespace {

void WriteWholeFile(const std::string& fileName, std::span<const uint8_t> bytes) {
  // A read-only file of the same name is made writable first so that it can be replaced.
  if (FileExists(fileName)) ClearReadOnly(fileName);
  TFileStream file(fileName, TFileMode::Create, TShareMode::DenyWrite);
  file.Write(bytes);
}

std::string TagText(const TFshImageInfo& image) {
  return EscapedText(std::string_view(image.Tag.data(), image.Tag.size()));
}

std::string Label(const TFshImageInfo& image) {
  char index[24];
  // The index is padded to three digits; with a known format the label reads like "000 dot0: 8888
  // 1 x 1".
  std::snprintf(index, sizeof index, "%03zu ", image.Index);
  std::string label = index + TagText(image);
  if (image.Format)
    label += ": " + PixelFormatName(*image.Format) + " " + std::to_string(image.Width) + " x " +
             std::to_string(image.Height);
  return label;
}

// One source decoded and laid out.
struct TGalleryLoad {
  std::vector<uint8_t> Fsh;
  TFshLayout Layout;
};

struct TGalleryJob {
  size_t Source = 0;
  // An index, not a pointer: the source's Pictures still grows while jobs are made.
  size_t Picture = 0;  // in the source's TGalleryFile
  // Points into loads[Source].Layout.Images; loads is sized before any job exists and never grows,
  // so the pointer stays valid.
  const TFshImageInfo* Image = nullptr;
  std::vector<uint8_t> Full;
  std::vector<uint8_t> Thumb;  // empty: the full picture fits
  std::string Error;
};

}  // namespace

std::vector<TGalleryFile> WriteGallery(const std::vector<TGallerySource>& sources,
                                       const std::string& pageDir, const std::string& subFolder,
                                       const TImageOptions& options, const TImageReport& report,
                                       TImageCounts& counts) {
  const std::string folder = pageDir + subFolder + kPathDelimiter;
  ForceDirectories(folder);
  std::vector<TGalleryFile> files(sources.size());
  std::vector<TGalleryLoad> loads(sources.size());
  std::vector<TGalleryJob> jobs;
  for (size_t s = 0; s < sources.size(); ++s) {
    const TGallerySource& source = sources[s];
    TGalleryLoad& load = loads[s];
    try {
      const std::vector<uint8_t>& stored = source.Stored;
      const bool compressed = stored.size() >= 2 && stored[0] == 0x10 && stored[1] == 0xFB;
      load.Fsh = compressed ? DecompressBuffer(stored) : stored;
      // A source that fails to decompress or lay out keeps the error as its Problem, is not
      // counted in Files, and gets no pictures.
      load.Layout = ReadFshLayout(load.Fsh);
    } catch (const TError& error) {
      files[s].Problem = error.what();
      continue;
    }
    ++counts.Files;
    for (const TFshImageInfo& image : load.Layout.Images) {
      // Palettes are neither listed nor drawn.
      if (image.State == TFshImageState::Palette) continue;
      files[s].Pictures.push_back({Label(image), "", "", image.Problem});
      // Images that are not readable are listed with their Problem but get no job; the pass below
      // counts them as skipped.
      if (image.State == TFshImageState::Readable)
        jobs.push_back({s, files[s].Pictures.size() - 1, &image, {}, {}, {}});
    }
  }

  TOrderedWork work;
  work.Count = jobs.size();
  work.Work = [&](size_t j, size_t) {
    TGalleryJob& job = jobs[j];
    try {
      const TRgbaImage picture = ReadFshPicture(loads[job.Source].Fsh, *job.Image);
      job.Full = EncodePng(picture);
      // Only a picture larger than kThumbnailExtent on some side gets a thumbnail: 200 x 100 does,
      // while 1 x 1 keeps Thumb empty and shows Full.
      if (picture.Width > kThumbnailExtent || picture.Height > kThumbnailExtent)
        job.Thumb = EncodePng(ShrinkToFit(picture, kThumbnailExtent));
    } catch (const TError& error) {
      job.Error = error.what();
    }
  };
  work.Finish = [&](size_t j) {
    TGalleryJob& job = jobs[j];
    // A failed decode writes nothing; its error is reported in the pass below.
    if (!job.Error.empty()) return;
    TGalleryPicture& picture = files[job.Source].Pictures[job.Picture];
    const std::string name = sources[job.Source].Stem + "_" + PictureFileName(*job.Image);
    WriteWholeFile(folder + name, job.Full);
    picture.Full = subFolder + "/" + name;
    picture.Thumb = picture.Full;
    if (!job.Thumb.empty()) {
      // Drops the last four characters, the ".png" ending, so 4_001_wide.png becomes
      // 4_001_wide.thumb.png.
      const std::string thumb = name.substr(0, name.size() - 4) + ".thumb.png";
      WriteWholeFile(folder + thumb, job.Thumb);
      picture.Thumb = subFolder + "/" + thumb;
    }
    // Frees the encoded bytes once written, so that only jobs not yet finished still hold PNG
    // data.
    job.Full = {};
    job.Thumb = {};
  };
  TWorkerPool(options.Threads).RunOrdered(work);

  // Messages in the sources' order, after the work, as -images gives them.
  size_t next = 0;
  for (size_t s = 0; s < sources.size(); ++s) {
    if (!files[s].Problem.empty())
      report(lvWarning, sources[s].Name + ": no pictures shown: " + files[s].Problem);
    for (TGalleryPicture& picture : files[s].Pictures) {
      // Jobs were made in source order and, within a source, in picture order, so the next unused
      // job belongs to this picture exactly when it points to it.
      const bool worked = next < jobs.size() && jobs[next].Source == s &&
                          &files[s].Pictures[jobs[next].Picture] == &picture;
      if (worked) {
        const TGalleryJob& job = jobs[next++];
        if (job.Error.empty()) {
          ++counts.Pictures;
          continue;
        }
        picture.Problem = job.Error;
      }
      // Unreadable images and failed decodes both end here, each with one warning.
      ++counts.Skipped;
      report(lvWarning,
             sources[s].Name + ": image " + picture.Label + " not shown: " + picture.Problem);
    }
  }
  return files;
}

}  // namespace kelofs
