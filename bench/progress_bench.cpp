// The terminal progress line against the same run without it: a script of
// 10,000 lines (one progress event each) run by the script engine, the line
// drawn to the null device as it would be to a terminal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "bench/bench_support.h"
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
    const auto start = Clock::now();
    line = std::make_unique<TTerminalProgress>(
        100, [sink](std::string_view text) { std::fwrite(text.data(), 1, text.size(), sink); },
        [] { return 100; }, [start] { return Seconds(start); });
    hub.OnSectionStart = [&line](const TPBarSection& s) {
      line->StartSection(s.Codename, s.Text, s.Part);
    };
    hub.OnProgress = [&line](int32_t position, int32_t total) {
      line->SetProgress(position, total);
    };
  }
  scnparser parser;
  parser.Eventer = &hub;
  const auto start = Clock::now();
  parser.RunScript(script);
  if (line) line->Finish();
  return Seconds(start);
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
  double on = 0, off = 0;
  for (auto _ : state) {
    // Alternated so that both see the same machine state.
    off += RunScriptSeconds(script, false, sink);
    const double seconds = RunScriptSeconds(script, true, sink);
    on += seconds;
    state.SetIterationTime(seconds);
  }
  if (sink) std::fclose(sink);
  const double n = static_cast<double>(state.iterations());
  state.counters["off_ms"] = off / n * 1000;
  state.counters["on_vs_off"] = on / off;
}
BENCHMARK(BM_ProgressLine)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelofs::bench
