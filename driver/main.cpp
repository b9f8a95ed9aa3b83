// The program entry: runs the program with its command line and turns the
// outcome into the exit code. An error that nothing in the run catches is
// printed as "kelofs: " and its message on standard error, exit code 1,
// and the log keeps no statistics block.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "driver/engine_pass.h"
#include "driver/run_flow.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace {

// A console window the program opened for itself closes with it: the user
// gets to read the closing line first.
void PauseInOwnConsole() {
  if (!kelofs::ConsoleClosesWithTheProgram()) return;
  kelofs::WriteStandardError("Press Enter to close this window.\n");
  kelofs::WaitForEnter();
}

// Ends the process without tearing down the run: the hub and its progress
// library stay as they are, and the operating system closes the log.
// A stop never waits: its console may be closing.
[[noreturn]] void EndAtOnce(int exitCode, bool stopped = false) {
  if (!stopped) PauseInOwnConsole();
  kelofs::SignalRunEnded();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
  kelofs::RaiseOpenFileLimit();
  // Ctrl-C, SIGTERM, SIGHUP and a closed console stop the run at its next
  // safe point, which rolls back what it changed.
  kelofs::InstallInterruptHandlers();
  kelofs::TRun run;
  run.Arguments = kelofs::ProgramArguments(argc, argv);
  run.EnginePass = kelofs::KfsEnginePass;
  // Help and the version work anywhere, even where no log could be written,
  // and leave nothing behind.
  if (const auto answer = kelofs::HelpOrVersion(run.Arguments)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  run.Output = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
  };
  // Lines for the person at the terminal go past the progress line, and
  // through the console's own text API where there is one.
  run.ErrorOutput = [&run](const std::string& line) { run.WriteErrorLine(line + "\n"); };
  try {
    const kelofs::TRunResult result = kelofs::RunProgram(run);
    run.EndProgress();
    if (result.ShowUsage) kelofs::WriteStandardError(kelofs::UsageText());
    if (result.AtOnce) EndAtOnce(result.ExitCode, kelofs::InterruptRequested());
    PauseInOwnConsole();
    kelofs::SignalRunEnded();
    return result.ExitCode;
  } catch (const kelofs::TInterrupted& stop) {
    // The run's objects rolled back on the way here.
    run.EndProgress();
    kelofs::WriteStandardError(std::string("kelofs: ") + stop.Message() + "\n");
    EndAtOnce(1, true);
  } catch (const std::exception& error) {
    run.EndProgress();
    kelofs::WriteStandardError(std::string("kelofs: ") + error.what() + "\n");
    EndAtOnce(1);
  }
}
