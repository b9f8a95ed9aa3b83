// The run log: one file per run, kelofs<N>.log in the current working
// directory, holding every message of the run and closing with a statistics
// block. Plain 8-bit text; every line ends with CR LF; nothing is written
// before OpenLog or after the log is closed.
//
// Log state is per process and not locked: the program runs on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/regional.h"
#include "progress/eventer.h"

namespace kelofs {

// One counter per message level 0 to 10. LogMessage raises the counter of
// each message it receives while CountingOn; levels above 10 are not counted.
inline constexpr size_t kMessageCounterCount = 11;
extern std::array<int32_t, kMessageCounterCount> MessageCounts;
extern bool CountingOn;

// Creates the log: kelofs0.log, or the first kelofs<N>.log that is free. A
// name that is taken by something that cannot be deleted (a log another
// running instance holds, a directory) is skipped; a deletable file is
// deleted and replaced. The file is held exclusively until it is closed.
// Records the start time. Closes a log that is already open first. Throws
// TError (the platform's file-creation error) when the file cannot be made.
void OpenLog();

// The name of the open log (without a directory), or empty when none is open.
std::string LogFileName();

// Appends the bytes of text, no line end. Does nothing while no log is open.
// A failed write throws TError.
void WriteLogText(const std::string& text);
// Appends text and CR LF; an empty text writes an empty line.
void WriteLogLine(const std::string& text);

// The handler for TEventer::OnEvent. Sender is ignored. Writes the line of
// lvMessage (the text), lvDetail (two blanks, text), lvNote (five blanks,
// "(", text, ")"), lvWarning ("     WARNING ", text) and lvFatal
// ("     FATAL ", text); every other level writes nothing. lvCountOff turns
// counting off before the message is counted (so it is not), lvCountOn turns
// it on (so it is).
void LogMessage(const void* sender, TLevel level, const std::string& text);

// Takes one line of text for the person at the terminal (no line end).
using TTextSink = std::function<void(const std::string& line)>;

// Where LogMessage echoes every line it counts at lvWarning or lvFatal, as
// "kelofs: warning: " or "kelofs: error: " and the text without its leading
// blanks; an empty sink echoes nothing. With errorsOnly, warnings are not
// echoed. Lines written while counting is off (the configuration loading)
// are never echoed.
void SetConsoleEcho(TTextSink sink, bool errorsOnly);

// Milliseconds since OpenLog, as the statistics block measures them.
int64_t ElapsedMilliseconds();

// Writes the statistics block (warning and fatal-error counts, the run's
// duration in seconds with two decimals, the date and time, closing lines)
// with the regional decimal, date and time separators, then closes the log.
// Does nothing while no log is open.
void WriteStatistics();

// Closes the log without a statistics block. Does nothing while none is open.
void CloseLog();

// Where the log takes its times from. An empty function uses the system:
// LocalTimeNow and MonotonicMilliseconds. The duration is the difference of
// two Milliseconds readings, so it stays right across midnight; LocalNow only
// dates the statistics block.
struct TLogClock {
  std::function<TLocalTime()> LocalNow;
  std::function<int64_t()> Milliseconds;
};
void SetLogClock(TLogClock clock);

// Separators for the statistics block; nullopt reads the user's regional
// settings when the block is written.
void SetLogSeparators(std::optional<TRegionalSeparators> separators);

// Back to the state at process start: the log closed without writing
// anything, counters 0, counting on, system clock and regional settings, no
// console echo.
void ResetLog();

}  // namespace kelofs
