#include "progress/progress_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progress/terminal_progress.h"

namespace kelofs {
namespace {

// One event of a run: a section start (key, part) or a position.
struct TStep {
  std::string Key;  // empty: a position
  int32_t A;        // part, or position
  int32_t B;        // total
  double Overall;   // expected after the step
};

struct TSequence {
  const char* Name;
  int64_t TotalParts;
  std::vector<TStep> Steps;
};

TEST(ProgressModel, WeightsSectionsByTheirParts) {
  const TSequence sequences[] = {
      {"two sections",
       100,
       {{"a", 20, 0, 0.0},
        {"", 1, 4, 0.05},
        {"", 4, 4, 0.20},
        {"b", 80, 0, 0.20},
        {"", 1, 2, 0.60}}},
      {"parts need not add up to 100",
       10,
       {{"a", 5, 0, 0.0}, {"", 1, 1, 0.5}, {"b", 5, 0, 0.5}, {"", 2, 4, 0.75}}},
      {"a section left early counts in full",
       100,
       {{"a", 40, 0, 0.0}, {"", 1, 10, 0.04}, {"b", 10, 0, 0.40}}},
      {"positions going back never lower the total",
       100,
       {{"a", 50, 0, 0.0}, {"", 8, 10, 0.40}, {"", 2, 10, 0.40}, {"", 9, 10, 0.45}}},
      {"a section started again adds no weight twice",
       100,
       {{"parse", 10, 0, 0.0},
        {"", 5, 5, 0.10},
        {"parse", 10, 0, 0.10},
        {"", 5, 5, 0.10},
        {"mount", 10, 0, 0.10},
        {"", 1, 1, 0.20}}},
      {"empty and odd totals",
       100,
       {{"a", 50, 0, 0.0}, {"", 3, 0, 0.0}, {"", 5, -1, 0.0}, {"", 20, 10, 0.50}}},
      {"more parts than the total stop at the whole",
       10,
       {{"a", 8, 0, 0.0}, {"", 1, 1, 0.8}, {"b", 8, 0, 0.8}, {"", 1, 1, 1.0}}},
      {"no total: parts are percentages", 0, {{"a", 25, 0, 0.0}, {"", 1, 1, 0.25}}},
      {"negative parts weigh nothing",
       100,
       {{"a", -5, 0, 0.0}, {"", 1, 1, 0.0}, {"b", 10, 0, 0.0}, {"", 1, 1, 0.10}}},
  };
  for (const TSequence& sequence : sequences) {
    TProgressModel model(sequence.TotalParts);
    double before = 0;
    for (size_t i = 0; i < sequence.Steps.size(); ++i) {
      const TStep& step = sequence.Steps[i];
      if (step.Key.empty())
        model.SetPosition(step.A, step.B);
      else
        model.StartSection(step.Key, step.A);
      EXPECT_NEAR(model.Overall(), step.Overall, 1e-9) << sequence.Name << ", step " << i;
      EXPECT_GE(model.Overall(), before) << sequence.Name << ", step " << i;
      before = model.Overall();
    }
  }
}

TEST(ProgressModel, TimeLeftOnceStable) {
  TProgressModel model(100);
  model.StartSection("a", 100);
  model.SetPosition(1, 100);
  EXPECT_FALSE(model.SecondsLeft(10.0).has_value());  // 1% done: too early
  model.SetPosition(25, 100);
  EXPECT_FALSE(model.SecondsLeft(1.0).has_value());  // too soon after the start
  ASSERT_TRUE(model.SecondsLeft(10.0).has_value());
  EXPECT_NEAR(*model.SecondsLeft(10.0), 30.0, 1e-9);
}

TEST(ProgressLine, FitsTheTerminal) {
  TProgressModel model(100);
  model.StartSection("big_work", 100);
  model.SetPosition(42, 100);
  const std::string wide = FormatProgressLine("Importing files...", model, 75.0, 120);
  EXPECT_EQ(wide.rfind("Importing files...   42% [############------------------] 42/100  1:15", 0),
            0u)
      << wide;
  for (int columns : {120, 80, 60, 40, 30, 20, 8, 1, 0}) {
    const std::string line = FormatProgressLine("Importing files...", model, 75.0, columns);
    EXPECT_LE(TextColumns(line), static_cast<size_t>(std::max(columns, 2) - 1)) << columns;
  }
  // A narrow terminal keeps the figures and shortens the text.
  const std::string narrow = FormatProgressLine("Importing files...", model, 75.0, 50);
  EXPECT_NE(narrow.find("42%"), std::string::npos) << narrow;
  EXPECT_NE(narrow.find("42/100"), std::string::npos) << narrow;
  // Text is cut at whole UTF-8 characters.
  const std::string cyrillic = "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0 \xD0\x98\xD0\xB3\xD1\x80\xD0\xB0";
  for (int columns = 30; columns < 50; ++columns) {
    const std::string line = FormatProgressLine(cyrillic, model, 3.0, columns);
    EXPECT_LE(TextColumns(line), static_cast<size_t>(columns - 1));
    EXPECT_NE(static_cast<unsigned char>(line[0]) & 0xC0, 0x80);
  }
}

TEST(ProgressLine, ShowsTheTimeLeftAndHours) {
  TProgressModel model(100);
  model.StartSection("a", 100);
  model.SetPosition(50, 100);
  const std::string line = FormatProgressLine("x", model, 3725.0, 200);
  EXPECT_NE(line.find("1:02:05 ~1:02:05 left"), std::string::npos) << line;
}

// The terminal display against a recording writer and a hand-driven clock.
struct TTerminal {
  std::string Output;
  double Now = 0;
  TTerminalProgress Progress{100, [this](std::string_view text) { Output += text; },
                             [] { return 60; }, [this] { return Now; }};
};

TEST(TerminalProgress, RedrawsAtMostTenTimesASecond) {
  TTerminal t;
  t.Progress.StartSection("a", "Loading", 100);
  const size_t draws = std::count(t.Output.begin(), t.Output.end(), '\r');
  EXPECT_EQ(draws, 1u);
  for (int i = 0; i < 1000; ++i) {
    t.Now += 0.001;  // one second of events, a thousand of them
    t.Progress.SetProgress(i, 1000);
  }
  const size_t after = std::count(t.Output.begin(), t.Output.end(), '\r');
  EXPECT_GE(after - draws, 9u);
  EXPECT_LE(after - draws, 10u);
}

// Paces of events in a row: a burst far faster than the clock's draws, then
// slow events (files of many megabytes each), and bursts and slow stretches
// again. While events arrive the line is never older than a second, and two
// draws are never closer than a tenth of one.
TEST(TerminalProgress, SlowEventsAfterABurstStillRedraw) {
  struct TPhase {
    int Events;
    double Step;  // seconds between two events
  } const phases[] = {
      {200000, 0.000001}, {12, 0.35}, {5000, 0.00001}, {4, 0.9}, {300000, 0.0000005}, {3, 1.5},
  };
  TTerminal t;
  t.Progress.StartSection("a", "Compressing", 100);
  double lastDraw = t.Now;
  int position = 0;
  for (const TPhase& phase : phases) {
    for (int i = 0; i < phase.Events; ++i) {
      t.Now += phase.Step;
      const size_t before = t.Output.size();
      t.Progress.SetProgress(++position, 600000);
      if (t.Output.size() > before) {
        EXPECT_GE(t.Now - lastDraw, TTerminalProgress::kMinInterval - 1e-9) << "event " << position;
        lastDraw = t.Now;
      }
      // Drawn at this event, or recently enough.
      ASSERT_LT(t.Now - lastDraw, 1.0) << "event " << position << " at " << t.Now;
      // A slow event always finds the last draw older than the interval.
      if (phase.Step >= TTerminalProgress::kMinInterval) {
        ASSERT_EQ(lastDraw, t.Now) << "event " << position;
      }
    }
  }
  EXPECT_NE(t.Output.find(std::to_string(position) + "/600000"), std::string::npos);
}

TEST(TerminalProgress, LinesGoAboveTheBarAndFinishRemovesIt) {
  TTerminal t;
  t.Progress.StartSection("a", "Loading", 100);
  t.Now = 1;
  t.Progress.SetProgress(5, 10);
  t.Output.clear();
  t.Progress.WriteLine("kelofs: warning: x\n");
  // Cleared (blanks over the line, back to its start), the line, drawn again.
  const size_t warning = t.Output.find("kelofs: warning: x\n");
  ASSERT_NE(warning, std::string::npos);
  EXPECT_EQ(t.Output[0], '\r');
  EXPECT_EQ(t.Output.find_first_not_of(' ', 1), warning - 1);
  EXPECT_EQ(t.Output[warning - 1], '\r');
  EXPECT_NE(t.Output.find("Loading", warning), std::string::npos);
  t.Output.clear();
  t.Progress.Finish();
  EXPECT_EQ(t.Output.front(), '\r');
  EXPECT_EQ(t.Output.back(), '\r');
  EXPECT_EQ(t.Output.find_first_not_of(" \r"), std::string::npos);
  t.Output.clear();
  t.Now = 5;
  t.Progress.SetProgress(9, 10);
  t.Progress.WriteLine("after\n");
  EXPECT_EQ(t.Output, "after\n");
}

}  // namespace
}  // namespace kelofs
