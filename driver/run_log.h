// The run log: one file per run, kelofs<N>.log in the current working
// directory, holding every message of the run and closing with a statistics
// block. Plain 8-bit text; every line ends with CR LF; nothing is written
// before Open or after the log is closed.
//
// A TRunLog belongs to one run and is not locked: the run uses it from one
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/regional.h"
#include "platform/stream.h"
#include "progress/eventer.h"

namespace kelofs {

// One counter per message level 0 to 10; levels above 10 are not counted.
// A counter stops at the largest int32_t instead of wrapping.
inline constexpr size_t kMessageCounterCount = 11;
struct TMessageCounts {
  std::array<int32_t, kMessageCounterCount> Values = {};

  void Raise(TLevel level);
  // 0 for a level beyond the counters.
  int32_t operator[](TLevel level) const;
};

// Where the log takes its times from. An empty function uses the system:
// LocalTimeNow and MonotonicMilliseconds. The duration is the difference of
// two Milliseconds readings, so it stays right across midnight; LocalNow only
// dates the statistics block.
struct TLogClock {
  std::function<TLocalTime()> LocalNow;
  std::function<int64_t()> Milliseconds;
};

// Takes one line of text for the person at the terminal (no line end).
using TTextSink = std::function<void(const std::string& line)>;

class TRunLog {
 public:
  // separators: those of the statistics block; nullopt reads the user's
  // regional settings when the block is written. The log starts closed,
  // counting, with every counter 0 and no console echo.
  explicit TRunLog(TLogClock clock = {},
                   std::optional<TRegionalSeparators> separators = std::nullopt);
  // Destroying the log closes its file without a statistics block.

  // Creates the log: kelofs0.log, or the first kelofs<N>.log that is free. A
  // name that is taken by something that cannot be deleted (a log another
  // running instance holds, a directory) is skipped; a deletable file is
  // deleted and replaced. The file is held exclusively until it is closed.
  // Records the start time. Closes a log that is already open first; the
  // counters go on. Throws TError (the platform's file-creation error) when
  // the file cannot be made.
  void Open();

  // The name of the open log (without a directory), or empty when none is
  // open.
  std::string FileName() const;

  // Appends the bytes of text, no line end. Does nothing while no log is
  // open. A failed write throws TError.
  void WriteText(const std::string& text);
  // Appends text and CR LF; an empty text writes an empty line.
  void WriteLine(const std::string& text);

  // The handler for TEventer::OnEvent. Sender is ignored. Writes the line of
  // lvMessage (the text), lvDetail (two blanks, text), lvNote (five blanks,
  // "(", text, ")"), lvWarning ("     WARNING ", text) and lvFatal
  // ("     FATAL ", text); every other level writes nothing. Raises the
  // level's counter while counting; lvCountOff turns counting off before the
  // message is counted (so it is not), lvCountOn turns it on (so it is).
  // Messages are counted whether or not a log is open.
  void Message(const void* sender, TLevel level, const std::string& text);

  // Where Message echoes every line it counts at lvWarning or lvFatal, as
  // "kelofs: warning: " or "kelofs: error: " and the text without its
  // leading blanks; an empty sink echoes nothing. With errorsOnly, warnings
  // are not echoed. Lines written while counting is off (the configuration
  // loading) are never echoed.
  void SetConsoleEcho(TTextSink sink, bool errorsOnly);

  const TMessageCounts& Counts() const { return counts_; }
  bool Counting() const { return counting_; }

  // Milliseconds since Open, as the statistics block measures them; never
  // negative.
  int64_t ElapsedMilliseconds() const;

  // Writes the statistics block (warning and fatal-error counts, the run's
  // duration in seconds with two decimals, the date and time, closing lines)
  // with the regional decimal, date and time separators, then closes the
  // log. Does nothing while no log is open.
  void WriteStatistics();

  // Closes the log without a statistics block. Does nothing while none is
  // open.
  void Close();

  // The reason of the first write to the log that failed, or empty. A failed
  // write throws at once, but a caller may have set that error aside (the
  // configuration loader skips a document it cannot read); the run still
  // ends as failed.
  const std::string& WriteFailure() const { return writeFailure_; }

 private:
  TLocalTime Now() const;
  int64_t Milliseconds() const;
  void Echo(TLevel level, const std::string& text) const;

  TLogClock clock_;
  std::optional<TRegionalSeparators> separators_;
  std::unique_ptr<TFileStream> file_;
  std::string name_;
  int64_t startMilliseconds_ = 0;
  TMessageCounts counts_;
  bool counting_ = true;
  std::string writeFailure_;
  TTextSink echo_;
  bool echoErrorsOnly_ = false;
};

}  // namespace kelofs
