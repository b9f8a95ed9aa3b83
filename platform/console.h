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

// Whether the run ends by waiting for Enter: only when its console window
// is its own (the program is the console's only process, as when a script
// is dropped onto the program or a shortcut, or the program is double-
// clicked), since that window closes with the program and takes the result
// with it; and only when standard input is that console, so a run whose
// input is closed, a pipe or a file never waits.
bool ShouldWaitForEnter(unsigned processesInConsole, bool inputIsConsole);
// The decision for this process. POSIX terminals outlive the program: never.
bool ConsoleClosesWithTheProgram();
// Waits until a line is entered or input ends.
void WaitForEnter();

}  // namespace kelofs
