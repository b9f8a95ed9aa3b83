/*
 * Tests the run log: the line each level writes, the per-level counters and their switch, and the
 * statistics block with its separators and duration. It also covers the choice among kelofs0.log,
 * kelofs1.log and onward, and the exclusive hold on the open file. A fixture gives each test its
 * own working directory, a reset log and a fake clock, so names and times are fixed.
 */
#include "driver/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;

// Reads raw bytes, so CR LF pairs and 8-bit bytes compare unchanged.
std::string ReadText(const std::string& name) {
  const Bytes bytes = test::ReadFileBytes(name);
  return std::string(bytes.begin(), bytes.end());
}

// A clock the test moves by hand: a local date and time and a monotonic
// reading that need not agree with each other.
struct TFakeClock {
  // Local date and time, used only for the statistics block's date stamp.
  TLocalTime Local;
  // Monotonic reading in milliseconds. The execution time is its change from OpenLog to
  // WriteStatistics.
  int64_t Milliseconds = 0;
  // The lambdas capture this, so later changes to Local and Milliseconds are seen at once, and the
  // clock must outlive the log's use of it.
  TLogClock Bind() {
    return TLogClock{[this] { return Local; }, [this] { return Milliseconds; }};
  }
};

TLocalTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  TLocalTime time;
  time.Year = year;
  time.Month = month;
  time.Day = day;
  time.Hour = hour;
  time.Minute = minute;
  time.Second = second;
  time.Millisecond = ms;
  return time;
}

// Each test runs in a fresh working directory with a fresh log state.
class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    // The directory changes before anything opens, since logs are created by bare name in the
    // current directory.
    std::filesystem::current_path(dir_.Path());
    ResetLog();
    clock_.Local = At(2009, 12, 13, 4, 51, 7, 0);
    SetLogClock(clock_.Bind());
    SetLogSeparators(TRegionalSeparators{});
  }
  void TearDown() override {
    // ResetLog closes any open log before the directory is switched back and the scratch directory
    // removed.
    ResetLog();
    std::filesystem::current_path(previous_);
  }

  test::TScratchDir dir_;
  std::filesystem::path previous_;
  TFakeClock clock_;
};

const char* const kClosing =
    "Lines marked WARNING or FATAL are counted above.\r\n"
    "Messages written while the configuration loads are not counted.\r\n"
    "End of log.\r\n";

TEST_F(RunLog, EachLevelWritesItsLine) {
  struct TCase {
    TLevel Level;
    std::string Text;
    std::string Line;  // with its line end; empty: nothing written
  };
  // Messages write plain text and details follow two spaces. Notes go in parentheses, and warnings
  // and fatals follow five spaces and their tag. Traces, breaks, counting switches, section starts
  // and unused levels write nothing.
  const std::vector<TCase> cases = {
      {lvMessage, "Initalizing parser", "Initalizing parser\r\n"},
      {lvMessage, "", "\r\n"},
      {lvDetail, "zdata_01.big", "  zdata_01.big\r\n"},
      {lvDetail, "", "  \r\n"},
      {lvNote, "2: [-fix] [C:\\Game]", "     (2: [-fix] [C:\\Game])\r\n"},
      {lvNote, "", "     ()\r\n"},
      {lvTrace, "traced", ""},
      {lvWarning, "File not found: a.txt", "     WARNING File not found: a.txt\r\n"},
      {lvWarning, "", "     WARNING \r\n"},
      {lvFatal, "broken", "     FATAL broken\r\n"},
      {lvFatal, "", "     FATAL \r\n"},
      {lvBreak, "", ""},
      {lvCountOn, "", ""},
      {lvCountOff, "", ""},
      {lvCountOn, "", ""},
      {lvSection, "big_work", ""},
      {10, "unused level", ""},
      {255, "unused level", ""},
      // Line breaks inside a text are written unchanged; 8-bit bytes pass.
      {lvMessage, "one\ntwo\r\n\xE9\xFF", "one\ntwo\r\n\xE9\xFF\r\n"},
  };
  OpenLog();
  ASSERT_EQ(LogFileName(), "kelofs0.log");
  std::string expected;
  for (const TCase& c : cases) {
    LogMessage(nullptr, c.Level, c.Text);
    expected += c.Line;
  }
  CloseLog();
  EXPECT_EQ(ReadText("kelofs0.log"), expected);
}

TEST_F(RunLog, CountsFollowTheCountingSwitch) {
  OpenLog();
  int sender = 0;
  LogMessage(&sender, lvCountOff, "");  // not counted itself
  LogMessage(nullptr, lvWarning, "while loading");
  LogMessage(nullptr, lvFatal, "while loading");
  LogMessage(nullptr, lvNote, "Loading config.xml");
  LogMessage(nullptr, lvCountOn, "");  // counted itself
  const TLevel counted[] = {lvMessage, lvDetail,  lvDetail, lvNote,  lvTrace,
                            lvWarning, lvFatal,   lvFatal,  lvBreak, lvSection,
                            lvSection, lvSection, 10,       11,      200};
  for (TLevel level : counted)
    LogMessage(nullptr, level, "x");
  // Counters are indexed by level, and eleven in all. The 2s are the two details and the two
  // counted fatals, and the 3 is the three sections. The single 0 is lvCountOff's slot. Level 10
  // takes the last slot, while 11 and 200 lie past the counters and are not counted.
  const std::array<int32_t, kMessageCounterCount> expected = {1, 2, 1, 1, 1, 2, 1, 1, 0, 3, 1};
  EXPECT_EQ(MessageCounts, expected);
  EXPECT_TRUE(CountingOn);
  // The uncounted warning still has its line.
  CloseLog();
  EXPECT_NE(ReadText("kelofs0.log").find("     WARNING while loading\r\n"), std::string::npos);
}

TEST_F(RunLog, CountersStopAtTheirLimit) {
  // 2147483647 is the largest int32_t; the counter stays there instead of overflowing.
  MessageCounts[lvWarning] = 2147483647;
  LogMessage(nullptr, lvWarning, "one more");
  EXPECT_EQ(MessageCounts[lvWarning], 2147483647);
}

TEST_F(RunLog, StatisticsBlockBytes) {
  clock_.Milliseconds = 5000;
  OpenLog();
  LogMessage(nullptr, lvMessage, "Creating filelist");
  LogMessage(nullptr, lvWarning, "w");
  LogMessage(nullptr, lvFatal, "f1");
  LogMessage(nullptr, lvFatal, "f2");
  // 1234 ms pass. With a comma for decimals, dots in the date and h between hour and minute, this
  // shows as 1,23 sec and [13.12.2009 04h51].
  clock_.Milliseconds = 6234;
  SetLogSeparators(TRegionalSeparators{",", ".", "h"});
  WriteStatistics();
  // WriteStatistics closes the log, so no file name remains.
  EXPECT_EQ(LogFileName(), "");
  const std::string expected = std::string(
                                   "Creating filelist\r\n"
                                   "     WARNING w\r\n"
                                   "     FATAL f1\r\n"
                                   "     FATAL f2\r\n"
                                   "\r\n"
                                   "Statisics \r\n"
                                   "WARNINGS: 1\r\n"
                                   "FATAL ERRORS: 2\r\n"
                                   "EXECUTION TIME: 1,23 sec\r\n"
                                   "[13.12.2009 04h51]\r\n"
                                   "\r\n") +
                               kClosing;
  EXPECT_EQ(ReadText("kelofs0.log"), expected);
  // Closed: nothing more reaches the file, a second block included.
  LogMessage(nullptr, lvMessage, "late");
  WriteLogLine("late");
  WriteStatistics();
  CloseLog();
  EXPECT_EQ(ReadText("kelofs0.log"), expected);
}

TEST_F(RunLog, StatisticsWithDefaultSeparatorsAndNoProblems) {
  // Default separators use a dot for decimals, slashes in a day/month/year date and a colon in the
  // time.
  clock_.Local = At(2026, 1, 2, 0, 5, 0, 0);
  OpenLog();
  WriteStatistics();
  const std::string expected = std::string(
                                   "\r\nStatisics \r\nWARNINGS: 0\r\nFATAL ERRORS: 0\r\n"
                                   "EXECUTION TIME: 0.00 sec\r\n[02/01/2026 00:05]\r\n\r\n") +
                               kClosing;
  EXPECT_EQ(ReadText("kelofs0.log"), expected);
}

// The duration comes from the monotonic reading; the local time of day jumps
// back at midnight and must not matter.
TEST_F(RunLog, ExecutionTime) {
  struct TCase {
    TLocalTime StartLocal, EndLocal;
    int64_t StartMs, EndMs;
    std::string Shown;
  };
  const TLocalTime day = At(2009, 12, 13, 10, 0, 0, 0);
  // Times round to hundredths: 1239 ms shows 1.24 and 9 ms shows 0.01. The year-end case is
  // 86401000 - 86399500 = 1500 ms, shown as 1.50.
  const std::vector<TCase> cases = {
      {day, day, 0, 1234, "1.23"},
      {day, day, 100, 100, "0.00"},
      {day, day, 0, 1239, "1.24"},
      {day, day, 0, 9, "0.01"},
      {At(2009, 12, 31, 23, 59, 59, 500), At(2010, 1, 1, 0, 0, 1, 0), 86399500, 86401000, "1.50"},
      // Across midnight and a whole day more.
      {At(2009, 12, 13, 23, 0, 0, 0), At(2009, 12, 15, 1, 0, 0, 0), 0, 93600000, "93600.00"},
      // A reading that goes back shows no negative time.
      {day, day, 5000, 4000, "0.00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shown);
    clock_.Local = c.StartLocal;
    clock_.Milliseconds = c.StartMs;
    // Each case reopens and replaces kelofs0.log, which the previous WriteStatistics closed.
    OpenLog();
    clock_.Local = c.EndLocal;
    clock_.Milliseconds = c.EndMs;
    WriteStatistics();
    const std::string text = ReadText("kelofs0.log");
    EXPECT_NE(text.find("\r\nEXECUTION TIME: " + c.Shown + " sec\r\n"), std::string::npos) << text;
  }
}

TEST_F(RunLog, ReplacesADeletableOldLog) {
  // The old file is longer than the new text, so an exact match shows it was truncated, not
  // written over in place.
  test::WriteFileBytes("kelofs0.log", Bytes{'o', 'l', 'd', '\r', '\n', 'l', 'o', 'n', 'g'});
  OpenLog();
  EXPECT_EQ(LogFileName(), "kelofs0.log");
  WriteLogLine("new");
  CloseLog();
  EXPECT_EQ(ReadText("kelofs0.log"), "new\r\n");
  EXPECT_FALSE(FileExists("kelofs1.log"));
}

TEST_F(RunLog, SkipsLogsThatOthersHold) {
  test::WriteFileBytes("kelofs0.log", Bytes{'a'});
  test::WriteFileBytes("kelofs1.log", Bytes{'b'});
  test::WriteFileBytes("kelofs2.log", Bytes{'c'});  // not held: replaced
  // On POSIX the share locks belong to each open, so a second stream of this
  // process conflicts just as another running instance would.
  {
    TFileStream first("kelofs0.log", TFileMode::OpenReadWrite, TShareMode::Exclusive);
    OpenLog();
    EXPECT_EQ(LogFileName(), "kelofs1.log");
    CloseLog();
    TFileStream second("kelofs1.log", TFileMode::OpenReadWrite, TShareMode::Exclusive);
    OpenLog();
    EXPECT_EQ(LogFileName(), "kelofs2.log");
    WriteLogText("mine");
    CloseLog();
  }
  EXPECT_EQ(ReadText("kelofs0.log"), "a");
  EXPECT_EQ(ReadText("kelofs1.log"), "");  // replaced by the first OpenLog
  EXPECT_EQ(ReadText("kelofs2.log"), "mine");
}

TEST_F(RunLog, OpenLogIsHeldExclusively) {
  OpenLog();
  WriteLogLine("held");
  // While the log is open, it can be neither deleted nor opened for reading, even without sharing
  // limits.
  EXPECT_FALSE(RemoveFile("kelofs0.log"));
  EXPECT_THROW(TFileStream("kelofs0.log", TFileMode::OpenRead, TShareMode::DenyNone), TError);
  // A second instance moves on.
  CloseLog();
  EXPECT_TRUE(RemoveFile("kelofs0.log"));
}

TEST_F(RunLog, SkipsADirectoryOfTheLogName) {
  // A directory of that name cannot be opened as a file, so the next number is used and the
  // directory stays.
  std::filesystem::create_directory("kelofs0.log");
  OpenLog();
  EXPECT_EQ(LogFileName(), "kelofs1.log");
  CloseLog();
  EXPECT_TRUE(DirectoryExists("kelofs0.log"));
}

TEST_F(RunLog, ReopeningClosesTheFirstLog) {
  OpenLog();
  WriteLogLine("first");
  OpenLog();  // the first log is closed, so its name is free again
  EXPECT_EQ(LogFileName(), "kelofs0.log");
  WriteLogLine("second");
  CloseLog();
  // Only the second text remains, since reopening took kelofs0.log again and replaced its content.
  EXPECT_EQ(ReadText("kelofs0.log"), "second\r\n");
}

TEST_F(RunLog, NothingIsWrittenWithoutAnOpenLog) {
  LogMessage(nullptr, lvWarning, "early");
  WriteLogText("early");
  WriteLogLine("early");
  // None of these calls creates a file, WriteStatistics and CloseLog included.
  WriteStatistics();
  CloseLog();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
  EXPECT_EQ(MessageCounts[lvWarning], 1);  // counted all the same
}

TEST_F(RunLog, WriteLogTextAndLineCompose) {
  OpenLog();
  WriteLogText("a");
  // An empty text adds nothing and texts join without a separator. WriteLogLine adds CR LF even to
  // an empty text.
  WriteLogText("");
  WriteLogText("b");
  WriteLogLine("");
  WriteLogLine("list entry");
  CloseLog();
  EXPECT_EQ(ReadText("kelofs0.log"), "ab\r\nlist entry\r\n");
}

TEST_F(RunLog, ResetRestoresTheStartState) {
  OpenLog();
  LogMessage(nullptr, lvCountOff, "");
  MessageCounts[lvFatal] = 7;
  // ResetLog closes the file, clears the name, turns counting back on and zeroes every counter.
  ResetLog();
  EXPECT_EQ(LogFileName(), "");
  EXPECT_TRUE(CountingOn);
  for (int32_t count : MessageCounts)
    EXPECT_EQ(count, 0);
  EXPECT_TRUE(RemoveFile("kelofs0.log"));  // no longer held
}

}  // namespace
}  // namespace kelofs
