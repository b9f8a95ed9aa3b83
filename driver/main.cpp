// The program entry: runs the program with its command line and turns the
// outcome into the exit code. An error that nothing in the run catches is
// printed as "kelofs: " and its message on standard error, exit code 1,
// and the log keeps no statistics block.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "driver/engine_pass.h"
#include "driver/run_flow.h"
#include "platform/files.h"

namespace {

// Ends the process without tearing down the run: the hub and its progress
// library stay as they are, and the operating system closes the log.
[[noreturn]] void EndAtOnce(int exitCode) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
  kelofs::RaiseOpenFileLimit();
  kelofs::TRun run;
  run.Arguments.assign(argv, argv + argc);
  run.EnginePass = kelofs::KfsEnginePass;
  try {
    const kelofs::TRunResult result = kelofs::RunProgram(run);
    if (result.ShowUsage) std::fputs(kelofs::UsageText().c_str(), stderr);
    if (result.AtOnce) EndAtOnce(result.ExitCode);
    return result.ExitCode;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelofs: %s\n", error.what());
    EndAtOnce(1);
  }
}
