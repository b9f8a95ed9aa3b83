// File preparation on the worker pool, measured in the same run with one
// thread and with one per core:
// - BM_PoolPrepareAndStore: 1,000 compressible files of 64 KiB, and 200 of
//   1 MiB, loaded, compressed and added to a new archive (ProcessTasks +
//   BigWork), first with one thread, then with all. Counters: speedup (median
//   of the iterations' one-thread time / all-threads time), threads, and the
//   peak resident memory above the level before each run, for one thread and
//   for all (peak_MiB_1, peak_MiB_all; VmHWM, reset before each run; Linux
//   only, 0 elsewhere); prepare_ms_1/_all (ProcessTasks) and store_ms_1/_all
//   (BigWork), medians, to show where the rest of the time goes.
// - BM_PoolCreateFsPass: 256 MiB of mixed files (text-like, half packed
//   already, and incompressible bytes) compressed into a new archive with all
//   threads, beside a plain copy of the same files in the same iteration.
//   Counters: vs_copy (pass time / copy time), prepare_ms (ProcessTasks:
//   reading, compression, temporary files; prepare_ms_1 the same with one
//   thread, from an untimed pass before), store_ms (BigWork: the archive
//   written from the temporary files and flushed), copy_ms, codec_cpu_ms
//   (CompressBuffer over the same bytes on one thread: the CPU work the
//   pool shares out).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/worker_pool.h"
#include "bench/bench_support.h"
#include "codec/refpack.h"
#include "fs/kfs.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;
using kelofs::bench::Clock;
using kelofs::bench::Median;
using kelofs::bench::Seconds;
using kelofs::bench::StatusKiB;
using namespace kelofs;

// Text-like bytes from a small vocabulary; noise adds incompressible ones.
std::vector<uint8_t> Bytes(uint32_t seed, size_t size, bool noise) {
  static const char* words[] = {"player ", "model ", "texture ", "stadium ",  "ball ",
                                "kit ",    "crowd ", "0x1f2e ",  "lighting ", "net "};
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  uint32_t x = 2463534242u + seed;
  while (bytes.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (noise) {
      bytes.push_back(static_cast<uint8_t>(x));
      continue;
    }
    for (const char* w = words[x % 10]; *w && bytes.size() < size; ++w)
      bytes.push_back(static_cast<uint8_t>(*w));
    if (x % 7 == 0) bytes.push_back(static_cast<uint8_t>(x >> 8));
  }
  bytes.resize(size);
  return bytes;
}

// Writes the files and returns tasks that add them, compressed, to the
// mounted archive "new".
TTaskArray WriteSources(const fs::path& dir, const std::vector<std::vector<uint8_t>>& contents) {
  fs::create_directories(dir);
  TTaskArray tasks;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    TFileStream out((dir / name).string(), TFileMode::Create);
    out.Write(contents[i].data(), contents[i].size());
    TTask t;
    t.Kind = tkAdd;
    t.Name = "data/" + name;
    t.FileName = name;
    t.Directory = dir.string() + "/";
    t.Compress = 1;
    t.BigId = "new";
    tasks.push_back(t);
  }
  return tasks;
}

// Peak resident memory from now on starts at the current level.
void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct TPassTimes {
  double Prepare = 0;
  double Total = 0;
  double PeakMiB = 0;
};

TPassTimes RunPass(const TTaskArray& tasks, const std::string& archive, size_t threads) {
  RemoveFile(archive);
  ResetPeak();
  const int64_t before = StatusKiB("VmRSS:");
  TPassTimes times;
  const auto start = Clock::now();
  {
    TKFS kfs("");
    kfs.Threads = threads;
    kfs.MountBigs({{archive, "new", 1}});
    kfs.ProcessTasks(tasks);
    times.Prepare = Seconds(start);
    kfs.BigWork();
  }
  times.Total = Seconds(start);
  times.PeakMiB = static_cast<double>(StatusKiB("VmHWM:") - before) / 1024;
  return times;
}

void BM_PoolPrepareAndStore(benchmark::State& state) {
  const auto files = static_cast<size_t>(state.range(0));
  const size_t size = static_cast<size_t>(state.range(1)) << 10;
  const kelofs::bench::TBenchFolder folder("kelofs_pool_bench");
  std::vector<std::vector<uint8_t>> contents;
  for (size_t i = 0; i < files; ++i)
    contents.push_back(Bytes(static_cast<uint32_t>(i), size, false));
  const TTaskArray tasks = WriteSources(folder.Dir / "src", contents);
  contents.clear();
  const std::string archive = (folder.Dir / "new.big").string();
  std::vector<double> speedup, prepareOne, prepareAll, storeOne, storeAll;
  double peakOne = 0, peakAll = 0;
  for (auto _ : state) {
    const TPassTimes one = RunPass(tasks, archive, 1);
    const TPassTimes all = RunPass(tasks, archive, MachineThreads());
    state.SetIterationTime(all.Total);
    speedup.push_back(one.Total / all.Total);
    prepareOne.push_back(one.Prepare);
    prepareAll.push_back(all.Prepare);
    storeOne.push_back(one.Total - one.Prepare);
    storeAll.push_back(all.Total - all.Prepare);
    peakOne = std::max(peakOne, one.PeakMiB);
    peakAll = std::max(peakAll, all.PeakMiB);
  }
  state.SetBytesProcessed(static_cast<int64_t>(files * size) * state.iterations());
  state.counters["speedup"] = Median(speedup);
  state.counters["threads"] = static_cast<double>(MachineThreads());
  state.counters["prepare_ms_1"] = Median(prepareOne) * 1000;
  state.counters["prepare_ms_all"] = Median(prepareAll) * 1000;
  state.counters["store_ms_1"] = Median(storeOne) * 1000;
  state.counters["store_ms_all"] = Median(storeAll) * 1000;
  state.counters["peak_MiB_1"] = peakOne;
  state.counters["peak_MiB_all"] = peakAll;
}
BENCHMARK(BM_PoolPrepareAndStore)
    ->ArgNames({"files", "KiB"})
    ->Args({1000, 64})
    ->Args({200, 1024})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_PoolCreateFsPass(benchmark::State& state) {
  const kelofs::bench::TBenchFolder folder("kelofs_pass_bench");
  // 256 MiB: files of 64 KiB to 4 MiB; a third text-like, a third already
  // packed (compressed text), a third noise.
  std::vector<std::vector<uint8_t>> contents;
  size_t total = 0;
  for (uint32_t i = 0; total < (size_t{256} << 20); ++i) {
    const size_t size = (size_t{64} << 10) << (i % 7);
    std::vector<uint8_t> bytes = Bytes(i, size, i % 3 == 2);
    if (i % 3 == 1) bytes = CompressBuffer(bytes);
    total += bytes.size();
    contents.push_back(std::move(bytes));
  }
  const TTaskArray tasks = WriteSources(folder.Dir / "src", contents);
  const std::string archive = (folder.Dir / "new.big").string();
  std::vector<double> ratio, prepare, prepareOne, store, copy, codec;
  for (auto _ : state) {
    prepareOne.push_back(RunPass(tasks, archive, 1).Prepare);
    const TPassTimes pass = RunPass(tasks, archive, MachineThreads());
    state.SetIterationTime(pass.Total);
    fs::remove_all(folder.Dir / "copy");
    fs::create_directories(folder.Dir / "copy");
    const auto start = Clock::now();
    for (const TTask& t : tasks)
      fs::copy_file(t.Directory + t.FileName, folder.Dir / "copy" / t.FileName);
    copy.push_back(Seconds(start));
    ratio.push_back(pass.Total / copy.back());
    prepare.push_back(pass.Prepare);
    store.push_back(pass.Total - pass.Prepare);
    const auto codecStart = Clock::now();
    for (const auto& c : contents)
      if (c.size() <= kRefPackMaxInput) benchmark::DoNotOptimize(CompressBuffer(c).size());
    codec.push_back(Seconds(codecStart));
  }
  state.SetBytesProcessed(static_cast<int64_t>(total) * state.iterations());
  state.counters["vs_copy"] = Median(ratio);
  state.counters["prepare_ms"] = Median(prepare) * 1000;
  state.counters["prepare_ms_1"] = Median(prepareOne) * 1000;
  state.counters["store_ms"] = Median(store) * 1000;
  state.counters["copy_ms"] = Median(copy) * 1000;
  state.counters["codec_cpu_ms"] = Median(codec) * 1000;
  state.counters["threads"] = static_cast<double>(MachineThreads());
}
BENCHMARK(BM_PoolCreateFsPass)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
