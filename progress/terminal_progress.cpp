#include "progress/terminal_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelofs {

namespace {

constexpr int kMaxBar = 30;
constexpr int kMinBar = 10;

std::string ClockText(double seconds) {
  const long total = std::lround(std::max(seconds, 0.0));
  char buffer[32];
  if (total >= 3600)
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                  total % 60);
  else
    std::snprintf(buffer, sizeof buffer, "%ld:%02ld", total / 60, total % 60);
  return buffer;
}

// The first columns of text, cut at a code point.
std::string CutText(const std::string& text, size_t columns) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == columns) return text.substr(0, i);
    ++seen;
  }
  return text;
}

}  // namespace

size_t TextColumns(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string FormatProgressLine(const std::string& text, const TProgressModel& model, double elapsed,
                               int columns) {
  const int available = std::max(columns, 2) - 1;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(model.Overall() * 100));
  // Appended piece by piece: a chain of operator+ starting at a literal
  // draws a false -Wrestrict warning from g++ 12 at -O2.
  std::string tail = " ";
  tail += std::to_string(model.Position()) + "/" + std::to_string(model.Total());
  tail += "  " + ClockText(elapsed);
  if (const auto left = model.SecondsLeft(elapsed)) tail += " ~" + ClockText(*left) + " left";
  // text + "  " + percent + " [" + bar + "]" + tail
  const int fixed = 2 + static_cast<int>(TextColumns(percent)) + 3 + static_cast<int>(tail.size());
  int textColumns = static_cast<int>(TextColumns(text));
  int bar = std::min(kMaxBar, available - fixed - textColumns);
  if (bar < kMinBar) {
    bar = std::max(0, std::min(kMinBar, available - fixed));
    textColumns = std::max(0, available - fixed - bar);
  }
  std::string line = CutText(text, static_cast<size_t>(textColumns)) + "  " + percent;
  if (bar > 0) {
    const int filled = static_cast<int>(model.Overall() * bar);
    line += " [" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(bar - filled), '-') + "]";
  }
  line += tail;
  return CutText(line, static_cast<size_t>(available));
}

TTerminalProgress::TTerminalProgress(int64_t totalParts, TWriter writer, TColumns columns,
                                     TClock clock)
    : model_(totalParts),
      writer_(std::move(writer)),
      columns_(std::move(columns)),
      clock_(std::move(clock)),
      start_(clock_()) {}

void TTerminalProgress::StartSection(const std::string& key, const std::string& text,
                                     int32_t part) {
  model_.StartSection(key, part);
  text_ = text;
  Draw(false);
}

void TTerminalProgress::SetProgress(int32_t position, int32_t total) {
  model_.SetPosition(position, total);
  Draw(false);
}

void TTerminalProgress::WriteLine(std::string_view line) {
  const bool shown = drawn_ > 0;
  Clear();
  writer_(line);
  if (shown) Draw(true);
}

void TTerminalProgress::Finish() {
  Clear();
  finished_ = true;
}

void TTerminalProgress::Draw(bool force) {
  if (finished_) return;
  // The clock is read at every event. A reading costs tens of nanoseconds;
  // reading only every so many events could not tell a burst from the slow
  // events after it, and the line froze for as long as the skipped events
  // took.
  const double now = clock_();
  if (!force && lastDraw_ >= 0 && now - lastDraw_ < kMinInterval) return;
  lastDraw_ = now;
  const std::string line = FormatProgressLine(text_, model_, now - start_, columns_());
  const size_t columns = TextColumns(line);
  // Blanks over what is left of a longer line before; the cursor stays at
  // the line's end, where the next draw or a clear starts with "\r".
  const size_t pad = drawn_ > columns ? drawn_ - columns : 0;
  writer_("\r" + line + std::string(pad, ' '));
  drawn_ = columns;
}

void TTerminalProgress::Clear() {
  if (drawn_ == 0) return;
  std::string blanks(drawn_ + 2, ' ');  // between a carriage return at each end
  blanks.front() = blanks.back() = '\r';
  writer_(blanks);
  drawn_ = 0;
}

}  // namespace kelofs
