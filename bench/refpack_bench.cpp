// RefPack throughput beside zlib (level 6 deflate, inflate) on the same bytes
// in the same run. Three corpora are built here from fixed seeds: machine-code
// like binary, English-like text and random bytes.
//
// Each codec benchmark reports bytes_per_second (uncompressed bytes) and,
// when its zlib yardstick ran earlier in the same run, vs_zlib: the zlib time
// divided by the codec time (above 1 = faster than zlib). A table of these
// ratios and the compressed sizes is printed when the program ends, and a
// second one for the optimal parse ("max") beside the greedy parse and
// zlib's level 9: sizes, compression speed on one thread and the decoding
// speed of each encoder's output.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "codec/refpack.h"

namespace kelofs {
namespace {

using Bytes = std::vector<uint8_t>;

// splitmix64: a small, fixed generator so the corpora never change.
class TRandom {
 public:
  explicit TRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // Small values much more often than large ones (roughly Zipf-like).
  uint32_t Skewed(uint32_t n) {
    const uint32_t a = Below(n), b = Below(n);
    return static_cast<uint32_t>(uint64_t{a} * b / n);
  }

 private:
  uint64_t state_;
};

void Put32(Bytes& out, uint32_t v) {
  for (int k = 0; k < 4; ++k)
    out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// x86-64-like code: functions with prologues and epilogues, register moves,
// stack-relative loads and stores, calls to a set of targets, short branches,
// immediates, alignment padding; every few functions a table of pointers.
Bytes MakeBinary(size_t size) {
  TRandom rnd(0x5EED0001);
  Bytes out;
  out.reserve(size + 4096);
  std::vector<uint32_t> callTargets(600);
  for (auto& t : callTargets)
    t = 0x401000 + rnd.Below(0x200000);
  static const uint8_t kRegs[] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC6, 0xC7, 0xD0, 0xD8, 0xF0, 0xF8};
  while (out.size() < size) {
    // Prologue.
    static const uint8_t kPrologue[] = {0x55, 0x48, 0x89, 0xE5, 0x41, 0x57, 0x41, 0x56, 0x53};
    out.insert(out.end(), kPrologue, kPrologue + 5 + 2 * rnd.Below(3));
    out.insert(out.end(), {0x48, 0x83, 0xEC, static_cast<uint8_t>(8 * (1 + rnd.Below(16)))});
    const uint32_t body = 8 + rnd.Skewed(120);
    for (uint32_t k = 0; k < body; ++k) {
      switch (rnd.Skewed(10)) {
        case 0:  // mov reg, [rbp - disp8]
        case 1:
          out.insert(out.end(), {0x48, 0x8B, static_cast<uint8_t>(0x45 + 8 * rnd.Below(4)),
                                 static_cast<uint8_t>(0x100 - 8 * (1 + rnd.Skewed(12)))});
          break;
        case 2:  // mov [rbp - disp8], reg
          out.insert(out.end(), {0x48, 0x89, static_cast<uint8_t>(0x45 + 8 * rnd.Below(4)),
                                 static_cast<uint8_t>(0x100 - 8 * (1 + rnd.Skewed(12)))});
          break;
        case 3: {  // call rel32 to a known target
          out.push_back(0xE8);
          const uint32_t here = 0x401000 + static_cast<uint32_t>(out.size()) + 4;
          Put32(out, callTargets[rnd.Skewed(600)] - here);
          break;
        }
        case 4:  // mov reg, reg
          out.insert(out.end(), {0x48, 0x89, kRegs[rnd.Below(10)]});
          break;
        case 5:  // test + short conditional jump
          out.insert(out.end(), {0x85, 0xC0, static_cast<uint8_t>(0x74 + rnd.Below(2)),
                                 static_cast<uint8_t>(4 + rnd.Below(60))});
          break;
        case 6:  // mov eax, imm32 (often small)
          out.push_back(static_cast<uint8_t>(0xB8 + rnd.Below(8)));
          Put32(out, rnd.Below(4) ? rnd.Skewed(256) : static_cast<uint32_t>(rnd.Next()));
          break;
        case 7:  // lea rdi, [rip + disp32]
          out.insert(out.end(), {0x48, 0x8D, 0x3D});
          Put32(out, 0x1000 + rnd.Skewed(0x40000));
          break;
        default:  // cmp / add with imm8
          out.insert(out.end(), {0x48, 0x83, static_cast<uint8_t>(0xC0 + rnd.Below(64)),
                                 static_cast<uint8_t>(rnd.Skewed(64))});
          break;
      }
    }
    // Epilogue and padding to 16 bytes.
    out.insert(out.end(), {0x48, 0x83, 0xC4, 0x08, 0x5B, 0x5D, 0xC3});
    while (out.size() % 16)
      out.push_back(0xCC);
    if (rnd.Below(12) == 0) {  // a jump table or a block of constants
      const uint32_t base = 0x401000 + rnd.Below(0x100000);
      for (uint32_t k = 0, n = 4 + rnd.Below(40); k < n; ++k)
        Put32(out, base + 16 * rnd.Below(64));
    }
  }
  out.resize(size);
  return out;
}

// English-like text: sentences of words drawn with a skewed distribution from
// a fixed word list, with capitals, commas, full stops and paragraphs.
Bytes MakeText(size_t size) {
  static const char* const kWords[] = {
      "the",     "of",       "and",     "to",     "a",       "in",     "is",      "it",
      "you",     "that",     "he",      "was",    "for",     "on",     "are",     "with",
      "as",      "his",      "they",    "be",     "at",      "one",    "have",    "this",
      "from",    "or",       "had",     "by",     "hot",     "word",   "but",     "what",
      "some",    "we",       "can",     "out",    "other",   "were",   "all",     "there",
      "when",    "up",       "use",     "your",   "how",     "said",   "an",      "each",
      "she",     "which",    "do",      "their",  "time",    "if",     "will",    "way",
      "about",   "many",     "then",    "them",   "write",   "would",  "like",    "so",
      "these",   "her",      "long",    "make",   "thing",   "see",    "him",     "two",
      "has",     "look",     "more",    "day",    "could",   "go",     "come",    "did",
      "number",  "sound",    "no",      "most",   "people",  "my",     "over",    "know",
      "water",   "than",     "call",    "first",  "who",     "may",    "down",    "side",
      "been",    "now",      "find",    "any",    "new",     "work",   "part",    "take",
      "get",     "place",    "made",    "live",   "where",   "after",  "back",    "little",
      "only",    "round",    "man",     "year",   "came",    "show",   "every",   "good",
      "me",      "give",     "our",     "under",  "name",    "very",   "through", "just",
      "form",    "sentence", "great",   "think",  "say",     "help",   "low",     "line",
      "differ",  "turn",     "cause",   "much",   "mean",    "before", "move",    "right",
      "boy",     "old",      "too",     "same",   "tell",    "does",   "set",     "three",
      "want",    "air",      "well",    "also",   "play",    "small",  "end",     "put",
      "home",    "read",     "hand",    "port",   "large",   "spell",  "add",     "even",
      "land",    "here",     "must",    "big",    "high",    "such",   "follow",  "act",
      "why",     "ask",      "men",     "change", "went",    "light",  "kind",    "off",
      "need",    "house",    "picture", "try",    "us",      "again",  "animal",  "point",
      "mother",  "world",    "near",    "build",  "self",    "earth",  "father",  "head",
      "stand",   "own",      "page",    "should", "country", "found",  "answer",  "school",
      "grow",    "study",    "still",   "learn",  "plant",   "cover",  "food",    "sun",
      "four",    "between",  "state",   "keep",   "eye",     "never",  "last",    "let",
      "thought", "city",     "tree",    "cross",  "farm",    "hard",   "start",   "might",
      "story",   "saw",      "far",     "sea",    "draw",    "left",   "late",    "run",
      "while",   "press",    "close",   "night",  "real",    "life",   "few",     "north",
      "match",   "season",   "league",  "goal",   "player",  "club",   "stadium", "archive"};
  constexpr uint32_t kCount = sizeof kWords / sizeof kWords[0];
  TRandom rnd(0x5EED0002);
  Bytes out;
  out.reserve(size + 64);
  bool sentenceStart = true;
  uint32_t wordsInSentence = 0, sentencesInParagraph = 0;
  while (out.size() < size) {
    std::string word = kWords[rnd.Skewed(kCount)];
    if (sentenceStart) word[0] = static_cast<char>(word[0] - 'a' + 'A');
    out.insert(out.end(), word.begin(), word.end());
    sentenceStart = false;
    ++wordsInSentence;
    if (wordsInSentence > 4 && rnd.Below(10) == 0) {
      out.push_back('.');
      sentenceStart = true;
      wordsInSentence = 0;
      if (++sentencesInParagraph > 3 && rnd.Below(4) == 0) {
        out.insert(out.end(), {'\r', '\n', '\r', '\n'});
        sentencesInParagraph = 0;
        continue;
      }
    } else if (rnd.Below(14) == 0) {
      out.push_back(',');
    }
    out.push_back(' ');
  }
  out.resize(size);
  return out;
}

Bytes MakeRandom(size_t size) {
  TRandom rnd(0x5EED0003);
  Bytes out(size);
  for (auto& b : out)
    b = static_cast<uint8_t>(rnd.Next() >> 56);
  return out;
}

struct TCorpus {
  const char* Name;
  Bytes Plain;
  Bytes Packed;     // RefPack, greedy parse
  Bytes Deflated;   // zlib level 6
  Bytes PackedMax;  // RefPack, optimal parse
  Bytes Deflated9;  // zlib level 9
};

Bytes Deflate(const Bytes& in, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level) != Z_OK)
    std::abort();
  out.resize(size);
  return out;
}

void Inflate(const Bytes& in, Bytes& out) {
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &size, in.data(), static_cast<uLong>(in.size())) != Z_OK ||
      size != out.size())
    std::abort();
}

TCorpus& Corpus(int which) {
  // Never freed: the summary reads them while the program ends.
  static auto* corpora = new TCorpus[3]{
      {"binary", MakeBinary(15 * 1024 * 1024), {}, {}, {}, {}},
      {"text", MakeText(4 * 1024 * 1024), {}, {}, {}, {}},
      {"random", MakeRandom(1024 * 1024), {}, {}, {}, {}},
  };
  TCorpus& c = corpora[which];
  if (c.Packed.empty()) {
    c.Packed = CompressBuffer(c.Plain);
    c.Deflated = Deflate(c.Plain);
    c.PackedMax = CompressBuffer(c.Plain, TCompression::Max);
    c.Deflated9 = Deflate(c.Plain, 9);
    if (DecompressBuffer(c.Packed) != c.Plain) std::abort();
    if (DecompressBuffer(c.PackedMax) != c.Plain) std::abort();
  }
  return c;
}

// Processor seconds per iteration of each benchmark's fastest run: the
// machine may be shared, and other work only ever slows a run down.
enum TOperation {
  opRefPackCompress,
  opDeflate,
  opRefPackDecompress,
  opInflate,
  opRefPackDecompressFresh,
  opRefPackCompressMax,
  opDeflate9,
  opRefPackDecompressMax,
  opCount
};
struct TTimes {
  double Seconds[opCount] = {};
  bool Measured[opCount] = {};
};
std::map<int, TTimes>& Times() {
  // Never freed: the summary reads it while the program ends.
  static auto* times = new std::map<int, TTimes>;
  return *times;
}

// Runs body per iteration, records the time per iteration, sets the counters.
template <typename TBody>
void Measure(benchmark::State& state, int which, TOperation op, size_t compressedSize, TBody body) {
  const TCorpus& c = Corpus(which);
  // Processor time, as the CPU column shows: other work on the machine
  // should not tilt the ratios.
  const std::clock_t start = std::clock();
  for (auto _ : state)
    body(c);
  const double elapsed = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  TTimes& t = Times()[which];
  const double perIteration = elapsed / static_cast<double>(state.iterations());
  if (!t.Measured[op] || perIteration < t.Seconds[op]) t.Seconds[op] = perIteration;
  t.Measured[op] = true;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.Plain.size()));
  state.counters["compressed"] = static_cast<double>(compressedSize);
  const bool ours = op != opDeflate && op != opInflate && op != opDeflate9;
  const TOperation yardstick = op == opRefPackCompress      ? opDeflate
                               : op == opRefPackCompressMax ? opDeflate9
                                                            : opInflate;
  if (ours && t.Measured[yardstick] && t.Seconds[op] > 0)
    state.counters["vs_zlib"] = t.Seconds[yardstick] / t.Seconds[op];
  state.SetLabel(c.Name);
}

void BM_Deflate6(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Measure(state, which, opDeflate, Corpus(which).Deflated.size(),
          [](const TCorpus& c) { benchmark::DoNotOptimize(Deflate(c.Plain)); });
}

void BM_RefPackCompress(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Bytes dest(CompressBound(Corpus(which).Plain.size()));
  Measure(state, which, opRefPackCompress, Corpus(which).Packed.size(), [&](const TCorpus& c) {
    benchmark::DoNotOptimize(CompressBuffer(c.Plain, dest));
    benchmark::ClobberMemory();
  });
}

void BM_Inflate(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Bytes out(Corpus(which).Plain.size());
  Measure(state, which, opInflate, Corpus(which).Deflated.size(), [&](const TCorpus& c) {
    Inflate(c.Deflated, out);
    benchmark::ClobberMemory();
  });
}

// Into a buffer kept from call to call, as inflate's output above.
void BM_RefPackDecompress(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  TDecodeBuffer buffer;
  Measure(state, which, opRefPackDecompress, Corpus(which).Packed.size(), [&](const TCorpus& c) {
    benchmark::DoNotOptimize(DecompressBuffer(c.Packed, buffer).data());
    benchmark::ClobberMemory();
  });
}

void BM_Deflate9(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Measure(state, which, opDeflate9, Corpus(which).Deflated9.size(),
          [](const TCorpus& c) { benchmark::DoNotOptimize(Deflate(c.Plain, 9)); });
}

// The optimal parse, one thread.
void BM_RefPackCompressMax(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Bytes dest(CompressBound(Corpus(which).Plain.size()));
  Measure(state, which, opRefPackCompressMax, Corpus(which).PackedMax.size(),
          [&](const TCorpus& c) {
            benchmark::DoNotOptimize(CompressBufferMax(c.Plain, dest));
            benchmark::ClobberMemory();
          });
}

// The optimal parse's output decoded, as BM_RefPackDecompress decodes the
// greedy parse's.
void BM_RefPackDecompressMax(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  TDecodeBuffer buffer;
  Measure(state, which, opRefPackDecompressMax, Corpus(which).PackedMax.size(),
          [&](const TCorpus& c) {
            benchmark::DoNotOptimize(DecompressBuffer(c.PackedMax, buffer).data());
            benchmark::ClobberMemory();
          });
}

// Into a new buffer every time: the cost of allocating and first touching it.
void BM_RefPackDecompressFresh(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  Measure(state, which, opRefPackDecompressFresh, Corpus(which).Packed.size(),
          [](const TCorpus& c) { benchmark::DoNotOptimize(DecompressBuffer(c.Packed)); });
}

// The yardstick of each pair is registered first so that its time is known
// when the codec's ratio counter is set. Three repetitions each; the console
// shows their mean, median and spread, the summary the fastest run.
void Setup(benchmark::internal::Benchmark* b) {
  b->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Repetitions(3)->DisplayAggregatesOnly(true);
}
BENCHMARK(BM_Deflate6)->Apply(Setup);
BENCHMARK(BM_RefPackCompress)->Apply(Setup);
BENCHMARK(BM_Inflate)->Apply(Setup);
BENCHMARK(BM_RefPackDecompress)->Apply(Setup);
BENCHMARK(BM_RefPackDecompressFresh)->Apply(Setup);
BENCHMARK(BM_Deflate9)->Apply(Setup);
BENCHMARK(BM_RefPackCompressMax)->Apply(Setup);
BENCHMARK(BM_RefPackDecompressMax)->Apply(Setup);

// The optimal parse beside the greedy parse and zlib -9: sizes (and how much
// smaller than the greedy parse's), MB/s of compression on one thread, and
// MB/s of decoding each output (and max's decoding speed as a share of
// greedy's).
void PrintMaxTable() {
  std::printf(
      "\nOptimal parse (max) beside the greedy parse and zlib -9, same run, fastest runs,\n"
      "MB/s of uncompressed bytes on one thread:\n");
  std::printf("%-8s %10s %10s %10s %8s %10s %9s %9s %9s %9s %9s %8s\n", "corpus", "greedy", "max",
              "zlib-9", "max vs", "zlib-9", "greedy", "max", "zlib-9", "decode", "decode", "max/");
  std::printf("%-8s %10s %10s %10s %8s %10s %9s %9s %9s %9s %9s %8s\n", "", "bytes", "bytes",
              "bytes", "greedy", "vs greedy", "MB/s", "MB/s", "MB/s", "greedy", "max", "greedy");
  for (const auto& [which, t] : Times()) {
    const TCorpus& c = Corpus(which);
    const double mb = static_cast<double>(c.Plain.size()) / 1e6;
    auto Speed = [&](TOperation op) {
      char text[32] = "-";
      if (t.Measured[op] && t.Seconds[op] > 0)
        std::snprintf(text, sizeof text, "%.1f", mb / t.Seconds[op]);
      return std::string(text);
    };
    auto Smaller = [&](size_t ours) {
      char text[32];
      std::snprintf(text, sizeof text, "%+.1f%%",
                    100.0 * (static_cast<double>(ours) / static_cast<double>(c.Packed.size()) - 1));
      return std::string(text);
    };
    char share[32] = "-";
    if (t.Measured[opRefPackDecompress] && t.Measured[opRefPackDecompressMax] &&
        t.Seconds[opRefPackDecompressMax] > 0)
      std::snprintf(share, sizeof share, "%.0f%%",
                    100.0 * t.Seconds[opRefPackDecompress] / t.Seconds[opRefPackDecompressMax]);
    std::printf("%-8s %10zu %10zu %10zu %8s %10s %9s %9s %9s %9s %9s %8s\n", c.Name,
                c.Packed.size(), c.PackedMax.size(), c.Deflated9.size(),
                Smaller(c.PackedMax.size()).c_str(), Smaller(c.Deflated9.size()).c_str(),
                Speed(opRefPackCompress).c_str(), Speed(opRefPackCompressMax).c_str(),
                Speed(opDeflate9).c_str(), Speed(opRefPackDecompress).c_str(),
                Speed(opRefPackDecompressMax).c_str(), share);
  }
}

// Prints the ratio table when the program ends, after every benchmark ran.
struct TSummary {
  ~TSummary() {
    if (Times().empty()) return;
    std::printf(
        "\nRefPack beside zlib, same run (ratio = zlib time / RefPack time, fastest runs;\n"
        "decompression into a buffer kept between calls, and into a new one each time):\n");
    std::printf("%-8s %10s %12s %12s %12s %12s %12s\n", "corpus", "bytes", "refpack", "deflate-6",
                "compress", "decompress", "decompress");
    std::printf("%-8s %10s %12s %12s %12s %12s %12s\n", "", "", "bytes", "bytes", "vs deflate-6",
                "vs inflate", "new buffer");
    for (const auto& [which, t] : Times()) {
      const TCorpus& c = Corpus(which);
      auto Ratio = [&](TOperation ours, TOperation theirs) {
        char text[32] = "-";
        if (t.Measured[ours] && t.Measured[theirs] && t.Seconds[ours] > 0)
          std::snprintf(text, sizeof text, "%.2fx", t.Seconds[theirs] / t.Seconds[ours]);
        return std::string(text);
      };
      std::printf("%-8s %10zu %12zu %12zu %12s %12s %12s\n", c.Name, c.Plain.size(),
                  c.Packed.size(), c.Deflated.size(), Ratio(opRefPackCompress, opDeflate).c_str(),
                  Ratio(opRefPackDecompress, opInflate).c_str(),
                  Ratio(opRefPackDecompressFresh, opInflate).c_str());
    }
    PrintMaxTable();
    std::fflush(stdout);
  }
} summary;

}  // namespace
}  // namespace kelofs
