// One run of the program: open the log, create the event hub and the script
// engine, load the configuration, summarise the command line, run one
// script or one batch mode, end with the statistics block and the exit
// code.
//
// Exit codes: 0 when the run ended normally, its statistics count no fatal
// error and every task and command it was given was carried out, and for
// "-info"; 2 when it ended normally without a fatal error but at least one
// task or command was not carried out (the hub's NotCarriedOut count); 1 for
// everything else (no arguments, a script that does not exist or is a
// directory, an unknown mode or switch, a script that set $ERROR$ to 1, a batch mode
// that stopped on a fatal error, a normal end whose statistics count a fatal
// error, and errors that nothing catches, such as a log that cannot be
// created).
//
// Every run that writes its statistics block also ends with one closing
// line on the error output; "-quiet" leaves only the error lines there.
//
// An argument that starts with "-" where a switch may stand (after the
// script of a script run, after the arguments a batch mode reads in place)
// and that is no switch ends the run before the log is opened: "kelofs:
// error: unknown option ..." on the error output, exit code 1.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "codec/refpack.h"
#include "driver/engine_pass.h"
#include "driver/options.h"
#include "driver/run_log.h"
#include "fs/kfs.h"
#include "progress/eventer.h"
#include "progress/run_plan.h"
#include "progress/terminal_progress.h"
#include "script/scnparser.h"

namespace kelofs {

// The objects of a run. The hub and the script engine live from start-up to
// the end of the run; the run flow creates and frees them.
struct TRun {
  // First, so that it outlives the hub that writes to it. A test gives it
  // its own clock and separators before the run starts.
  TRunLog Log;
  TArgumentList Arguments;  // Arguments[0] is the program's own path
  // The FAT file name of the run, relative to a file system's root: set by
  // the run flow alone, "fifa.fat" until the configuration is loaded, then
  // that of the default game; a "gametype" line does not change it. Engine
  // passes and the batch modes use it.
  std::string FatFileName = "fifa.fat";
  std::unique_ptr<TEventer> Eventer;
  std::unique_ptr<scnparser> Parser;
  // The progress line on standard error, while it is a terminal.
  std::unique_ptr<TTerminalProgress> Progress;
  // How the run carries out an engine pass; empty: KfsEnginePass. Tests
  // put a recorder here.
  TEnginePass EnginePass;
  // Standard output (data: listings) and standard error (problems and the
  // closing line), one line per call; empty: nowhere.
  TTextSink Output;
  TTextSink ErrorOutput;
  // The switches of the command line, read before anything else.
  TSwitches Switches;
  // -threads=N: the threads that prepare and decode files; 0: one per core.
  size_t Threads = 0;
  // -compression=greedy|max: the encoder of everything the run compresses.
  TCompression Compression = TCompression::Greedy;
  // -dryrun: what the run would change; it is printed on standard output at
  // the end. Null for a real run.
  std::unique_ptr<TRunPlan> Plan;
  // -keepundo=N and the command line: what a run that changes a game keeps
  // of it for -undo.
  TUndoKeeping Undo;

  void Report(TLevel level, const std::string& text);
  // Writes a line (ending with "\n") on standard error, with the progress
  // line out of its way.
  void WriteErrorLine(const std::string& line);
  // Removes the progress line for good; nothing when there is none.
  void EndProgress();
};

struct TRunResult {
  int ExitCode = 0;
  // The process is to end now, leaving the progress library unclosed and
  // the hub and script engine as they are (a stop, $ERROR$).
  bool AtOnce = false;
  // Started without arguments, or with an unknown mode: the usage text
  // belongs on standard error.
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

// The usage text for a run without arguments, with an unknown mode and for
// --help:
// modes, options, script syntax, where the log is, exit codes. Lines end
// with "\n".
std::string UsageText();

// The line that closes a run on the error output, without a line end:
// "kelofs: done in 3.2 s: 12 replaced, 3 added, 1 deleted, 4 extracted; 2
// warnings, 0 errors; log: kelofs0.log", with the number not carried out
// before the log's name when there is one, and "failed" for "done" when
// the exit code is 1.
std::string ClosingLine(const TEventer& hub, int exitCode, int64_t milliseconds, int32_t warnings,
                        int32_t errors, const std::string& logName);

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
