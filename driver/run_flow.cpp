#include "driver/run_flow.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "driver/batch_modes.h"
#include "driver/run_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/text_compare.h"
#include "platform/wine_prefix.h"
#include "script/paths.h"

namespace kelofs {

void TRun::Report(TLevel level, const std::string& text) {
  if (Eventer) Eventer->Event(nullptr, level, text);
}

void TRun::WriteErrorLine(const std::string& line) {
  if (Progress)
    Progress->WriteLine(line);
  else
    WriteStandardError(line);
}

void TRun::EndProgress() {
  if (!Progress) return;
  Progress->Finish();
  if (Eventer) {
    Eventer->OnSectionStart = nullptr;
    Eventer->OnProgress = nullptr;
  }
  Progress.reset();
}

int32_t VersionNumber(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return 0;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return 0;
  return static_cast<int32_t>(value);
}

namespace {

// The progress line, fed by the hub with the configured sections, on a
// terminal only and unless -noprogress or -quiet turns it off.
void StartTerminalProgress(TRun& run) {
  if (run.NoProgress || run.Quiet || !IsStandardErrorTerminal()) return;
  int64_t totalParts = 0;
  for (const TPBarSection& section : run.Eventer->Sections)
    totalParts += std::max<int32_t>(section.Part, 0);
  run.Progress = std::make_unique<TTerminalProgress>(
      totalParts, WriteStandardError, TerminalColumns,
      [] { return static_cast<double>(MonotonicMilliseconds()) / 1000.0; });
  TTerminalProgress* progress = run.Progress.get();
  run.Eventer->OnSectionStart = [progress](const TPBarSection& section) {
    progress->StartSection(section.Codename, section.Text, section.Part);
  };
  run.Eventer->OnProgress = [progress](int32_t position, int32_t total) {
    progress->SetProgress(position, total);
  };
}

void StartUp(TRun& run) {
  RandomizeFromClock();
  run.FatFileName = "fifa.fat";
  // Chooses where the registry and drive letters come from on POSIX. It is
  // taken out of the arguments: a script run still has its one argument.
  if (const std::string prefix = TakeValueOption(run.Arguments, "wineprefix"); !prefix.empty())
    SetWinePrefix(prefix);
  run.Log.Open();
  run.Eventer = std::make_unique<TEventer>();
  if (FlagOption(run.Arguments, "showprogress")) run.Eventer->LoadProgressLibrary();
  TRunLog* log = &run.Log;
  run.Eventer->OnEvent = [log](const void* sender, TLevel level, const std::string& text) {
    log->Message(sender, level, text);
  };
  run.Parser = std::make_unique<scnparser>();
  run.Parser->Eventer = run.Eventer.get();
  const std::string configFile = ValueOption(run.Arguments, "config");
  if (!configFile.empty()) run.Parser->AddConfigFile(configFile);
  run.Parser->LoadConfiguration();
  scnparser& parser = *run.Parser;
  if (parser.ExpandVariables("$_SHOWPROGRESS$") == "1" && !run.Eventer->Active())
    run.Eventer->LoadProgressLibrary();
  if (run.Eventer->Active())
    run.Eventer->SetVersion(VersionNumber(parser.ExpandVariables("$kelofs_ver_major$")),
                            VersionNumber(parser.ExpandVariables("$kelofs_ver_minor$")),
                            VersionNumber(parser.ExpandVariables("$kelofs_ver_build$")),
                            parser.ExpandVariables("$kelofs_ver_status$"));
  run.FatFileName = parser.GetCurrentGame().FatFileName;
  StartTerminalProgress(run);
}

// The end of every run: the progress library closed and unloaded (the hub
// itself lives on until the run object goes) and the script engine freed (it
// reports nothing as it goes); the log is closed after this.
void FreeRun(TRun& run) {
  run.EndProgress();
  if (run.Eventer) run.Eventer->Close();
  run.Parser.reset();
}

// The switches that may stand anywhere, matched whole with case ignored:
// the field each one sets, or null for any other argument.
bool* SwitchField(TRun& run, const std::string& argument) {
  if (SameTextIgnoreCase(argument, "-quiet")) return &run.Quiet;
  if (SameTextIgnoreCase(argument, "-noprogress")) return &run.NoProgress;
  if (SameTextIgnoreCase(argument, "-decompressed")) return &run.Decompressed;
  return nullptr;
}

bool IsThreadsSwitch(const std::string& argument) {
  constexpr std::string_view kThreads = "-threads=";
  return argument.size() >= kThreads.size() &&
         SameTextIgnoreCase(std::string_view(argument).substr(0, kThreads.size()), kThreads);
}

bool IsCompressionSwitch(const std::string& argument) {
  constexpr std::string_view kCompression = "-compression=";
  return argument.size() >= kCompression.size() &&
         SameTextIgnoreCase(std::string_view(argument).substr(0, kCompression.size()),
                            kCompression);
}

void ReadSwitches(TRun& run) {
  for (size_t n = 1; n < run.Arguments.size(); ++n) {
    if (bool* field = SwitchField(run, run.Arguments[n])) *field = true;
    if (IsThreadsSwitch(run.Arguments[n])) run.ThreadsText = run.Arguments[n];
    if (IsCompressionSwitch(run.Arguments[n])) run.CompressionText = run.Arguments[n];
  }
}

// The encoder -compression= names, once the log is open to say what is wrong
// with it. False, after a fatal report, for a value that names none: the
// run must not write files with an encoder the user did not ask for.
bool ReadCompression(TRun& run) {
  if (run.CompressionText.empty()) return true;
  const std::string value = run.CompressionText.substr(std::string_view("-compression=").size());
  const std::optional<TCompression> compression = CompressionByName(value);
  if (!compression) {
    run.Report(lvFatal, run.CompressionText +
                            " names no compression: use -compression=greedy (the default) or"
                            " -compression=max");
    return false;
  }
  run.Compression = *compression;
  run.CompressionText.clear();
  return true;
}

// More threads than this only cost memory.
constexpr size_t kMostThreads = 256;

// The number -threads= gives, once the log is open to say what is wrong with
// it: a whole number from 1 to kMostThreads, else the machine's cores.
void ReadThreads(TRun& run) {
  if (run.ThreadsText.empty()) return;
  const std::string value = run.ThreadsText.substr(std::string_view("-threads=").size());
  size_t n = 0;
  bool valid = !value.empty() && value.size() <= 3;
  for (const char c : value) {
    if (c < '0' || c > '9') valid = false;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  if (valid && n >= 1 && n <= kMostThreads) {
    run.Threads = n;
  } else {
    run.Report(lvWarning, run.ThreadsText + " is not a number of threads from 1 to " +
                              std::to_string(kMostThreads) + "; one thread per core is used");
  }
  run.ThreadsText.clear();
}

// Takes the switches off the argument list, so that "kelofs script.txt
// -quiet" is still the script mode and the batch modes find their arguments
// in place. False when a switch's value stops the run (see ReadCompression).
bool TakeSwitches(TRun& run) {
  TArgumentList kept;
  for (size_t n = 0; n < run.Arguments.size(); ++n)
    if (n == 0 || (!SwitchField(run, run.Arguments[n]) && !IsThreadsSwitch(run.Arguments[n]) &&
                   !IsCompressionSwitch(run.Arguments[n])))
      kept.push_back(run.Arguments[n]);
  run.Arguments = std::move(kept);
  ReadThreads(run);
  return ReadCompression(run);
}

// Returns true when the script ends the run at once ($ERROR$ is "1").
bool RunScriptMode(TRun& run) {
  scnparser& parser = *run.Parser;
  const std::string argument = Argument(run.Arguments, 1);
  const std::string fileName = NormalizePath(parser.ExpandVariables(argument), false);
  // A mode word alone is tried as a script first and then runs as the mode:
  // the mode reports what it misses.
  if (!IsBatchModeWord(argument)) {
    if (DirectoryExists(fileName)) {
      run.Report(lvFatal, fileName + " is a directory, not a script file");
      return false;
    }
    if (!FileExists(fileName)) {
      run.Report(lvFatal, "File not found: " + fileName);
      return false;
    }
  }
  parser.RunScript(fileName);
  if (!parser.Tasks.empty()) RunEnginePass(run, ScriptEnginePlan(parser));
  return parser.ExpandVariables("$ERROR$") == "1";
}

// The statistics block, then the closing line.
void WriteEnd(TRun& run, int exitCode) {
  const std::string logName = run.Log.FileName();
  const int64_t milliseconds = run.Log.ElapsedMilliseconds();
  run.Log.WriteStatistics();
  if (run.ErrorOutput && !run.Quiet && run.Eventer)
    run.ErrorOutput(ClosingLine(*run.Eventer, exitCode, milliseconds, run.Log.Counts()[lvWarning],
                                run.Log.Counts()[lvFatal], logName));
}

TRunResult EndOfRun(TRun& run) {
  FreeRun(run);
  if (Argument(run.Arguments, 1).empty()) {
    run.Log.Close();
    return {1, false, true};
  }
  int exitCode = 0;
  if (!run.Log.WriteFailure().empty()) {
    // A log that lost lines is no record of a successful run.
    run.WriteErrorLine("kelofs: error: the log could not be written: " + run.Log.WriteFailure());
    exitCode = 1;
  } else if (run.Log.Counts()[lvFatal] > 0) {
    exitCode = 1;
  }
  if (exitCode == 0 && run.Eventer && run.Eventer->Counted(TOutcome::NotCarriedOut) > 0)
    exitCode = 2;
  WriteEnd(run, exitCode);
  return {exitCode, false, false};
}

std::string Plural(int64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

std::optional<std::string> HelpOrVersion(const TArgumentList& arguments) {
  const std::string first = Argument(arguments, 1);
  if (first == "--help" || first == "-h") return UsageText();
  if (first == "--version" || first == "-v") return VersionText();
  return std::nullopt;
}

TRunResult RunProgram(TRun& run) {
  ReadSwitches(run);
  run.Log.SetConsoleEcho(run.ErrorOutput, run.Quiet);
  StartUp(run);
  if (Argument(run.Arguments, 1) == "-info") {
    FreeRun(run);
    run.Log.Close();
    return {0, false, false};
  }
  const size_t given = ArgumentCount(run.Arguments);
  if (given >= 1)
    run.Report(lvNote, std::to_string(given) + ": " + CommandLineSummary(run.Arguments));
  if (!TakeSwitches(run)) {
    FreeRun(run);
    WriteEnd(run, 1);
    return {1, true, false};
  }
  const size_t count = ArgumentCount(run.Arguments);
  if (count == 1 && RunScriptMode(run)) return {1, true, false};
  switch (RunBatchMode(run)) {
    case TModeEnd::GoOn:
      break;
    case TModeEnd::Stop:
      return {1, true, false};
    case TModeEnd::StopWithStatistics:
      FreeRun(run);
      WriteEnd(run, 1);
      return {1, true, false};
    case TModeEnd::NoMode:
      // One argument was the script; more than one must start with a mode.
      if (count >= 2) {
        run.Report(lvFatal, "Unknown mode: " + Argument(run.Arguments, 1));
        return {1, true, true};
      }
      break;
  }
  return EndOfRun(run);
}

std::string ClosingLine(const TEventer& hub, int exitCode, int64_t milliseconds, int32_t warnings,
                        int32_t errors, const std::string& logName) {
  const int64_t tenths = (milliseconds + 50) / 100;
  std::string line = std::string("kelofs: ") + (exitCode == 1 ? "failed" : "done") + " in " +
                     std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s: ";
  line += std::to_string(hub.Counted(TOutcome::Replaced)) + " replaced, ";
  line += std::to_string(hub.Counted(TOutcome::Added)) + " added, ";
  line += std::to_string(hub.Counted(TOutcome::Deleted)) + " deleted, ";
  line += std::to_string(hub.Counted(TOutcome::Extracted)) + " extracted; ";
  line += Plural(warnings, "warning") + ", " + Plural(errors, "error");
  const int64_t undone = hub.Counted(TOutcome::NotCarriedOut);
  if (undone > 0)
    line += "; " + std::to_string(undone) +
            (undone == 1 ? " task or command" : " tasks or commands") + " not carried out";
  if (!logName.empty()) line += "; log: " + logName;
  return line;
}

std::string UsageText() {
  return "Usage: kelofs SCRIPT\n"
         "       kelofs MODE ARGUMENTS [-config=FILE] [-gametype=CODENAME] [-fshhashing=MODE]"
         " [-showprogress]\n"
         "       kelofs -info\n"
         "       kelofs --help | -h       this text\n"
         "       kelofs --version | -v    the version\n"
         "       Any run may add -wineprefix=DIR: on Linux, the Wine prefix whose registry and"
         " drive letters the run uses (default $WINEPREFIX, else ~/.wine).\n"
         "\n"
         "A script is a text file of lines such as: mountfs $GAMEDIR$ / gametype fifa09 /"
         " -ar data/kit.fsh|c, C:\\mods\\kit.fsh / set $A$, 1 / if $A$ == 1 / else / goto label\n"
         "\n"
         "Modes:\n" +
         BatchModeUsage() +
         "\n"
         "The log is kelofs0.log (or the next free kelofsN.log) in the working directory.\n"
         "\n"
         "Options anywhere on the line: -quiet (only errors on standard error, no progress line),"
         " -noprogress (no progress line on the terminal),"
         " -decompressed (-e, -depackfs, -depackbig: write compressed files decompressed),"
         " -threads=N (threads that prepare and decode files; default one per core; the"
         " results are the same for any number),"
         " -compression=greedy|max (the encoder of files stored compressed: tasks with |c,"
         " -createfs, -createbig, -compress; greedy, the default, writes the format's"
         " reference bytes; max writes the smallest files it can find, several times more"
         " slowly; both decode everywhere).\n"
         "\n"
         "Warnings and errors are also written to standard error as they happen, and the run"
         " ends with one line there that sums it up; listings go to standard output.\n"
         "\n"
         "Exit codes: 0 everything the run was asked to do was done, -info, --help or --version;\n"
         "            1 the run failed: no arguments, an unknown mode, a script that does not"
         " exist, a script set $ERROR$ to 1, a fatal error, or an error that ended the run;\n"
         "            2 the run ended normally, but at least one task or command was not"
         " carried out (see the warnings).\n";
}

std::string ProgramVersion() {
  return KELOFS_VERSION;
}

std::string VersionText() {
  return "kelofs " + ProgramVersion() + "\n";
}

}  // namespace kelofs
