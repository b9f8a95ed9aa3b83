// What the transaction (lock, journal, backups, flushes, commit) costs a run,
// measured against the same writes without it in the same run:
// - BM_TransactionInPlace: 100 in-place replacements of 256 KiB spread over
//   the four 256 MiB archives of a 1 GiB file system, then the FAT and the
//   four header files written anew.
// - BM_TransactionThroughCopy: one archive of KELOFS_BIG_BENCH_MIB (default
//   256) MiB rewritten through a copy (its first file grows), with its
//   header file.
// Arg journal: 0 without the transaction, as a run wrote before it; 2
// without, but with the changed archives flushed at the end, all waited for
// together as the engine's commit does (what surviving a power cut costs
// without any journal); 1 with the transaction, as a run with -keepundo=0
// has it; 3 the same keeping its undo record, as a run does by default
// (-keepundo=3), after as many untimed rounds as records are kept: every
// timed commit then also removes the oldest record, as it does on a game
// with a full history. Each journal=3 round follows a round of the same run
// that keeps no record and leaves the history alone (what -keepundo=0 costs
// on a game without one), so that both see the same disk and neighbours;
// the row's time is that of the rounds with the record.
// Counters on the journal=1 rows: overhead, the median time with the
// journal over the median time of journal=0, minus 1 (0.10 = 10% slower);
// overhead_vs_flushed, the same against journal=2 (the aim: at most 0.9,
// 1.9 times the time). On the journal=3 rows: undo_overhead, the median
// time with the record over the median time of the rounds without it,
// minus 1; without_record_ms, that median. On the in-place journal=1 row,
// free_journal_ms: the median time to delete a flushed file as large as the
// journal's old bytes, beside the game (what a commit would pay on a volume
// that discards freed blocks at once, were the journal not kept as the
// next run's spare).
// Everything lives in a folder under the system's temporary directory, which
// is also the current directory (where the rewrite's copy is made).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "durable/transaction.h"
#include "durable/undo_record.h"
#include "formats/big_archive.h"
#include "formats/fat_file.h"
#include "platform/files.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;
using namespace kelofs;
using kelofs::bench::Clock;
using kelofs::bench::Median;

constexpr int64_t kMiB = 1 << 20;
constexpr int kArchives = 4;
constexpr int kFilesPerArchive = 256;  // of 1 MiB: 1 GiB in all
constexpr int kReplacements = 100;

// A transaction that leaves the undo history alone, for the rounds that
// journal=3 is compared with.
constexpr int kWithoutRecord = 4;

// The transaction of a run with -keepundo=0 (mode 1), with the default
// (mode 3) or without a record (kWithoutRecord); none for the other modes.
std::unique_ptr<TTransaction> RunTransaction(int mode, const std::string& anchor) {
  if (mode != 1 && mode != 3 && mode != kWithoutRecord) return nullptr;
  auto transaction = std::make_unique<TTransaction>(anchor, anchor, nullptr);
  TUndoKeeping keeping;
  keeping.Active = mode != kWithoutRecord;
  keeping.Keep = mode == 3 ? kDefaultUndoRecords : 0;
  keeping.What = "bench";
  transaction->KeepUndo(keeping);
  return transaction;
}

std::map<std::string, double>& Medians() {
  static std::map<std::string, double> medians;
  return medians;
}

void Fill(const std::string& file, int files, int64_t size) {
  std::vector<uint8_t> block(static_cast<size_t>(size));
  for (size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<uint8_t>(i * 131 + 7);
  TMemoryStream shared(block);
  TkeloBIG big(file);
  big.CreateNew();
  TBigAdditions adds;
  for (int i = 0; i < files; ++i)
    adds.push_back({"data/file" + std::to_string(i) + ".bin", &shared});
  big.ApplyChanges({}, {}, adds);
}

struct TGame {
  kelofs::bench::TBenchFolder Folder{"kelofs-transaction-bench"};
  std::string Root = Folder.Dir.string() + "/";
  std::string Single = Root + "single.big";
  TGame() {
    TkeloFAT fat(Root + "fifa.fat", "fifa09");
    fat.CreateEmpty();
    for (int a = 0; a < kArchives; ++a)
      Fill(Root + fat.Names()[a], kFilesPerArchive, kMiB);
    const char* mib = std::getenv("KELOFS_BIG_BENCH_MIB");
    Fill(Single, mib ? std::max(8, std::atoi(mib)) : 256, kMiB);
  }
};

TGame& Game() {
  static TGame game;
  return game;
}

// The write phase of a run: archives changed, FAT and header files anew.
double InPlaceRun(int mode, int round) {
  TGame& g = Game();
  // The spare journal that the last round left is written over; its pages
  // are rarely still cached when a modder runs again after a game.
  ForgetCachedContent(SpareJournalFileName(g.Root + "fifa.fat"));
  const auto start = Clock::now();
  {
    std::unique_ptr<TTransaction> transaction = RunTransaction(mode, g.Root + "fifa.fat");
    TJournal* j = transaction ? &transaction->Journal() : nullptr;
    TkeloFAT fat(g.Root + "fifa.fat", "fifa09");
    fat.Journal = j;
    fat.LoadFromFile();
    std::vector<std::unique_ptr<TkeloBIG>> bigs;
    TMemoryStream data(std::vector<uint8_t>(256 * 1024, static_cast<uint8_t>(round)));
    for (int a = 0; a < kArchives; ++a) {
      auto big = std::make_unique<TkeloBIG>(g.Root + fat.Names()[a]);
      big->Journal = j;
      big->Open();
      std::vector<int32_t> indexes;
      std::vector<TStream*> streams;
      for (int r = a; r < kReplacements; r += kArchives) {
        indexes.push_back(r * 2 % kFilesPerArchive);
        streams.push_back(&data);
      }
      big->ApplyChanges(indexes, streams, {});
      bigs.push_back(std::move(big));
    }
    fat.ClearEntries();
    for (int a = 0; a < kArchives; ++a)
      for (const TFatEntry& entry : bigs[a]->MakeFatEntries(FatEntrySize("fifa09")))
        fat.AddEntry(a, entry);
    fat.SaveToFile();
    for (int a = 0; a < kArchives; ++a)
      bigs[a]->SaveHeaderFile(g.Root + "zdata_0" + std::to_string(a) + ".bh");
    if (mode != 0) {
      // As the engine's commit does: all started, then waited for together
      // (with the journal, along with the new FAT and header files).
      std::vector<TFileStream*> streams;
      for (auto& big : bigs) {
        big->Stream->StartFlush();
        streams.push_back(big->Stream.get());
      }
      if (j)
        j->FinishReplacements(streams);
      else
        FlushTogether(streams);
    }
    if (transaction) {
      bigs.clear();
      transaction->Commit();
    }
  }
  return kelofs::bench::Seconds(start);
}

double CopyRun(int mode, int round) {
  TGame& g = Game();
  const auto start = Clock::now();
  {
    std::unique_ptr<TTransaction> transaction = RunTransaction(mode, g.Single);
    TkeloBIG big(g.Single);
    big.Journal = transaction ? &transaction->Journal() : nullptr;
    big.Open();
    TMemoryStream bigger(std::vector<uint8_t>(static_cast<size_t>(kMiB + 256 * (round + 1)), 5));
    big.ApplyChanges({0}, {&bigger}, {});
    big.SaveHeaderFile(g.Root + "single.bh");
    if (mode != 0) big.Stream->Flush();
    if (transaction) transaction->Commit();
  }
  return kelofs::bench::Seconds(start);
}

void Report(benchmark::State& state, const std::string& name, std::vector<double>& times) {
  const int64_t mode = state.range(0);
  Medians()[name + std::to_string(mode)] = Median(times);
  if (mode == 1) {
    if (Medians().count(name + "0"))
      state.counters["overhead"] = Median(times) / Medians()[name + "0"] - 1;
    if (Medians().count(name + "2"))
      state.counters["overhead_vs_flushed"] = Median(times) / Medians()[name + "2"] - 1;
  }

  state.counters["median_ms"] = Median(times) * 1000;
}

// The rounds of one row: mode 3 starts from a full history, and each of
// its rounds follows one without a record.
void Rounds(benchmark::State& state, const std::string& name, int& round, double (*run)(int, int)) {
  const int mode = static_cast<int>(state.range(0));
  if (mode == 3)
    for (int n = 0; n < kDefaultUndoRecords; ++n)
      run(mode, ++round);
  std::vector<double> times;
  std::vector<double> without;
  for (auto _ : state) {
    if (mode == 3) without.push_back(run(kWithoutRecord, ++round));
    const double seconds = run(mode, ++round);
    times.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  Report(state, name, times);
  if (mode == 3) {
    state.counters["undo_overhead"] = Median(times) / Median(without) - 1;
    state.counters["without_record_ms"] = Median(without) * 1000;
  }
}

// Median milliseconds to delete a flushed file of size bytes in the game's
// folder: what the volume charges for giving a journal's room back.
double FreeMilliseconds(int64_t size) {
  const std::string name = Game().Root + "freed.bin";
  const std::vector<uint8_t> bytes(static_cast<size_t>(size), 0x5A);
  std::vector<double> times;
  for (int n = 0; n < 5; ++n) {
    {
      TFileStream file(name, TFileMode::Create);
      file.Write(bytes.data(), bytes.size());
      file.Flush();
    }
    const auto start = Clock::now();
    RemoveFile(name);
    times.push_back(kelofs::bench::Seconds(start) * 1000);
  }
  return Median(times);
}

void BM_TransactionInPlace(benchmark::State& state) {
  int round = 0;
  Rounds(state, "inplace", round, InPlaceRun);
  if (state.range(0) == 1)
    state.counters["free_journal_ms"] = FreeMilliseconds(int64_t{kReplacements} * 256 * 1024);
}
BENCHMARK(BM_TransactionInPlace)
    ->Arg(0)
    ->Arg(2)
    ->Arg(1)
    ->Arg(3)
    ->ArgName("journal")
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

void BM_TransactionThroughCopy(benchmark::State& state) {
  // Shared by every variant: the first file must grow beyond its slot in
  // every round, or the rewrite stays in place instead of going through a copy.
  static int round = 0;
  Rounds(state, "copy", round, CopyRun);
}
BENCHMARK(BM_TransactionThroughCopy)
    ->Arg(0)
    ->Arg(2)
    ->Arg(1)
    ->Arg(3)
    ->ArgName("journal")
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

}  // namespace
