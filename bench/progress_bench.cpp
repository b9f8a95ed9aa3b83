// The terminal progress line against the same run without it: a script of
// 10,000 lines (one progress event each) run by the script engine, the line
// drawn to the null device as it would be to a terminal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "platform/clock.h"
#include "progress/eventer.h"
#include "progress/terminal_progress.h"
#include "script/scnparser.h"

namespace kelofs::bench {
namespace {

constexpr int kLines = 10000;

double RunScriptSeconds(const std::string& script, bool withLine, std::FILE* sink) {
  TEventer hub;
  hub.Sections = {{"parse", "Parsing script...", 5}, {"mount", "Mounting...", 95}};
  std::unique_ptr<TTerminalProgress> line;
  if (withLine) {
    // The clock the program gives the line.
    line = std::make_unique<TTerminalProgress>(
        100, [sink](std::string_view text) { std::fwrite(text.data(), 1, text.size(), sink); },
        [] { return 100; },
        [] { return static_cast<double>(CoarseMonotonicMilliseconds()) * 0.001; });
    hub.OnSectionStart = [&line](const TPBarSection& s) {
      line->StartSection(s.Codename, s.Text, s.Part);
    };
    hub.OnProgress = [&line](int32_t position, int32_t total) {
      line->SetProgress(position, total);
    };
  }
  scnparser parser;
  parser.Eventer = &hub;
  // Processor time, not wall time: the machine's other work stretches the
  // wall time of one run of the pair and not the other.
  const std::clock_t start = std::clock();
  parser.RunScript(script);
  if (line) line->Finish();
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

void BM_ProgressLine(benchmark::State& state) {
  TBenchFolder folder("kelofs_progress_bench");
  const std::string script = (folder.Dir / "s.txt").string();
  {
    std::ofstream out(script, std::ios::binary);
    for (int i = 0; i < kLines; ++i)
      out << "set $v" << i % 50 << "$, " << i << "\r\n";
  }
  std::FILE* sink = std::fopen("/dev/null", "wb");
  double off = 0;
  std::vector<double> ratios;
  for (auto _ : state) {
    // Alternated so that both see the same machine state; the median of
    // the pairs' ratios, so that a pair slowed by other work on the machine
    // does not move the figure.
    const double without = RunScriptSeconds(script, false, sink);
    const double seconds = RunScriptSeconds(script, true, sink);
    off += without;
    ratios.push_back(seconds / without);
    state.SetIterationTime(seconds);
  }
  if (sink) std::fclose(sink);
  std::sort(ratios.begin(), ratios.end());
  state.counters["off_ms"] = off / static_cast<double>(state.iterations()) * 1000;
  state.counters["on_vs_off"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_ProgressLine)->UseManualTime()->Iterations(31)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelofs::bench
