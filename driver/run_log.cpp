#include "driver/run_log.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "platform/files.h"
#include "platform/stream.h"

namespace kelofs {

std::array<int32_t, kMessageCounterCount> MessageCounts = {};
bool CountingOn = true;

namespace {

constexpr char kLineEnd[] = "\r\n";

// Written after the counts; they say how to read them.
constexpr const char* kClosingLines[] = {
    "Lines marked WARNING or FATAL are counted above.",
    "Messages written while the configuration loads are not counted.",
    "End of log.",
};

std::unique_ptr<TFileStream> logFile;
std::string logName;
int64_t startMilliseconds = 0;
TLogClock logClock;
std::optional<TRegionalSeparators> logSeparators;
TTextSink consoleEcho;
bool echoErrorsOnly = false;

void Echo(TLevel level, const std::string& text) {
  if (!consoleEcho || (level == lvWarning && echoErrorsOnly)) return;
  const size_t start = text.find_first_not_of(' ');
  consoleEcho(std::string(level == lvWarning ? "kelofs: warning: " : "kelofs: error: ") +
              (start == std::string::npos ? std::string() : text.substr(start)));
}

TLocalTime Now() {
  return logClock.LocalNow ? logClock.LocalNow() : LocalTimeNow();
}

int64_t Milliseconds() {
  return logClock.Milliseconds ? logClock.Milliseconds() : MonotonicMilliseconds();
}

std::string LogName(int64_t number) {
  return "kelofs" + std::to_string(number) + ".log";
}

// A name is taken while something that cannot be deleted lies there.
bool NameTaken(const std::string& name) {
  if (DirectoryExists(name)) return true;
  return FileExists(name) && !RemoveFile(name);
}

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2d", value);
  return text;
}

// "%.2f" of the seconds, with the regional decimal separator in place of the
// C library's.
std::string Seconds(int64_t milliseconds, const std::string& decimal) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(milliseconds) / 1000.0);
  std::string result = text;
  return result.substr(0, result.size() - 3) + decimal + result.substr(result.size() - 2);
}

std::string DateStamp(const TLocalTime& time, const TRegionalSeparators& separators) {
  char year[16];
  std::snprintf(year, sizeof year, "%.4d", time.Year);
  // Appended piece by piece: a chain of operator+ starting at a literal
  // draws a false -Wrestrict warning from g++ 12 at -O2.
  std::string stamp = "[";
  stamp += TwoDigits(time.Day);
  stamp += separators.Date;
  stamp += TwoDigits(time.Month);
  stamp += separators.Date;
  stamp += year;
  stamp += ' ';
  stamp += TwoDigits(time.Hour);
  stamp += separators.Time;
  stamp += TwoDigits(time.Minute);
  stamp += ']';
  return stamp;
}

}  // namespace

void OpenLog() {
  CloseLog();
  // Each name skipped is an existing entry of the directory, so the search
  // ends within the number of entries.
  int64_t number = 0;
  while (NameTaken(LogName(number)))
    ++number;
  const std::string name = LogName(number);
  logFile = std::make_unique<TFileStream>(name, TFileMode::Create, TShareMode::Exclusive);
  logName = name;
  startMilliseconds = Milliseconds();
}

std::string LogFileName() {
  return logFile ? logName : std::string();
}

void WriteLogText(const std::string& text) {
  if (logFile) logFile->Write(text.data(), text.size());
}

void WriteLogLine(const std::string& text) {
  WriteLogText(text + kLineEnd);
}

void LogMessage(const void* /*sender*/, TLevel level, const std::string& text) {
  if (level == lvCountOff) CountingOn = false;
  switch (level) {
    case lvMessage:
      WriteLogLine(text);
      break;
    case lvDetail:
      WriteLogLine("  " + text);
      break;
    case lvNote:
      WriteLogLine("     (" + text + ")");
      break;
    case lvWarning:
      WriteLogLine("     WARNING " + text);
      break;
    case lvFatal:
      WriteLogLine("     FATAL " + text);
      break;
    default:
      break;
  }
  if (level == lvCountOn) CountingOn = true;
  // Levels beyond the counters are never sent by the program; they are not
  // counted rather than written outside the array.
  if (CountingOn && level < MessageCounts.size() &&
      MessageCounts[level] < std::numeric_limits<int32_t>::max())
    ++MessageCounts[level];
  if (CountingOn && (level == lvWarning || level == lvFatal)) Echo(level, text);
}

void SetConsoleEcho(TTextSink sink, bool errorsOnly) {
  consoleEcho = std::move(sink);
  echoErrorsOnly = errorsOnly;
}

int64_t ElapsedMilliseconds() {
  const int64_t elapsed = Milliseconds() - startMilliseconds;
  return elapsed < 0 ? 0 : elapsed;
}

void WriteStatistics() {
  if (!logFile) return;
  const TRegionalSeparators separators = logSeparators ? *logSeparators : RegionalSeparators();
  const int64_t elapsed = ElapsedMilliseconds();
  WriteLogLine("");
  WriteLogLine("Statisics ");
  WriteLogLine("WARNINGS: " + std::to_string(MessageCounts[lvWarning]));
  WriteLogLine("FATAL ERRORS: " + std::to_string(MessageCounts[lvFatal]));
  WriteLogLine("EXECUTION TIME: " + Seconds(elapsed, separators.Decimal) + " sec");
  WriteLogLine(DateStamp(Now(), separators));
  WriteLogLine("");
  for (const char* line : kClosingLines)
    WriteLogLine(line);
  CloseLog();
}

void CloseLog() {
  logFile.reset();
  logName.clear();
}

void SetLogClock(TLogClock clock) {
  logClock = std::move(clock);
}

void SetLogSeparators(std::optional<TRegionalSeparators> separators) {
  logSeparators = std::move(separators);
}

void ResetLog() {
  CloseLog();
  MessageCounts.fill(0);
  CountingOn = true;
  startMilliseconds = 0;
  logClock = TLogClock();
  logSeparators.reset();
  consoleEcho = nullptr;
  echoErrorsOnly = false;
}

}  // namespace kelofs
