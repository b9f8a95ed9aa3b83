// Extraction against the system's own copy of the same bytes, measured in
// the same run:
// - BM_DepackFs: -depackfs (MountFileSystem read-only, then
//   UnpackFileSystem, as the mode runs them) of a file system of four
//   256 MiB archives of 1 MiB stored files (1 GiB), beside `cp -r` of the
//   file system's folder (the four archives and a FAT of 1,024 entries),
//   run through the shell with the system's cp (which copies inside the
//   kernel where it can). The archives are flushed once made, and one
//   untimed round of both comes first, so that no timed copy meets pages
//   still being written. Each iteration runs both, in alternating order;
//   the outputs are deleted between them, untimed. Counters: cp_ms and
//   depack_ms (medians), vs_cp = depack_ms / cp_ms (1.0 = as fast as cp),
//   depack_MiB_s.
// Everything lives in a folder under the system's temporary directory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "formats/big_archive.h"
#include "formats/fat_file.h"
#include "fs/kfs.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;
using namespace kelofs;
using kelofs::bench::Clock;
using kelofs::bench::Median;

constexpr int64_t kMiB = 1 << 20;
constexpr int kArchives = 4;
constexpr int kFilesPerArchive = 256;

struct TGame {
  kelofs::bench::TBenchFolder Folder{"kelofs-extract-bench"};
  std::string Game = (Folder.Dir / "game").string();
  std::string Root = Game + "/";
  int64_t Bytes = 0;

  TGame() {
    fs::create_directories(Game);
    TkeloFAT fat(Root + "fifa.fat", "fifa09");
    fat.CreateEmpty();
    std::vector<uint8_t> block(static_cast<size_t>(kMiB));
    for (int a = 0; a < kArchives; ++a) {
      TkeloBIG big(Root + fat.Names()[static_cast<size_t>(a)]);
      big.CreateNew();
      // Different bytes in every file, so that nothing is shared.
      std::vector<std::unique_ptr<TMemoryStream>> streams;
      TBigAdditions adds;
      for (int i = 0; i < kFilesPerArchive; ++i) {
        for (size_t k = 0; k < block.size(); ++k)
          block[k] = static_cast<uint8_t>(k * 131 + static_cast<size_t>(i) * 7 + a);
        streams.push_back(std::make_unique<TMemoryStream>(block));
        // Names of their own: every entry is a file of its own once unpacked.
        adds.push_back({"data/file" + std::to_string(a) + "_" + std::to_string(i) + ".bin",
                        streams.back().get()});
      }
      big.ApplyChanges({}, {}, adds);
      big.Stream->Flush();
      Bytes += big.Stream->Size();
    }
    TKFS kfs(Root);
    kfs.MountFileSystem();
    kfs.RebuildFat();
    kfs.Commit();
  }
};

TGame& Game() {
  static TGame game;
  return game;
}

double CopySeconds(const std::string& out) {
  const std::string command = "cp -r '" + Game().Game + "' '" + out + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cp failed: " + command);
  return kelofs::bench::Seconds(start);
}

double DepackSeconds(const std::string& out) {
  fs::create_directories(out);
  const auto start = Clock::now();
  {
    TKFS kfs(Game().Root);
    kfs.ReadOnly = true;
    kfs.MountFileSystem();
    kfs.UnpackFileSystem(out + "/", false);
    kfs.Commit();
  }
  return kelofs::bench::Seconds(start);
}

void BM_DepackFs(benchmark::State& state) {
  TGame& g = Game();
  const std::string out = (g.Folder.Dir / "out").string();
  for (const auto& warmUp : {CopySeconds, DepackSeconds}) {
    warmUp(out);
    fs::remove_all(out);
  }
  std::vector<double> copies, depacks;
  bool copyFirst = true;
  for (auto _ : state) {
    double depack = 0;
    for (int step = 0; step < 2; ++step) {
      if ((step == 0) == copyFirst)
        copies.push_back(CopySeconds(out));
      else
        depacks.push_back(depack = DepackSeconds(out));
      fs::remove_all(out);
    }
    copyFirst = !copyFirst;
    state.SetIterationTime(depack);
  }
  state.SetBytesProcessed(g.Bytes * state.iterations());
  state.counters["cp_ms"] = Median(copies) * 1000;
  state.counters["depack_ms"] = Median(depacks) * 1000;
  state.counters["vs_cp"] = Median(depacks) / Median(copies);
  state.counters["depack_MiB_s"] = static_cast<double>(g.Bytes) / kMiB / Median(depacks);
}
BENCHMARK(BM_DepackFs)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
