// -images and -packimages on one FSH file of 1,000 pictures of 256 x 256
// (DXT1 and 32 bits, each with its 8 mipmaps): export, and packing with
// every picture edited, on one thread and on all. The yardstick is
// libsquish's own encoder: the same pictures and mipmaps encoded block by
// block on one thread (best fit, as packing uses by default); packing DXT1
// on all threads should take at most 1.2 times that divided by the threads.
// KELOFS_BENCH_IMAGES=N takes N pictures instead of 1,000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/worker_pool.h"
#include "bench/bench_support.h"
#include "codec/fsh_pixels.h"
#include "codec/mipmaps.h"
#include "codec/png_file.h"
#include "fs/image_folder.h"

namespace kelofs {
namespace {

constexpr uint32_t kExtent = 256;
constexpr unsigned kMipmaps = 8;

size_t PictureCount() {
  const char* given = std::getenv("KELOFS_BENCH_IMAGES");
  return given ? std::max<size_t>(1, std::strtoul(given, nullptr, 10)) : 1000;
}

// Photograph-like: light over the frame, stripes, grain; varied by seed.
TRgbaImage Picture(uint32_t seed) {
  TRgbaImage image{kExtent, kExtent, std::vector<uint8_t>(size_t{kExtent} * kExtent * 4)};
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < kExtent; ++y)
    for (uint32_t x = 0; x < kExtent; ++x) {
      state ^= state << 13, state ^= state >> 17, state ^= state << 5;
      uint8_t* p = &image.Pixels[(size_t{y} * kExtent + x) * 4];
      const uint32_t stripe = ((x + y + seed) / 16) % 2 ? 40 : 0;
      p[0] = static_cast<uint8_t>(std::min<uint32_t>(255, x / 2 + stripe + state % 8));
      p[1] = static_cast<uint8_t>(std::min<uint32_t>(255, y / 2 + 30 + (seed % 50)));
      p[2] = static_cast<uint8_t>(std::min<uint32_t>(255, 200 - y / 2 + stripe + (state >> 8) % 8));
      p[3] = 255;
    }
  return image;
}

std::vector<uint8_t> Levels(TFshPixelFormat format, const TRgbaImage& picture,
                            TDxtQuality quality) {
  std::vector<uint8_t> bytes = EncodeLevel(format, picture, quality);
  for (const TRgbaImage& level : MakeMipmaps(picture, kMipmaps)) {
    const std::vector<uint8_t> more = EncodeLevel(format, level, quality);
    bytes.insert(bytes.end(), more.begin(), more.end());
  }
  return bytes;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The FSH file: every picture its own entry, blocks in one run.
std::vector<uint8_t> FshOf(TFshPixelFormat format, size_t count) {
  // Sixteen pictures encoded (fast fit) and used in turn: building the file
  // is not what is measured.
  std::vector<std::vector<uint8_t>> pixels;
  for (uint32_t i = 0; i < 16; ++i)
    pixels.push_back(Levels(format, Picture(i), TDxtQuality::Fast));
  const size_t block = 16 + pixels[0].size();
  std::vector<uint8_t> out = {'S', 'H', 'P', 'I'};
  const size_t first = 16 + 8 * count;
  PutU32(out, static_cast<uint32_t>(first + count * block));
  PutU32(out, static_cast<uint32_t>(count));
  out.insert(out.end(), {'G', '2', '6', '4'});
  for (size_t i = 0; i < count; ++i) {
    char tag[8];
    std::snprintf(tag, sizeof tag, "%04zu", i % 10000);
    out.insert(out.end(), tag, tag + 4);
    PutU32(out, static_cast<uint32_t>(first + i * block));
  }
  for (size_t i = 0; i < count; ++i) {
    PutU32(out, CodeOfPixelFormat(format));
    for (const uint32_t v : {kExtent, kExtent, 0u, 0u, 0u, kMipmaps << 12})
      out.push_back(static_cast<uint8_t>(v)), out.push_back(static_cast<uint8_t>(v >> 8));
    out.insert(out.end(), pixels[i % 16].begin(), pixels[i % 16].end());
  }
  return out;
}

// The yardstick's time on one thread, once BM_SquishEncoder has run.
double gEncoderSeconds = 0;

struct TSetup {
  std::string Source;  // the FSH file
  std::string Folder;  // its exported folder, every PNG edited
};

// Built once per format, in a folder that lives for the program.
const TSetup& SetupFor(TFshPixelFormat format) {
  static std::map<TFshPixelFormat, TSetup> setups;
  auto found = setups.find(format);
  if (found != setups.end()) return found->second;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kelofs_images_bench_" + PixelFormatName(format));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  TSetup setup;
  setup.Source = (dir / "kits.fsh").string();
  const std::vector<uint8_t> fsh = FshOf(format, PictureCount());
  std::ofstream(setup.Source, std::ios::binary)
      .write(reinterpret_cast<const char*>(fsh.data()), static_cast<std::streamsize>(fsh.size()));
  const std::string out = (dir / "edited").string() + "/";
  ExportImageFolders({{"kits.fsh", setup.Source}}, out, {}, [](TLevel, const std::string&) {});
  setup.Folder = out + "kits.fsh/";
  // Every picture edited: a new picture in each PNG file.
  for (size_t i = 0; i < PictureCount(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03zu_%04zu.png", i, i % 10000);
    const std::vector<uint8_t> png = EncodePng(Picture(static_cast<uint32_t>(i + 100)));
    std::ofstream(setup.Folder + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  return setups.emplace(format, setup).first->second;
}

TFshPixelFormat FormatArg(int64_t arg) {
  return arg == 0 ? TFshPixelFormat::Dxt1 : TFshPixelFormat::Argb8888;
}

size_t ThreadsArg(int64_t arg) {
  return arg == 0 ? MachineThreads() : static_cast<size_t>(arg);
}

void Label(benchmark::State& state, size_t threads) {
  state.SetLabel(PixelFormatName(FormatArg(state.range(0))) + ", " + std::to_string(threads) +
                 (threads == 1 ? " thread" : " threads"));
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(PictureCount()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ImagesExport(benchmark::State& state) {
  const TSetup& setup = SetupFor(FormatArg(state.range(0)));
  const size_t threads = ThreadsArg(state.range(1));
  const std::string out =
      (std::filesystem::path(setup.Source).parent_path() / "export").string() + "/";
  TImageOptions options;
  options.Threads = threads;
  for (auto _ : state)
    ExportImageFolders({{"kits.fsh", setup.Source}}, out, options,
                       [](TLevel, const std::string&) {});
  Label(state, threads);
}

void BM_ImagesPack(benchmark::State& state) {
  const TSetup& setup = SetupFor(FormatArg(state.range(0)));
  const size_t threads = ThreadsArg(state.range(1));
  TImageOptions options;
  options.Threads = threads;
  const std::string target =
      (std::filesystem::path(setup.Source).parent_path() / "packed.fsh").string();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = bench::Clock::now();
    PackImageFolder(setup.Folder, target, options, [](TLevel, const std::string&) {});
    seconds = bench::Seconds(start);
  }
  Label(state, threads);
  // The mode's time against the encoder's alone on as many threads.
  if (FormatArg(state.range(0)) == TFshPixelFormat::Dxt1 && gEncoderSeconds > 0)
    state.counters["x_encoder"] = seconds / (gEncoderSeconds / static_cast<double>(threads));
}

// The yardstick: libsquish encoding the same edited pictures and their
// mipmaps on one thread, and that time divided by the machine's threads.
void BM_SquishEncoder(benchmark::State& state) {
  std::vector<TRgbaImage> pictures;
  for (size_t i = 0; i < PictureCount(); ++i)
    pictures.push_back(Picture(static_cast<uint32_t>(i + 100)));
  double seconds = 0;
  for (auto _ : state) {
    const auto start = bench::Clock::now();
    for (const TRgbaImage& picture : pictures) {
      std::vector<uint8_t> bytes = EncodeLevel(TFshPixelFormat::Dxt1, picture, TDxtQuality::Best);
      TRgbaImage level = picture;
      for (unsigned k = 0; k < kMipmaps; ++k) {
        level = HalveImage(level);
        const std::vector<uint8_t> more =
            EncodeLevel(TFshPixelFormat::Dxt1, level, TDxtQuality::Best);
        bytes.insert(bytes.end(), more.begin(), more.end());
      }
      benchmark::DoNotOptimize(bytes.data());
    }
    seconds = bench::Seconds(start);
  }
  gEncoderSeconds = seconds;
  state.SetLabel("DXT1 best fit, 1 thread; divided by " + std::to_string(MachineThreads()) +
                 " threads: " + std::to_string(seconds / MachineThreads()) + " s");
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(PictureCount()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

// Formats: 0 DXT1, 1 32 bits; threads: 1, and 0 for all.
BENCHMARK(BM_SquishEncoder)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ImagesPack)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_ImagesExport)
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace kelofs
