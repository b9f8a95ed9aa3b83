/*
 * Console input and output on Windows. Arguments are read from the wide command line and turned
 * into UTF-8. Standard error is written as UTF-16 when it is a real console and as raw bytes
 * otherwise. The process count, the input mode and the window width are read from the console.
 */
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/win32/wide.h"

namespace kelofs {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  // The wide command line keeps characters that argv may lose to the code page; argv is used only
  // when CommandLineToArgvW fails.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    arguments.push_back(Utf8Text(wide[i]));
  LocalFree(wide);
  return arguments;
}

void WriteStandardError(std::string_view text) {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = WideText(text);
    DWORD written = 0;
    // Bytes still waiting in the C stderr buffer go out first, so text from both paths keeps its
    // order.
    std::fflush(stderr);
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool ConsoleClosesWithTheProgram() {
  DWORD processes[2] = {};
  // A list of two is enough: the return value is the total number of processes on the console,
  // even when the list is too small to hold them all.
  const DWORD attached = GetConsoleProcessList(processes, 2);
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool inputIsConsole =
      input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
  return ShouldWaitForEnter(attached, inputIsConsole);
}

bool IsStandardErrorTerminal() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return columns;
  }
  // 80 columns when standard error is not a console or its window reports no width.
  return 80;
}

}  // namespace kelofs
