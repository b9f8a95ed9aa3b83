#include "driver/run_log.h"

#include <cstdio>
#include <limits>

#include "platform/error.h"
#include "platform/files.h"

namespace kelofs {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Written after the counts; they say how to read them.
constexpr const char* kClosingLines[] = {
    "Lines marked WARNING or FATAL are counted above.",
    "Messages written while the configuration loads are not counted.",
    "End of log.",
};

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

void TMessageCounts::Raise(TLevel level) {
  // Levels beyond the counters are never sent by the program; they are not
  // counted rather than written outside the array.
  if (level < Values.size() && Values[level] < std::numeric_limits<int32_t>::max()) ++Values[level];
}

int32_t TMessageCounts::operator[](TLevel level) const {
  return level < Values.size() ? Values[level] : 0;
}

TRunLog::TRunLog(TLogClock clock, std::optional<TRegionalSeparators> separators)
    : clock_(std::move(clock)), separators_(std::move(separators)) {}

TLocalTime TRunLog::Now() const {
  return clock_.LocalNow ? clock_.LocalNow() : LocalTimeNow();
}

int64_t TRunLog::Milliseconds() const {
  return clock_.Milliseconds ? clock_.Milliseconds() : MonotonicMilliseconds();
}

void TRunLog::Echo(TLevel level, const std::string& text) const {
  if (!echo_ || (level == lvWarning && echoErrorsOnly_)) return;
  const size_t start = text.find_first_not_of(' ');
  echo_(std::string(level == lvWarning ? "kelofs: warning: " : "kelofs: error: ") +
        (start == std::string::npos ? std::string() : text.substr(start)));
}

void TRunLog::Open() {
  Close();
  // Each name skipped is an existing entry of the directory, so the search
  // ends within the number of entries.
  int64_t number = 0;
  while (NameTaken(LogName(number)))
    ++number;
  const std::string name = LogName(number);
  file_ = std::make_unique<TFileStream>(name, TFileMode::Create, TShareMode::Exclusive);
  name_ = name;
  startMilliseconds_ = Milliseconds();
}

std::string TRunLog::FileName() const {
  return file_ ? name_ : std::string();
}

void TRunLog::WriteText(const std::string& text) {
  if (!file_) return;
  try {
    file_->Write(text.data(), text.size());
  } catch (const TError& error) {
    if (writeFailure_.empty()) writeFailure_ = error.Message();
    throw;
  }
}

void TRunLog::WriteLine(const std::string& text) {
  WriteText(text + kLineEnd);
}

void TRunLog::Message(const void* /*sender*/, TLevel level, const std::string& text) {
  if (level == lvCountOff) counting_ = false;
  switch (level) {
    case lvMessage:
      WriteLine(text);
      break;
    case lvDetail:
      WriteLine("  " + text);
      break;
    case lvNote:
      WriteLine("     (" + text + ")");
      break;
    case lvWarning:
      WriteLine("     WARNING " + text);
      break;
    case lvFatal:
      WriteLine("     FATAL " + text);
      break;
    default:
      break;
  }
  if (level == lvCountOn) counting_ = true;
  if (!counting_) return;
  counts_.Raise(level);
  if (level == lvWarning || level == lvFatal) Echo(level, text);
}

void TRunLog::SetConsoleEcho(TTextSink sink, bool errorsOnly) {
  echo_ = std::move(sink);
  echoErrorsOnly_ = errorsOnly;
}

int64_t TRunLog::ElapsedMilliseconds() const {
  const int64_t elapsed = Milliseconds() - startMilliseconds_;
  return elapsed < 0 ? 0 : elapsed;
}

void TRunLog::WriteStatistics() {
  if (!file_) return;
  const TRegionalSeparators separators = separators_ ? *separators_ : RegionalSeparators();
  const int64_t elapsed = ElapsedMilliseconds();
  WriteLine("");
  // Spelt so on purpose: tools that read our logs look for this exact title.
  WriteLine("Statisics ");
  WriteLine("WARNINGS: " + std::to_string(counts_[lvWarning]));
  WriteLine("FATAL ERRORS: " + std::to_string(counts_[lvFatal]));
  WriteLine("EXECUTION TIME: " + Seconds(elapsed, separators.Decimal) + " sec");
  WriteLine(DateStamp(Now(), separators));
  WriteLine("");
  for (const char* line : kClosingLines)
    WriteLine(line);
  Close();
}

void TRunLog::Close() {
  file_.reset();
  name_.clear();
}

}  // namespace kelofs
