#include "driver/run_flow.h"

#include <limits>

#include "driver/batch_modes.h"
#include "driver/run_log.h"
#include "platform/random.h"
#include "platform/wine_prefix.h"
#include "script/paths.h"

namespace kelofs {

void TRun::Report(TLevel level, const std::string& text) {
  if (Eventer) Eventer->Event(nullptr, level, text);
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

void StartUp(TRun& run) {
  RandomizeFromClock();
  FatFileName = "fifa.fat";
  // Chooses where the registry and drive letters come from on POSIX. It is
  // taken out of the arguments: a script run still has its one argument.
  if (const std::string prefix = TakeValueOption(run.Arguments, "wineprefix"); !prefix.empty())
    SetWinePrefix(prefix);
  OpenLog();
  run.Eventer = std::make_unique<TEventer>();
  if (FlagOption(run.Arguments, "showprogress")) run.Eventer->LoadProgressLibrary();
  run.Eventer->OnEvent = LogMessage;
  CountingOn = true;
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
  FatFileName = parser.GetCurrentGame().FatFileName;
}

// The end of every run: the progress library closed and unloaded (the hub
// itself lives on until the run object goes) and the script engine freed (it
// reports nothing as it goes); the log is closed after this.
void FreeRun(TRun& run) {
  if (run.Eventer) run.Eventer->Close();
  run.Parser.reset();
}

// Returns true when the script ends the run at once ($ERROR$ is "1").
bool RunScriptMode(TRun& run) {
  scnparser& parser = *run.Parser;
  const std::string fileName =
      NormalizePath(parser.ExpandVariables(Argument(run.Arguments, 1)), false);
  parser.RunScript(fileName);
  if (!parser.Tasks.empty()) RunEnginePass(run, ScriptEnginePlan(parser));
  return parser.ExpandVariables("$ERROR$") == "1";
}

TRunResult EndOfRun(TRun& run) {
  FreeRun(run);
  if (Argument(run.Arguments, 1).empty()) {
    CloseLog();
    return {1, false, true};
  }
  const bool fatal = MessageCounts[lvFatal] > 0;
  WriteStatistics();
  return {fatal ? 1 : 0, false, false};
}

}  // namespace

TRunResult RunProgram(TRun& run) {
  StartUp(run);
  const TArgumentList& arguments = run.Arguments;
  if (Argument(arguments, 1) == "-info") {
    FreeRun(run);
    CloseLog();
    return {0, false, false};
  }
  const size_t count = ArgumentCount(arguments);
  if (count >= 1) run.Report(lvNote, std::to_string(count) + ": " + CommandLineSummary(arguments));
  if (count == 1 && RunScriptMode(run)) return {1, true, false};
  switch (RunBatchMode(run)) {
    case TModeEnd::GoOn:
      break;
    case TModeEnd::Stop:
      return {1, true, false};
    case TModeEnd::StopWithStatistics:
      FreeRun(run);
      WriteStatistics();
      return {1, true, false};
  }
  return EndOfRun(run);
}

std::string UsageText() {
  return "Usage: kelofs SCRIPT\n"
         "       kelofs MODE ARGUMENTS [-config=FILE] [-gametype=CODENAME] [-fshhashing=MODE]"
         " [-showprogress]\n"
         "       kelofs -info\n"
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
         "Exit codes: 0 the run ended normally without fatal errors, or -info;\n"
         "            1 no arguments, a script set $ERROR$ to 1, a fatal error, or an error"
         " that ended the run (the message is on standard error).\n";
}

}  // namespace kelofs
