// One run of the program: open the log, create the event hub and the script
// engine, load the configuration, summarise the command line, run one
// script or one batch mode, end with the statistics block and the exit
// code.
//
// Exit codes: 0 when the run ended normally and its statistics count no
// fatal error, and for "-info"; 1 for everything else (no arguments, a
// script that set $ERROR$ to 1, a batch mode that stopped on a fatal error,
// a normal end whose statistics count a fatal error, and errors that nothing
// catches, such as a log that cannot be created).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "driver/engine_pass.h"
#include "driver/options.h"
#include "fs/kfs.h"
#include "progress/eventer.h"
#include "script/scnparser.h"

namespace kelofs {

// FatFileName (fs/kfs.h) is set by the run flow alone: "fifa.fat" until the
// configuration is loaded, then that of the default game; a "gametype" line
// does not change it.

// The objects of a run. The hub and the script engine live from start-up to
// the end of the run; the run flow creates and frees them.
struct TRun {
  TArgumentList Arguments;  // Arguments[0] is the program's own path
  std::unique_ptr<TEventer> Eventer;
  std::unique_ptr<scnparser> Parser;
  // How the run carries out an engine pass; empty: KfsEnginePass. Tests
  // put a recorder here.
  TEnginePass EnginePass;

  void Report(TLevel level, const std::string& text);
};

struct TRunResult {
  int ExitCode = 0;
  // The process is to end now, leaving the progress library unclosed and
  // the hub and script engine as they are (a stop, $ERROR$).
  bool AtOnce = false;
  // Started without arguments: the usage text belongs on standard error.
  bool ShowUsage = false;
};

// What a first argument "--help" or "-h" ("--version" or "-v") asks for:
// the usage text (the version line), to be printed on standard output with
// exit code 0 instead of a run, so no log is written. Nothing for any other
// command line.
std::optional<std::string> HelpOrVersion(const TArgumentList& arguments);

// Runs the program with run.Arguments. Errors that nothing catches
// propagate (the log that cannot be created among them); the caller
// reports them and ends the process with exit code 1.
TRunResult RunProgram(TRun& run);

// The usage text for a run without arguments and for --help: modes, script
// syntax, where the log is, exit codes. Lines end with "\n".
std::string UsageText();

// The program's release version, major.minor.build, as the build was given
// it ("5.2.64").
std::string ProgramVersion();
// "kelofs " and the version, ended by "\n".
std::string VersionText();

// A version value for the progress library's setVersion: the decimal whole
// number the text holds (an optional sign, then digits only, within 32
// bits), or 0 for any other text.
int32_t VersionNumber(const std::string& text);

}  // namespace kelofs
