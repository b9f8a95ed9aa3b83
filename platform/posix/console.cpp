/*
 * Gives the console helpers for POSIX: arguments taken as given, text written to stderr, and the
 * terminal width read from the standard error device.
 */
#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace kelofs {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void WriteStandardError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool ConsoleClosesWithTheProgram() {
  return false;
}

bool IsStandardErrorTerminal() {
  return isatty(STDERR_FILENO) == 1;
}

int TerminalColumns() {
  winsize size = {};
  // A failed query or a zero width (not a terminal) falls back to 80 columns.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace kelofs
