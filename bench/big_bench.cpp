// BIG archive work against a plain file copy of the same bytes, measured in
// the same run. The archive size is KELOFS_BIG_BENCH_MIB (default 256) MiB of
// 1 MiB files, made in a folder under the system's temporary directory, which
// is also the current directory (where the rewrite's copy is made).
//
// Counters: speed_vs_copy = plain copy time / rewrite time (1.0 = as fast as
// a copy; speed_vs_copy_and_delete also counts deleting the copy, as the
// rewrite's rename deletes the replaced archive); time_vs_copy = in-place replacement time / plain
// copy time; written_MiB from the process's write counter (/proc/self/io, Linux); peak_RSS_MiB from
// /proc/self/status.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "formats/big_archive.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;
using kelofs::TFileMode;
using kelofs::TFileStream;
using kelofs::TkeloBIG;
using kelofs::TMemoryStream;
using kelofs::bench::Clock;

constexpr int64_t kMiB = 1 << 20;

int64_t ArchiveMiB() {
  const char* value = std::getenv("KELOFS_BIG_BENCH_MIB");
  return value ? std::max(8L, std::atol(value)) : 256;
}

// A number from a "name: value" or "name value" line of a /proc file; -1 if absent.
int64_t ProcValue(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) return std::atoll(line.c_str() + name.size());
  return -1;
}

struct TBenchDir {
  kelofs::bench::TBenchFolder Folder{"kelofs-big-bench"};
  const fs::path& Dir = Folder.Dir;
  std::string Archive = (Dir / "zdata_00.big").string();
  std::string Many = (Dir / "many.big").string();
  std::string Copy = (Dir / "copy.big").string();

  TBenchDir() {
    std::vector<uint8_t> block(kMiB);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<uint8_t>(i * 131 + 7);
    {
      TkeloBIG big(Archive);
      big.CreateNew();
      std::vector<std::unique_ptr<TMemoryStream>> streams;
      kelofs::TBigAdditions adds;
      const int64_t files = ArchiveMiB();
      // One shared 1 MiB stream per file would be read many times; fine here.
      auto shared = std::make_unique<TMemoryStream>(block);
      for (int64_t i = 0; i < files; ++i)
        adds.push_back({"data/file" + std::to_string(i) + ".bin", shared.get()});
      big.ApplyChanges({}, {}, adds);
    }
    {
      TkeloBIG many(Many);
      many.CreateNew();
      TMemoryStream small(std::vector<uint8_t>(100, 1));
      kelofs::TBigAdditions adds;
      for (int i = 0; i < 10000; ++i)
        adds.push_back({"data/sceneassets/some/longer/name_" + std::to_string(i) + ".fsh", &small});
      many.ApplyChanges({}, {}, adds);
    }
  }
};

TBenchDir& Bench() {
  static TBenchDir bench;
  return bench;
}

// The yardstick: read and write through a 1 MiB buffer, flushed to disk as
// the rewrite's copy is.
// With removal, the time to delete the copy is added: a rewrite's rename
// frees the replaced archive in the same way.
double PlainCopySeconds(bool flush, bool withRemoval = false) {
  const auto start = Clock::now();
  {
    TFileStream source(Bench().Archive, TFileMode::OpenRead, kelofs::TShareMode::DenyNone);
    TFileStream target(Bench().Copy, TFileMode::Create);
    kelofs::CopyStream(source, target);
    if (flush) target.Flush();
  }
  double seconds = kelofs::bench::Seconds(start);
  const auto removal = Clock::now();
  fs::remove(Bench().Copy);
  if (withRemoval) seconds += kelofs::bench::Seconds(removal);
  return seconds;
}

void BM_BigPlainCopy(benchmark::State& state) {
  const int64_t bytes = static_cast<int64_t>(fs::file_size(Bench().Archive));
  for (auto _ : state)
    state.SetIterationTime(PlainCopySeconds(state.range(0) != 0));
  state.SetBytesProcessed(bytes * state.iterations());
}
BENCHMARK(BM_BigPlainCopy)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("flush")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Growing the first file moves every other one: a full rewrite through the
// temporary copy.
void BM_BigRewriteThroughCopy(benchmark::State& state) {
  TkeloBIG big(Bench().Archive);
  big.Open();
  double rewrite = 0, copy = 0, copyAndRemove = 0;
  int64_t grow = 0;
  for (auto _ : state) {
    grow += 256;
    TMemoryStream bigger(std::vector<uint8_t>(static_cast<size_t>(kMiB + grow), 5));
    const auto start = Clock::now();
    big.ApplyChanges({0}, {&bigger}, {});
    const double seconds = kelofs::bench::Seconds(start);
    state.SetIterationTime(seconds);
    rewrite += seconds;
    copy += PlainCopySeconds(true);
    copyAndRemove += PlainCopySeconds(true, true);
  }
  state.SetBytesProcessed(static_cast<int64_t>(fs::file_size(Bench().Archive)) *
                          state.iterations());
  state.counters["speed_vs_copy"] = copy / rewrite;
  state.counters["speed_vs_copy_and_delete"] = copyAndRemove / rewrite;
  state.counters["peak_RSS_MiB"] =
      static_cast<double>(ProcValue("/proc/self/status", "VmHWM:")) / 1024;
}
BENCHMARK(BM_BigRewriteThroughCopy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A 1 MiB file replaced by one that fits its slot.
void BM_BigReplaceInPlace(benchmark::State& state) {
  TkeloBIG big(Bench().Archive);
  big.Open();
  const int32_t middle = static_cast<int32_t>(big.Entries().size() / 2);
  TMemoryStream same(std::vector<uint8_t>(static_cast<size_t>(kMiB), 9));
  double replace = 0, copy = 0, written = 0;
  for (auto _ : state) {
    const int64_t before = ProcValue("/proc/self/io", "wchar:");
    const auto start = Clock::now();
    big.ApplyChanges({middle}, {&same}, {});
    const double seconds = kelofs::bench::Seconds(start);
    written += static_cast<double>(ProcValue("/proc/self/io", "wchar:") - before);
    state.SetIterationTime(seconds);
    replace += seconds;
    copy += PlainCopySeconds(false);
  }
  state.counters["time_vs_copy"] = replace / copy;
  state.counters["written_MiB"] = written / static_cast<double>(state.iterations()) / kMiB;
}
BENCHMARK(BM_BigReplaceInPlace)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// Opening an archive of 10,000 entries, beside reading its header and
// directory bytes in one read. Counter read_calls_per_open: the process's
// read calls during an open (syscr of /proc/self/io, Linux).
void BM_BigOpen10000(benchmark::State& state) {
  Bench();
  double open = 0, read = 0;
  int64_t readCalls = 0;
  for (auto _ : state) {
    const int64_t callsBefore = kelofs::bench::ReadCallsNow();
    auto start = Clock::now();
    TkeloBIG big(Bench().Many);
    big.Open();
    open += kelofs::bench::Seconds(start);
    readCalls += kelofs::bench::ReadCallsSince(callsBefore);
    benchmark::DoNotOptimize(big.Entries().size());
    const int64_t headerSize = big.HeaderSize;
    big.Stream.reset();
    start = Clock::now();
    {
      TFileStream raw(Bench().Many, TFileMode::OpenRead, kelofs::TShareMode::DenyNone);
      std::vector<uint8_t> bytes(static_cast<size_t>(headerSize));
      raw.ReadExact(bytes.data(), bytes.size());
      benchmark::DoNotOptimize(bytes.data());
    }
    read += kelofs::bench::Seconds(start);
  }
  state.counters["opens_per_s"] = static_cast<double>(state.iterations()) / open;
  state.counters["read_calls_per_open"] =
      static_cast<double>(readCalls) / static_cast<double>(state.iterations());
  state.counters["reads_per_s"] = static_cast<double>(state.iterations()) / read;
}
BENCHMARK(BM_BigOpen10000)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
