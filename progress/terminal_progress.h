// The progress line on a terminal: one line on standard error, redrawn in
// place, fed with the same section starts and positions as the progress
// library. It owns no terminal: the caller hands it a writer, the terminal's
// width and a clock, and only creates it when standard error is a terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "progress/progress_model.h"

namespace kelofs {

// The line for one moment: the section's text, the overall percentage, a
// bar, position/total, the elapsed time and, once stable, the time left. It
// takes at most columns - 1 columns (the last one stays free, so that no
// terminal wraps it); the bar shrinks first, then the text is cut.
std::string FormatProgressLine(const std::string& text, const TProgressModel& model, double elapsed,
                               int columns);

// Columns that text takes: one per UTF-8 code point.
size_t TextColumns(std::string_view text);

class TTerminalProgress {
 public:
  using TWriter = std::function<void(std::string_view)>;
  using TColumns = std::function<int()>;
  using TClock = std::function<double()>;  // seconds, never going back

  // totalParts: the sum of the configured sections' parts.
  TTerminalProgress(int64_t totalParts, TWriter writer, TColumns columns, TClock clock);

  void StartSection(const std::string& key, const std::string& text, int32_t part);
  void SetProgress(int32_t position, int32_t total);
  // Writes a whole line of text (ending with "\n") with the progress line
  // out of its way: cleared first, drawn again after it.
  void WriteLine(std::string_view line);
  // Removes the line for good; later events draw nothing.
  void Finish();

  // Draws at most 10 times a second: an event redraws the line when the
  // last draw is at least this old, so while events arrive it is never
  // older than this plus the gap between two events.
  static constexpr double kMinInterval = 0.1;

 private:
  void Draw(bool force);
  void Clear();

  TProgressModel model_;
  TWriter writer_;
  TColumns columns_;
  TClock clock_;
  double start_;
  double lastDraw_ = -1;
  std::string text_;
  size_t drawn_ = 0;  // columns of the line now on the terminal
  bool finished_ = false;
};

}  // namespace kelofs
