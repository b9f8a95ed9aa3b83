// The file-system engine on synthetic file systems of 100 archives, measured
// beside yardsticks taken in the same run:
// - BM_KfsMountRebuild: MountFileSystem + RebuildFat + WriteHeaderFiles +
//   Commit (what -fix does) against reading the FAT and the archive
//   directories alone (TkeloFAT::LoadFromFile + TkeloBIG::Open of every
//   archive). Arg transaction: 1 as the engine runs it, 0 the same writes
//   without the transaction (each file replaced and flushed on its own, no
//   journal). Counters: yardstick_ms, vs_read_alone (engine time /
//   yardstick time), ns_per_entry, read_calls_per_entry (the process's read
//   calls over the pass, /proc/self/io, Linux), and on the transaction=1
//   rows vs_without_transaction (median time over the median time of the
//   transaction=0 row of the same size; the aim is at most 1.5).
// - BM_KfsProcessTasks: ProcessTasks with extract tasks against the file
//   system (FAT lookups) and delete tasks against one separately mounted
//   archive of 10,000 entries (name lookups). Counter ns_per_task: flat from
//   1,000 to 10,000 tasks means no quadratic lookups.
// - BM_KfsPrepareAndStore: 1,000 files of 16 or 64 KiB loaded, compressed
//   and stored in a new archive (ProcessTasks + BigWork), against
//   CompressBuffer on the same bytes, each iteration timing both one after
//   the other. Counters: speed_vs_codec = codec time / engine time (1.0 = the
//   codec's own throughput); prepare_vs_codec the same for ProcessTasks alone
//   (loading, temporary copies, compression); both are medians of the
//   iterations' ratios, so that a stall of the machine in one iteration does
//   not decide them. store_ms is the median time of BigWork (the archive
//   written through its temporary copy and flushed, the temporary files
//   deleted).
// - BM_KfsPeakResources: 1,000 or 10,000 small files (1 KiB) loaded,
//   compressed and added to a new archive, sampling at every message of the
//   run the process's open descriptors (/proc/self/fd) and resident memory
//   (VmRSS in /proc/self/status). Counters: peak_open_files and
//   peak_rss_MiB, each above its value before the run; rss_bytes_per_file.
//   Flat from 1,000 to 10,000 files (apart from the task list) means
//   neither grows with the number of files. Linux only (0 elsewhere).
// - BM_KfsVerify: VerifyFileSystem (the -verify mode) of the 50,000-entry
//   file system against what -l does on it (MountFileSystem read-only +
//   FileList). Counter verify_vs_list = verify time / list time (at most 2
//   is the aim).
// - BM_KfsVerifyFull: -verify=full of 20 archives holding 2,000 compressed
//   files of 64 KiB, against DecompressBuffer of the same blocks on one
//   thread. Counters: cores; full_vs_decode = decode time / verify time
//   (the speed of the whole check in units of one thread's decoding; the
//   aim is at least 0.8 x cores); full_1_thread_vs_decode, the same with
//   -threads=1 (what the check costs beyond decoding); decoded_MiB_s;
//   decode_all_cores_vs_decode, the same blocks decoded in memory on every
//   core (what this machine's cores give at best, the yardstick for
//   full_vs_decode).
// Everything lives in a folder under the system's temporary directory, which
// is also the current directory (where the temporary copies go).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/worker_pool.h"
#include "bench/bench_support.h"
#include "codec/refpack.h"
#include "formats/big_archive.h"
#include "formats/fat_file.h"
#include "fs/kfs.h"
#include "fs/kfs_verify.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;
using kelofs::bench::Clock;
using kelofs::bench::Median;
using kelofs::bench::Seconds;
using namespace kelofs;

constexpr int kArchives = 100;

void PutBe(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8)
    b.push_back(static_cast<uint8_t>(v >> s));
}

// An archive of the given names, each holding 16 bytes, in the standard
// layout, written in one piece.
void WriteArchive(const std::string& file, const std::vector<std::string>& names) {
  size_t headerSize = 16;
  for (const auto& n : names)
    headerSize += n.size() + 9;
  const uint32_t dataStart = static_cast<uint32_t>(AlignSize(static_cast<int64_t>(headerSize)));
  const uint32_t total = dataStart + static_cast<uint32_t>(names.size()) * 256;
  std::vector<uint8_t> b{'B', 'I', 'G', 'F'};
  for (int s = 0; s < 32; s += 8)
    b.push_back(static_cast<uint8_t>(total >> s));
  PutBe(b, static_cast<uint32_t>(names.size()));
  PutBe(b, static_cast<uint32_t>(headerSize));
  for (size_t i = 0; i < names.size(); ++i) {
    PutBe(b, dataStart + static_cast<uint32_t>(i) * 256);
    PutBe(b, 16);
    b.insert(b.end(), names[i].begin(), names[i].end());
    b.push_back(0);
  }
  b.resize(total, 0x5A);
  TFileStream out(file, TFileMode::Create);
  out.Write(b.data(), b.size());
}

std::string EntryName(int archive, int index) {
  return "data/sceneassets/file_" + std::to_string(archive) + "_" + std::to_string(index) + ".bin";
}

struct TBenchRoot {
  kelofs::bench::TBenchFolder Folder{"kelofs-kfs-bench"};
  const fs::path& Dir = Folder.Dir;
  std::map<int, std::string> Roots;  // by entry count

  // A file system of 100 archives holding `entries` files, its FAT built
  // once by the engine.
  const std::string& Root(int entries) {
    auto found = Roots.find(entries);
    if (found != Roots.end()) return found->second;
    const fs::path dir = Dir / ("fs" + std::to_string(entries));
    fs::create_directories(dir);
    const std::string root = dir.string() + "/";
    TkeloFAT fat(root + "fifa.fat", "fifa09");
    fat.CreateEmpty();
    for (int a = 0; a < kArchives; ++a) {
      std::vector<std::string> names;
      for (int i = a; i < entries; i += kArchives)
        names.push_back(EntryName(a, i / kArchives));
      char name[32];
      std::snprintf(name, sizeof name, "zdata_%.2d.big", a);
      WriteArchive(root + name, names);
    }
    TKFS kfs(root);
    kfs.MountFileSystem();
    kfs.RebuildFat();
    return Roots[entries] = root;
  }
};

TBenchRoot& Bench() {
  static TBenchRoot bench;
  return bench;
}

double ReadAloneSeconds(const std::string& root) {
  const auto start = Clock::now();
  TkeloFAT fat(root + "fifa.fat", "fifa09");
  fat.LoadFromFile();
  std::vector<std::unique_ptr<TkeloBIG>> bigs;
  for (const std::string& name : fat.Names()) {
    if (!fs::exists(root + name)) continue;
    bigs.push_back(std::make_unique<TkeloBIG>(root + name));
    bigs.back()->Open();
  }
  benchmark::DoNotOptimize(bigs.size());
  return Seconds(start);
}

void BM_KfsMountRebuild(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const bool transaction = state.range(1) != 0;
  const std::string& root = Bench().Root(entries);
  double engine = 0, yardstick = 0;
  int64_t reads = 0;
  std::vector<double> times;
  for (auto _ : state) {
    const int64_t readsBefore = kelofs::bench::ReadCallsNow();
    const auto start = Clock::now();
    {
      TKFS kfs(root);
      kfs.MountFileSystem();
      if (!transaction) {
        // The same pass with every write made at once, without a journal.
        kfs.FsTransaction.reset();
        kfs.Fat->Journal = nullptr;
        for (const auto& big : kfs.Bigs)
          if (big) big->Journal = nullptr;
      }
      kfs.RebuildFat();
      kfs.WriteHeaderFiles();
      kfs.Commit();
    }
    const double seconds = Seconds(start);
    reads += kelofs::bench::ReadCallsSince(readsBefore);
    state.SetIterationTime(seconds);
    engine += seconds;
    times.push_back(seconds);
    yardstick += ReadAloneSeconds(root);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["yardstick_ms"] = yardstick / n * 1000;
  state.counters["vs_read_alone"] = engine / yardstick;
  state.counters["ns_per_entry"] = engine / n / entries * 1e9;
  state.counters["read_calls_per_entry"] = static_cast<double>(reads) / n / entries;
  static std::map<int, double> withoutTransaction;
  if (!transaction) withoutTransaction[entries] = Median(times);
  if (transaction && withoutTransaction.count(entries))
    state.counters["vs_without_transaction"] = Median(times) / withoutTransaction[entries];
}
BENCHMARK(BM_KfsMountRebuild)
    ->ArgsProduct({{5000, 50000, 200000}, {0, 1}})
    ->ArgNames({"entries", "transaction"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_KfsProcessTasks(benchmark::State& state) {
  const int taskCount = static_cast<int>(state.range(0));
  const std::string& root = Bench().Root(50000);
  const std::string mounted = (Bench().Dir / "one.big").string();
  if (!fs::exists(mounted)) {
    std::vector<std::string> names;
    for (int i = 0; i < 10000; ++i)
      names.push_back(EntryName(0, i));
    WriteArchive(mounted, names);
  }
  TTaskArray tasks;
  for (int i = 0; i < taskCount; ++i) {
    TTask t;
    const int spread = (i * 7919) % 50000;
    if (i % 2 == 0) {
      t.Kind = tkExtract;
      t.Name = EntryName(spread % kArchives, spread / kArchives);
      t.FileName = "out.bin";
      t.Directory = Bench().Dir.string() + "/";
    } else {
      t.Kind = tkDelete;
      t.Name = EntryName(0, spread % 10000);
      t.BigId = "one";
    }
    tasks.push_back(t);
  }
  for (auto _ : state) {
    TKFS kfs(root);
    kfs.MountFileSystem();
    kfs.MountBigs({{mounted, "one", 0}});
    const auto start = Clock::now();
    kfs.ProcessTasks(tasks);
    state.SetIterationTime(Seconds(start));
  }
  state.counters["ns_per_task"] = benchmark::Counter(
      static_cast<double>(taskCount) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KfsProcessTasks)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgName("tasks")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Text-like bytes: words from a small vocabulary, so the codec has work.
std::vector<uint8_t> FileBytes(int seed, size_t size) {
  static const char* words[] = {"player ", "model ", "texture ", "stadium ",  "ball ",
                                "kit ",    "crowd ", "0x1f2e ",  "lighting ", "net "};
  std::vector<uint8_t> bytes;
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  while (bytes.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const char* w = words[x % 10];
    while (*w && bytes.size() < size)
      bytes.push_back(static_cast<uint8_t>(*w++));
    if (x % 7 == 0) bytes.push_back(static_cast<uint8_t>(x >> 8));
  }
  bytes.resize(size);
  return bytes;
}

void BM_KfsPrepareAndStore(benchmark::State& state) {
  constexpr int kFiles = 1000;
  const size_t kSize = static_cast<size_t>(state.range(0)) << 10;
  const fs::path sources = Bench().Dir / ("sources" + std::to_string(state.range(0)));
  fs::create_directories(sources);
  std::vector<std::vector<uint8_t>> contents;
  TTaskArray tasks;
  for (int i = 0; i < kFiles; ++i) {
    contents.push_back(FileBytes(i, kSize));
    const std::string name = "f" + std::to_string(i) + ".bin";
    TFileStream out((sources / name).string(), TFileMode::Create);
    out.Write(contents.back().data(), contents.back().size());
    TTask t;
    t.Kind = tkAdd;
    t.Name = "data/" + name;
    t.FileName = name;
    t.Directory = sources.string() + "/";
    t.Compress = 1;
    t.BigId = "new";
    tasks.push_back(t);
  }
  const std::string archive = (Bench().Dir / "new.big").string();
  std::vector<double> speed, prepareSpeed, store, fileOps;
  double codecTotal = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    double prepare = 0;
    {
      TKFS kfs("");
      // One thread, as the codec beside it: pool_bench.cpp measures more.
      kfs.Threads = 1;
      kfs.MountBigs({{archive, "new", 1}});
      kfs.ProcessTasks(tasks);
      prepare = Seconds(start);
      kfs.BigWork();
    }
    const double engine = Seconds(start);
    state.SetIterationTime(engine);
    start = Clock::now();
    for (const auto& c : contents)
      benchmark::DoNotOptimize(CompressBuffer(c).size());
    const double codec = Seconds(start);
    codecTotal += codec;
    // The file work alone: each source opened and read, a temporary file of
    // a quarter of its size (about what the codec makes of it) created,
    // written, closed and deleted.
    start = Clock::now();
    {
      std::vector<uint8_t> buffer(kSize);
      for (size_t i = 0; i < tasks.size(); ++i) {
        {
          TFileStream source(tasks[i].Directory + tasks[i].FileName, TFileMode::OpenRead);
          source.Read(buffer.data(), buffer.size());
        }
        TFileStream temp("~floor" + std::to_string(i), TFileMode::Create);
        temp.Write(buffer.data(), kSize / 4);
      }
      for (size_t i = 0; i < tasks.size(); ++i)
        RemoveFile("~floor" + std::to_string(i));
    }
    fileOps.push_back(Seconds(start));
    speed.push_back(codec / engine);
    prepareSpeed.push_back(codec / prepare);
    store.push_back(engine - prepare);
  }
  state.SetBytesProcessed(static_cast<int64_t>(kFiles * kSize) * state.iterations());
  state.counters["speed_vs_codec"] = Median(speed);
  state.counters["prepare_vs_codec"] = Median(prepareSpeed);
  state.counters["store_ms"] = Median(store) * 1000;
  state.counters["file_ops_ms"] = Median(fileOps) * 1000;
  state.counters["codec_MiB_per_s"] = static_cast<double>(kFiles * kSize) *
                                      static_cast<double>(state.iterations()) / codecTotal /
                                      (1 << 20);
}
BENCHMARK(BM_KfsPrepareAndStore)
    ->ArgName("KiB")
    ->Arg(16)
    ->Arg(64)
    ->UseManualTime()
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond);

// Open descriptors of the process; 0 where the system does not list them.
int OpenDescriptors() {
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/self/fd", error);
  int count = 0;
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// Resident memory in bytes (VmRSS); 0 where the system does not tell it.
int64_t ResidentBytes() {
  return kelofs::bench::StatusKiB("VmRSS:") * 1024;
}

void BM_KfsPeakResources(benchmark::State& state) {
  const auto files = static_cast<int>(state.range(0));
  const fs::path sources = Bench().Dir / ("small" + std::to_string(files));
  fs::create_directories(sources);
  TTaskArray tasks;
  for (int i = 0; i < files; ++i) {
    const std::string name = "s" + std::to_string(i) + ".bin";
    const std::vector<uint8_t> bytes = FileBytes(i, 1024);
    TFileStream out((sources / name).string(), TFileMode::Create);
    out.Write(bytes.data(), bytes.size());
    TTask t;
    t.Kind = tkAdd;
    t.Name = "data/" + name;
    t.FileName = name;
    t.Directory = sources.string() + "/";
    t.Compress = 1;
    t.BigId = "new";
    tasks.push_back(t);
  }
  const std::string archive = (Bench().Dir / ("peak" + std::to_string(files) + ".big")).string();
  int peakFiles = 0;
  int64_t peakBytes = 0;
  for (auto _ : state) {
    RemoveFile(archive);
    const int filesBefore = OpenDescriptors();
    const int64_t bytesBefore = ResidentBytes();
    TEventer hub;
    hub.OnEvent = [&](const void*, TLevel, const std::string&) {
      peakFiles = std::max(peakFiles, OpenDescriptors() - filesBefore);
      peakBytes = std::max(peakBytes, ResidentBytes() - bytesBefore);
    };
    const auto start = Clock::now();
    {
      TKFS kfs("");
      kfs.Eventer = &hub;
      kfs.MountBigs({{archive, "new", 1}});
      kfs.ProcessTasks(tasks);
      kfs.BigWork();
    }
    state.SetIterationTime(Seconds(start));
  }
  state.counters["peak_open_files"] = peakFiles;
  state.counters["peak_rss_MiB"] = static_cast<double>(peakBytes) / (1 << 20);
  state.counters["rss_bytes_per_file"] = static_cast<double>(peakBytes) / files;
}
BENCHMARK(BM_KfsPeakResources)
    ->ArgName("files")
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The game the bench's tables are made for: 20-byte entries, no rules.
TGame BenchGame() {
  TGame game;
  game.Title = "FIFA 09";
  game.Codename = "fifa09";
  game.FatFileName = "fifa.fat";
  return game;
}

void BM_KfsVerify(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string& root = Bench().Root(entries);
  const TGame game = BenchGame();
  {
    // A table and header files that agree with the archives, committed.
    TKFS kfs(root);
    kfs.Game = game;
    kfs.MountFileSystem();
    kfs.RebuildFat();
    kfs.WriteHeaderFiles();
    kfs.Commit();
  }
  std::vector<double> ratios;
  double verifySeconds = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    const TVerifyResult result = VerifyFileSystem(root, "fifa.fat", game, {game}, {});
    const double verify = Seconds(start);
    if (!result.Problems.empty()) state.SkipWithError(ProblemLine(result.Problems[0]).c_str());
    start = Clock::now();
    {
      TKFS kfs(root);
      kfs.ReadOnly = true;
      kfs.Game = game;
      kfs.MountFileSystem();
      benchmark::DoNotOptimize(kfs.FileList(true).size());
    }
    const double list = Seconds(start);
    state.SetIterationTime(verify);
    verifySeconds += verify;
    ratios.push_back(verify / list);
  }
  state.counters["verify_vs_list"] = Median(ratios);
  state.counters["ns_per_entry"] =
      verifySeconds / static_cast<double>(state.iterations()) / entries * 1e9;
}
BENCHMARK(BM_KfsVerify)
    ->Arg(50000)
    ->ArgName("entries")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_KfsVerifyFull(benchmark::State& state) {
  constexpr int kFullArchives = 20;
  constexpr int kFiles = 2000;
  constexpr size_t kFileSize = 64 << 10;
  const fs::path dir = Bench().Dir / "full";
  const std::string root = dir.string() + "/";
  std::vector<std::vector<uint8_t>> blocks;
  for (int i = 0; i < kFiles; ++i)
    blocks.push_back(CompressBuffer(FileBytes(i, kFileSize)));
  if (!fs::exists(dir)) {
    fs::create_directories(dir);
    TkeloFAT fat(root + "fifa.fat", "fifa09");
    fat.CreateEmpty();
    // Each archive: its files one after the other, every one at a multiple
    // of 256 (the standard layout), written by the bench itself.
    for (int a = 0; a < kFullArchives; ++a) {
      std::vector<int> mine;
      for (int i = a; i < kFiles; i += kFullArchives)
        mine.push_back(i);
      size_t headerSize = 16;
      for (int i : mine)
        headerSize += EntryName(a, i).size() + 9;
      std::vector<uint8_t> data(static_cast<size_t>(AlignSize(static_cast<int64_t>(headerSize))));
      std::vector<uint8_t> head{'B', 'I', 'G', 'F', 0, 0, 0, 0};
      PutBe(head, static_cast<uint32_t>(mine.size()));
      PutBe(head, static_cast<uint32_t>(headerSize));
      for (int i : mine) {
        PutBe(head, static_cast<uint32_t>(data.size()));
        PutBe(head, static_cast<uint32_t>(blocks[static_cast<size_t>(i)].size()));
        const std::string name = EntryName(a, i);
        head.insert(head.end(), name.begin(), name.end());
        head.push_back(0);
        data.insert(data.end(), blocks[static_cast<size_t>(i)].begin(),
                    blocks[static_cast<size_t>(i)].end());
        data.resize(static_cast<size_t>(AlignSize(static_cast<int64_t>(data.size()))), 0);
      }
      const auto total = static_cast<uint32_t>(data.size());
      for (int s = 0; s < 4; ++s)
        head[4 + static_cast<size_t>(s)] = static_cast<uint8_t>(total >> (8 * s));
      std::copy(head.begin(), head.end(), data.begin());
      char name[32];
      std::snprintf(name, sizeof name, "zdata_%.2d.big", a);
      TFileStream out(root + name, TFileMode::Create);
      out.Write(data.data(), data.size());
    }
    TKFS kfs(root);
    kfs.Game = BenchGame();
    kfs.MountFileSystem();
    kfs.RebuildFat();
    kfs.WriteHeaderFiles();
    kfs.Commit();
  }
  const TGame game = BenchGame();
  std::vector<double> ratios, oneThreadRatios, allCoresRatios;
  // The yardstick: the blocks in one share a core, each decoded by a thread
  // of its own with no hand-off between them.
  const size_t cores = MachineThreads();
  auto decodeOnEveryCore = [&] {
    std::vector<std::thread> threads;
    for (size_t t = 0; t < cores; ++t)
      threads.emplace_back([&, t] {
        TDecodeBuffer own;
        for (size_t i = t; i < blocks.size(); i += cores)
          benchmark::DoNotOptimize(DecompressBuffer(blocks[i], own).size());
      });
    for (std::thread& thread : threads)
      thread.join();
  };
  double fullSeconds = 0;
  TDecodeBuffer buffer;
  for (auto _ : state) {
    auto start = Clock::now();
    TVerifyOptions options;
    options.Full = true;
    const TVerifyResult result = VerifyFileSystem(root, "fifa.fat", game, {game}, options);
    const double full = Seconds(start);
    if (!result.Problems.empty() || result.Decoded != kFiles)
      state.SkipWithError("the full check did not decode every file cleanly");
    options.Threads = 1;
    start = Clock::now();
    benchmark::DoNotOptimize(VerifyFileSystem(root, "fifa.fat", game, {game}, options));
    const double oneThread = Seconds(start);
    start = Clock::now();
    for (const auto& block : blocks)
      benchmark::DoNotOptimize(DecompressBuffer(block, buffer).size());
    const double decode = Seconds(start);
    start = Clock::now();
    decodeOnEveryCore();
    allCoresRatios.push_back(decode / Seconds(start));
    state.SetIterationTime(full);
    fullSeconds += full;
    ratios.push_back(decode / full);
    oneThreadRatios.push_back(decode / oneThread);
  }
  state.counters["cores"] = static_cast<double>(MachineThreads());
  state.counters["full_vs_decode"] = Median(ratios);
  state.counters["full_1_thread_vs_decode"] = Median(oneThreadRatios);
  state.counters["decode_all_cores_vs_decode"] = Median(allCoresRatios);
  state.counters["decoded_MiB_s"] = static_cast<double>(state.iterations()) * kFiles *
                                    static_cast<double>(kFileSize) / fullSeconds / (1 << 20);
}
BENCHMARK(BM_KfsVerifyFull)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
