#include "driver/run_flow.h"

#include <algorithm>
#include <limits>

#include "base/random.h"
#include "driver/batch_modes.h"
#include "driver/run_log.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "script/paths.h"
#include "script/variables.h"
#include "wine/wine_prefix.h"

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
  if (run.Switches.Flag("noprogress") || run.Switches.Flag("quiet") || !IsStandardErrorTerminal())
    return;
  int64_t totalParts = 0;
  for (const TPBarSection& section : run.Eventer->Sections)
    totalParts += std::max<int32_t>(section.Part, 0);
  run.Progress = std::make_unique<TTerminalProgress>(
      totalParts, WriteStandardError, TerminalColumns,
      [] { return static_cast<double>(CoarseMonotonicMilliseconds()) * 0.001; });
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
  // On POSIX the registry and the drive letters are the Wine prefix's.
  InstallWineServices();
  // Chooses where the registry and drive letters come from on POSIX.
  if (const std::string prefix = run.Switches.Value("wineprefix"); !prefix.empty())
    SetWinePrefix(prefix);
  run.Log.Open();
  run.Eventer = std::make_unique<TEventer>();
  if (run.Switches.Flag("showprogress")) run.Eventer->LoadProgressLibrary();
  TRunLog* log = &run.Log;
  run.Eventer->OnEvent = [log](const void* sender, TLevel level, const std::string& text) {
    log->Message(sender, level, text);
  };
  run.Parser = std::make_unique<scnparser>();
  run.Parser->Eventer = run.Eventer.get();
  if (run.Switches.Flag("dryrun")) {
    run.Plan = std::make_unique<TRunPlan>();
    run.Parser->Plan = run.Plan.get();
  }
  const std::string configFile = run.Switches.Value("config");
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

// The encoder -compression= names, once the log is open to say what is wrong
// with it. False, after a fatal report, for a value that names none: the
// run must not write files with an encoder the user did not ask for.
bool ReadCompression(TRun& run) {
  const std::string given = run.Switches.Argument("compression");
  if (given.empty()) return true;
  const std::optional<TCompression> compression =
      CompressionByName(run.Switches.Value("compression"));
  if (!compression) {
    run.Report(lvFatal, given +
                            " names no compression: use -compression=greedy (the default) or"
                            " -compression=max");
    return false;
  }
  run.Compression = *compression;
  return true;
}

// More threads than this only cost memory.
constexpr size_t kMostThreads = 256;

// The number -threads= gives, once the log is open to say what is wrong with
// it: a whole number from 1 to kMostThreads, else the machine's cores.
void ReadThreads(TRun& run) {
  const std::string given = run.Switches.Argument("threads");
  if (given.empty()) return;
  const std::string value = run.Switches.Value("threads");
  size_t n = 0;
  bool valid = !value.empty() && value.size() <= 3;
  for (const char c : value) {
    if (c < '0' || c > '9') valid = false;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  if (valid && n >= 1 && n <= kMostThreads) {
    run.Threads = n;
  } else {
    run.Report(lvWarning, given + " is not a number of threads from 1 to " +
                              std::to_string(kMostThreads) + "; one thread per core is used");
  }
}

// More undo records than this are no choice anyone makes.
constexpr int kMostUndoRecords = 999;

// What the run keeps for -undo: -keepundo=N, once the log is open to say
// what is wrong with it, and the run's command line for the history.
void ReadUndoKeeping(TRun& run) {
  run.Undo.Active = true;
  run.Undo.Keep = kDefaultUndoRecords;
  std::string what;
  for (size_t n = 1; n < run.Arguments.size(); ++n) {
    const std::string& argument = run.Arguments[n];
    if (!what.empty()) what += ' ';
    what += argument.find(' ') == std::string::npos ? argument : "\"" + argument + "\"";
  }
  run.Undo.What = what;
  const std::string given = run.Switches.Argument("keepundo");
  if (given.empty()) return;
  const std::string value = run.Switches.Value("keepundo");
  bool valid = !value.empty() && value.size() <= 3;
  int n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') valid = false;
    n = n * 10 + (c - '0');
  }
  if (valid && n <= kMostUndoRecords)
    run.Undo.Keep = n;
  else
    run.Report(lvWarning, given + " is not a number of undo records from 0 to " +
                              std::to_string(kMostUndoRecords) + "; " +
                              std::to_string(kDefaultUndoRecords) + " are kept");
}

// Where a switch may stand: after the script of a script run and after the
// arguments a mode reads in place. Before that, an argument is the mode word
// or one of the mode's paths, names and patterns, whatever it starts with.
// "-info" ends the run whatever follows it. The arguments are those the run
// will see, the taken switches off.
std::optional<std::string> UnknownSwitch(const TArgumentList& arguments) {
  TArgumentList seen = arguments;
  TakeSwitches(seen, TSwitchTaken::BeforeLog);
  TakeSwitches(seen, TSwitchTaken::AfterSummary);
  if (ArgumentCount(seen) == 0 || Argument(seen, 1) == "-info") return std::nullopt;
  const TBatchModeShape shape = BatchModeShape(Argument(seen, 1));
  return FindUnknownSwitch(seen, 2 + shape.Arguments, shape.Switches);
}

// A script may change the game it mounts, the archives it mounts or
// creates, its own folder, the working directory, the folders -allow names,
// and the registry keys of the configured games and the program's own.
void ConfineScript(TRun& run, const std::string& scriptFile) {
  if (run.Switches.Flag("unconfined")) {
    run.Report(lvNote, "The script runs unconfined: it may change any folder or registry key");
    return;
  }
  scnparser& parser = *run.Parser;
  TScriptBoundary& boundary = parser.Boundary.emplace();
  boundary.AllowFolder(ExtractFilePath(scriptFile));
  boundary.AllowFolder(CurrentDirectory());
  for (const std::string& folder : run.Switches.Values("allow")) {
    const std::string full = NormalizePath(parser.ExpandVariables(folder), true);
    if (full.empty() || !DirectoryExists(full)) {
      run.Report(lvWarning, "-allow=" + folder + " names no folder; it allows nothing");
      continue;
    }
    boundary.AllowFolder(full);
    run.Report(lvNote, "The script may also change " + full);
  }
  for (const TGame& game : parser.Configuration.Games)
    for (const auto& [root, key] : game.RegistryKeys)
      if (const auto registryRoot = RegistryRootByName(root))
        boundary.AllowRegistryKey(*registryRoot, key);
  boundary.AllowRegistryKey(TRegistryRoot::CurrentUser, "Software\\KeloFS");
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
  ConfineScript(run, fileName);
  parser.RunScript(fileName);
  if (!parser.Tasks.empty()) RunEnginePass(run, ScriptEnginePlan(parser));
  if (run.Plan)
    run.Plan->AddRemark(
        "Conditions were judged against the folders as they are now: a script whose later"
        " lines depend on what its own copy or mkdir would make may take other branches when"
        " run for real.");
  return parser.ExpandVariables("$ERROR$") == "1";
}

// A dry run's plan, on standard output and in the log.
void WritePlan(TRun& run) {
  if (!run.Plan) return;
  for (const std::string& line : run.Plan->Lines()) {
    if (run.Output) run.Output(line);
    run.Log.Message(nullptr, lvNote, "Plan: " + line);
  }
}

// The plan of a dry run, the statistics block, then the closing line.
void WriteEnd(TRun& run, int exitCode) {
  WritePlan(run);
  const std::string logName = run.Log.FileName();
  const int64_t milliseconds = run.Log.ElapsedMilliseconds();
  run.Log.WriteStatistics();
  if (run.ErrorOutput && !run.Switches.Flag("quiet") && run.Eventer) {
    std::string line = ClosingLine(*run.Eventer, exitCode, milliseconds,
                                   run.Log.Counts()[lvWarning], run.Log.Counts()[lvFatal], logName);
    // The counts are what a real run would do; nothing was done.
    if (run.Plan) line.replace(0, 7, "kelofs (dry run, nothing changed):");
    run.ErrorOutput(line);
  }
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
  run.Switches = TSwitches(run.Arguments);
  if (const auto unknown = UnknownSwitch(run.Arguments)) {
    if (run.ErrorOutput) run.ErrorOutput("kelofs: error: " + *unknown);
    return {1, false, false};
  }
  TakeSwitches(run.Arguments, TSwitchTaken::BeforeLog);
  run.Log.SetConsoleEcho(run.ErrorOutput, run.Switches.Flag("quiet"));
  StartUp(run);
  if (Argument(run.Arguments, 1) == "-info") {
    FreeRun(run);
    run.Log.Close();
    return {0, false, false};
  }
  const size_t given = ArgumentCount(run.Arguments);
  if (given >= 1)
    run.Report(lvNote, std::to_string(given) + ": " + CommandLineSummary(run.Arguments));
  // Off the list, so that "kelofs script.txt -quiet" is still the script
  // mode and the batch modes find their arguments in place.
  TakeSwitches(run.Arguments, TSwitchTaken::AfterSummary);
  ReadThreads(run);
  ReadUndoKeeping(run);
  if (!ReadCompression(run)) {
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

namespace {

// One line per switch of the table, what it does from column 24 on.
std::string SwitchUsage() {
  constexpr size_t kColumn = 24;
  std::string text;
  for (const TSwitchSpec& spec : KnownSwitches()) {
    std::string line = "  " + SwitchText(spec) + std::string(spec.ValueName);
    line += std::string(line.size() + 2 > kColumn ? 2 : kColumn - line.size(), ' ');
    text += line + std::string(spec.Help) + "\n";
  }
  return text;
}

}  // namespace

std::string UsageText() {
  return "Usage: kelofs SCRIPT [OPTIONS]\n"
         "       kelofs MODE ARGUMENTS [OPTIONS]\n"
         "       kelofs -info\n"
         "       kelofs --help | -h       this text\n"
         "       kelofs --version | -v    the version\n"
         "\n"
         "A script is a text file of lines such as: mountfs $GAMEDIR$ / gametype fifa09 /"
         " -ar data/kit.fsh|c, C:\\mods\\kit.fsh / set $A$, 1 / if $A$ == 1 / else / goto label\n"
         "\n"
         "Modes:\n" +
         BatchModeUsage() +
         "\n"
         "Options, anywhere on the line, their names with case ignored:\n" +
         SwitchUsage() +
         "After the script or a mode's arguments, an argument that starts with - and is no"
         " option ends the run before it starts (exit code 1).\n"
         "\n"
         "The log is kelofs0.log (or the next free kelofsN.log) in the working directory.\n"
         "\n"
         "Warnings and errors are also written to standard error as they happen, and the run"
         " ends with one line there that sums it up; listings go to standard output.\n"
         "\n"
         "Exit codes: 0 everything the run was asked to do was done, -info, --help or --version;\n"
         "            1 the run failed: no arguments, an unknown mode or option, a script that"
         " does not exist, a script set $ERROR$ to 1, a fatal error, or an error that ended the"
         " run;\n"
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
