// The command-line batch modes, chosen by the first argument after the
// configuration is loaded and the command line summarised. Most hand their
// mounts and tasks to the run's script engine through its engine-facing
// calls, with their arguments as given, and make their own engine pass; the
// others call the archive and FAT classes directly.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelofs {

struct TRun;

enum class TModeEnd {
  GoOn,                // no mode, or the mode finished: the normal end of run follows
  Stop,                // a fatal error stopped the mode: end now, no statistics
  StopWithStatistics,  // as Stop, after the statistics block
  NoMode,              // the first argument names no mode
};

// True when word is a mode's name ("-r..." and "-a..." by their first two
// characters).
bool IsBatchModeWord(const std::string& word);

// What a mode reads from its command line: the arguments after its word
// that it reads in place, whatever they start with (paths, names,
// patterns), and the switches of its own that may stand after them ("-c").
// None of either for a word that names no mode.
struct TBatchModeShape {
  size_t Arguments = 0;
  std::vector<std::string> Switches;
};
TBatchModeShape BatchModeShape(const std::string& word);

// Tests the modes in their fixed order; at most one matches. The mode word
// is compared exactly ("-r" and "-a" by the first two characters only).
// Every fatal error that stops a mode is reported at lvFatal first. Errors
// raised inside the engine pass or the archive operations propagate.
TModeEnd RunBatchMode(TRun& run);

// One line per mode this build has, each ended by "\n", for the usage text.
std::string BatchModeUsage();

}  // namespace kelofs
