// The program's command line and its standard error stream, at the edge where
// the platform's own text meets the program's UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelofs {

// The command-line arguments as UTF-8, argument 0 first. Windows reads the
// wide command line (the 8-bit argv has lost every character outside the
// ANSI code page); POSIX takes argv as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Writes UTF-8 text to standard error. In a Windows console the text goes
// through the console's wide API so that every character shows; elsewhere
// (pipes, files, POSIX terminals) the bytes are written unchanged.
void WriteStandardError(std::string_view text);

// True when standard error is a terminal (a console on Windows), not a pipe
// or a file.
bool IsStandardErrorTerminal();
// The width of that terminal in columns; 80 when it cannot be told.
int TerminalColumns();

}  // namespace kelofs
