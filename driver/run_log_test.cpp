/*
 * Checks TRunLog against the files it really writes. Each fixture test switches into a fresh
 * scratch directory, drives the log with a clock moved by hand and fixed separators, then reads
 * the log file back byte for byte. The cases cover the line each message level writes, the
 * counters and the counting switch, the console echo, and the statistics block with its duration.
 * They also cover how Open picks or skips kelofs<N>.log names and that nothing reaches a file
 * while none is open. A few tests build their own TRunLog to show that state is not shared between
 * logs.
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

// Copies the bytes unchanged, so CR LF line ends and 8-bit bytes compare exactly against the
// expected strings.
std::string ReadText(const std::string& name) {
  const Bytes bytes = test::ReadFileBytes(name);
  return std::string(bytes.begin(), bytes.end());
}

// A clock the test moves by hand: a local date and time and a monotonic
// reading that need not agree with each other.
struct TFakeClock {
  TLocalTime Local;
  int64_t Milliseconds = 0;
  // The lambdas capture this, so the clock must outlive the log bound to it. A test that sets
  // Local or Milliseconds after Bind changes what the log reads next.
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

// Each test runs in a fresh working directory with its own log, which reads
// the test's clock and the default separators.
class RunLog : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    // The log is always created in the current directory, so each test works in its own scratch
    // directory and finds kelofs0.log free.
    std::filesystem::current_path(dir_.Path());
    clock_.Local = At(2009, 12, 13, 4, 51, 7, 0);
    // Fixed separators instead of nullopt keep the statistics block independent of the user's
    // regional settings.
    log_ = TRunLog(clock_.Bind(), TRegionalSeparators{});
  }
  void TearDown() override {
    // Releases a log still held before the working directory is restored; Close does nothing when
    // the test already closed it.
    log_.Close();
    std::filesystem::current_path(previous_);
  }

  test::TScratchDir dir_;
  std::filesystem::path previous_;
  TFakeClock clock_;
  TRunLog log_;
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
  // The directory is fresh, so the first free name is kelofs0.log.
  log_.Open();
  ASSERT_EQ(log_.FileName(), "kelofs0.log");
  std::string expected;
  // Cases without a line (trace, break, the counting switches, section, levels 10 and 255) append
  // nothing, so the file must hold exactly the writing levels' lines in order.
  for (const TCase& c : cases) {
    log_.Message(nullptr, c.Level, c.Text);
    expected += c.Line;
  }
  log_.Close();
  EXPECT_EQ(ReadText("kelofs0.log"), expected);
}

TEST_F(RunLog, CountsFollowTheCountingSwitch) {
  log_.Open();
  int sender = 0;
  // The sender is ignored; a real pointer here changes nothing.
  log_.Message(&sender, lvCountOff, "");  // not counted itself
  log_.Message(nullptr, lvWarning, "while loading");
  log_.Message(nullptr, lvFatal, "while loading");
  log_.Message(nullptr, lvNote, "Loading config.xml");
  log_.Message(nullptr, lvCountOn, "");  // counted itself
  // Levels 11 and 200 lie beyond the eleven counters and change none; every other level adds one
  // to its own counter, lvSection three times.
  const TLevel counted[] = {lvMessage, lvDetail,  lvDetail, lvNote,  lvTrace,
                            lvWarning, lvFatal,   lvFatal,  lvBreak, lvSection,
                            lvSection, lvSection, 10,       11,      200};
  for (TLevel level : counted)
    log_.Message(nullptr, level, "x");
  // The warning and fatal error sent while counting was off are missing from these totals;
  // lvCountOn's own message is in them.
  const std::array<int32_t, kMessageCounterCount> expected = {1, 2, 1, 1, 1, 2, 1, 1, 0, 3, 1};
  EXPECT_EQ(log_.Counts().Values, expected);
  EXPECT_TRUE(log_.Counting());
  // The uncounted warning still has its line.
  log_.Close();
  EXPECT_NE(ReadText("kelofs0.log").find("     WARNING while loading\r\n"), std::string::npos);
}

// What reaches the terminal: counted warnings and fatal errors only, their
// leading blanks dropped; warnings not at all with errorsOnly.
TEST_F(RunLog, EchoesCountedProblemsToTheTerminal) {
  struct TCase {
    bool ErrorsOnly;
    std::vector<std::string> Echoed;
  };
  const TCase cases[] = {
      {false,
       {"kelofs: warning: File not found: a.txt", "kelofs: error: broken", "kelofs: error: "}},
      {true, {"kelofs: error: broken", "kelofs: error: "}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ErrorsOnly);
    // This log is never opened, so the echo and the counting are shown to work without a file.
    TRunLog log;
    std::vector<std::string> echoed;
    log.SetConsoleEcho([&echoed](const std::string& line) { echoed.push_back(line); },
                       c.ErrorsOnly);
    // The problems sent while counting is off reach neither the counters nor the sink.
    log.Message(nullptr, lvCountOff, "");
    log.Message(nullptr, lvWarning, "while loading");
    log.Message(nullptr, lvFatal, "while loading");
    log.Message(nullptr, lvCountOn, "");
    log.Message(nullptr, lvMessage, "not a problem");
    log.Message(nullptr, lvNote, "  nor this");
    // Its two leading blanks are dropped from the echo; the note above, also with leading blanks,
    // is not echoed at all.
    log.Message(nullptr, lvWarning, "  File not found: a.txt");
    log.Message(nullptr, lvFatal, "broken");
    // A text of blanks only leaves nothing after the prefix, giving "kelofs: error: ".
    log.Message(nullptr, lvFatal, "   ");
    EXPECT_EQ(echoed, c.Echoed);
  }
  // An empty sink echoes nothing and counts all the same.
  TRunLog silent;
  silent.SetConsoleEcho(nullptr, false);
  silent.Message(nullptr, lvFatal, "x");
  EXPECT_EQ(silent.Counts()[lvFatal], 1);
}

TEST(MessageCounts, CountersStopAtTheirLimit) {
  TMessageCounts counts;
  // 2147483647 is the largest int32_t; one more Raise leaves it there instead of wrapping, and the
  // fatal counter is raised on its own.
  counts.Values[lvWarning] = 2147483647;
  counts.Raise(lvWarning);
  EXPECT_EQ(counts[lvWarning], 2147483647);
  counts.Raise(lvFatal);
  EXPECT_EQ(counts[lvFatal], 1);
}

TEST_F(RunLog, StatisticsBlockBytes) {
  // The separators are decimal, date and time in that order: the duration shows "," and the date
  // "13.12.2009 04h51".
  log_ = TRunLog(clock_.Bind(), TRegionalSeparators{",", ".", "h"});
  // Readings of 5000 at Open and 6234 at the end give 1234 ms, shown with two decimals as 1,23.
  clock_.Milliseconds = 5000;
  log_.Open();
  log_.Message(nullptr, lvMessage, "Creating filelist");
  log_.Message(nullptr, lvWarning, "w");
  log_.Message(nullptr, lvFatal, "f1");
  log_.Message(nullptr, lvFatal, "f2");
  clock_.Milliseconds = 6234;
  log_.WriteStatistics();
  // WriteStatistics closes the log, so no name remains.
  EXPECT_EQ(log_.FileName(), "");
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
  log_.Message(nullptr, lvMessage, "late");
  log_.WriteLine("late");
  // A second WriteStatistics after the close does nothing, so the file still ends with a single
  // block.
  log_.WriteStatistics();
  log_.Close();
  EXPECT_EQ(ReadText("kelofs0.log"), expected);
}

TEST_F(RunLog, StatisticsWithDefaultSeparatorsAndNoProblems) {
  // The default separators give "." in the duration, "/" in the date and ":" in the time, with the
  // day before the month: 2 January at 00:05 shows as 02/01/2026 00:05.
  clock_.Local = At(2026, 1, 2, 0, 5, 0, 0);
  log_.Open();
  log_.WriteStatistics();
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
  // 1234 ms shows 1.23 and 1239 ms shows 1.24, so seconds round to the nearest hundredth, and 9 ms
  // rounds up to 0.01. The year-end case spans 86401000 - 86399500 = 1500 ms, shown as 1.50. In
  // the last case the reading goes 1000 ms back and is clamped to 0.00.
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
    // The previous case's WriteStatistics closed its log, so each Open replaces kelofs0.log and
    // the text read holds only this case's block.
    log_.Open();
    clock_.Local = c.EndLocal;
    clock_.Milliseconds = c.EndMs;
    log_.WriteStatistics();
    const std::string text = ReadText("kelofs0.log");
    EXPECT_NE(text.find("\r\nEXECUTION TIME: " + c.Shown + " sec\r\n"), std::string::npos) << text;
  }
}

TEST_F(RunLog, ReplacesADeletableOldLog) {
  // The old content is longer than the new, so a leftover tail would show if the file were
  // overwritten in place instead of replaced.
  test::WriteFileBytes("kelofs0.log", Bytes{'o', 'l', 'd', '\r', '\n', 'l', 'o', 'n', 'g'});
  log_.Open();
  EXPECT_EQ(log_.FileName(), "kelofs0.log");
  log_.WriteLine("new");
  log_.Close();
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
    // The open stream holds kelofs0.log exclusively, so Open passes it.
    TFileStream first("kelofs0.log", TFileMode::OpenReadWrite, TShareMode::Exclusive);
    log_.Open();
    EXPECT_EQ(log_.FileName(), "kelofs1.log");
    log_.Close();
    // kelofs1.log, emptied by the first Open, is now held as well, so the next Open passes it and
    // replaces the deletable kelofs2.log.
    TFileStream second("kelofs1.log", TFileMode::OpenReadWrite, TShareMode::Exclusive);
    log_.Open();
    EXPECT_EQ(log_.FileName(), "kelofs2.log");
    log_.WriteText("mine");
    log_.Close();
  }
  // Both streams were closed at the end of the block, so the files can be read back.
  EXPECT_EQ(ReadText("kelofs0.log"), "a");
  EXPECT_EQ(ReadText("kelofs1.log"), "");  // replaced by the first OpenLog
  EXPECT_EQ(ReadText("kelofs2.log"), "mine");
}

TEST_F(RunLog, OpenLogIsHeldExclusively) {
  log_.Open();
  log_.WriteLine("held");
  // While the log holds its file, the file can be neither deleted nor opened for reading, even
  // with DenyNone sharing.
  EXPECT_FALSE(RemoveFile("kelofs0.log"));
  EXPECT_THROW(TFileStream("kelofs0.log", TFileMode::OpenRead, TShareMode::DenyNone), TError);
  // A second instance moves on.
  log_.Close();
  EXPECT_TRUE(RemoveFile("kelofs0.log"));
}

TEST_F(RunLog, SkipsADirectoryOfTheLogName) {
  // A directory cannot be deleted, so Open passes on to kelofs1.log and leaves the directory in
  // place.
  std::filesystem::create_directory("kelofs0.log");
  log_.Open();
  EXPECT_EQ(log_.FileName(), "kelofs1.log");
  log_.Close();
  EXPECT_TRUE(DirectoryExists("kelofs0.log"));
}

TEST_F(RunLog, ReopeningClosesTheFirstLog) {
  log_.Open();
  log_.WriteLine("first");
  log_.Open();  // the first log is closed, so its name is free again
  EXPECT_EQ(log_.FileName(), "kelofs0.log");
  log_.WriteLine("second");
  log_.Close();
  EXPECT_EQ(ReadText("kelofs0.log"), "second\r\n");
}

TEST_F(RunLog, NothingIsWrittenWithoutAnOpenLog) {
  log_.Message(nullptr, lvWarning, "early");
  log_.WriteText("early");
  log_.WriteLine("early");
  log_.WriteStatistics();
  log_.Close();
  // An empty directory shows that no log file was even created.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path()));
  EXPECT_EQ(log_.Counts()[lvWarning], 1);  // counted all the same
}

TEST_F(RunLog, WriteLogTextAndLineCompose) {
  log_.Open();
  log_.WriteText("a");
  log_.WriteText("");
  log_.WriteText("b");
  // The empty WriteLine ends the line that "a" and "b" built, while WriteText("") added no bytes.
  log_.WriteLine("");
  log_.WriteLine("list entry");
  log_.Close();
  EXPECT_EQ(ReadText("kelofs0.log"), "ab\r\nlist entry\r\n");
}

TEST_F(RunLog, EachRunLogStartsAfreshAndReleasesItsFileWhenItGoes) {
  log_.Open();
  log_.Message(nullptr, lvFatal, "first run");
  log_.Message(nullptr, lvCountOff, "");
  {
    // This log shares no state with log_: it starts closed, counting and at zero, although log_
    // has counted a fatal error and turned counting off.
    TRunLog other;
    EXPECT_EQ(other.FileName(), "");
    EXPECT_TRUE(other.Counting());
    for (int32_t count : other.Counts().Values)
      EXPECT_EQ(count, 0);
    other.Open();  // the first log is held: the next name
    EXPECT_EQ(other.FileName(), "kelofs1.log");
    other.Message(nullptr, lvFatal, "second run");
    EXPECT_EQ(other.Counts()[lvFatal], 1);
  }
  EXPECT_TRUE(RemoveFile("kelofs1.log"));  // no longer held
  // log_ keeps its own switch and count after the other log went.
  EXPECT_FALSE(log_.Counting());
  EXPECT_EQ(log_.Counts()[lvFatal], 1);
  // Assigning a fresh log drops the old log's file stream, closing kelofs0.log without a
  // statistics block so that it can be deleted.
  log_ = TRunLog();
  EXPECT_TRUE(RemoveFile("kelofs0.log"));
}

}  // namespace
}  // namespace kelofs
