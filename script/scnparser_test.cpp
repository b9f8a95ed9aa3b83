/*
 * Tests the script parser at two levels: InterpretLine on single lines, checking the directive it
 * returns (kind, expanded argument, whether an if condition holds) and the messages it sends, and
 * RunLines/RunScript on whole lists, checking goto, if/else/endif, break and include.
 * TRecordingParser records each event as a "level:text" string and keeps the variables, so a test
 * reads its results from both. RunAndLog puts a line that empties $log$ in front of the list, and
 * each Mark line appends its letters to $log$, so the final $log$ spells out which lines ran, in
 * order. Includes are checked against files written to a scratch directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/scnparser.h"
#include "tests/unit/script_test_support.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::TRecordingParser;

// Runs the lines; every line that should run appends its mark to $log$.
std::string RunAndLog(TRecordingParser& r, std::vector<std::string> lines) {
  // The list is taken by value, so lines that RunLines adds for includes never reach the caller's
  // vector; the first line sets $log$ to empty so the first Mark's expansion of $log$ starts from
  // nothing.
  lines.insert(lines.begin(), "set $log$, string{}");
  r.Parser.RunLines(lines);
  return r.Variable("$log$");
}

std::string Mark(const std::string& m) {
  // Mark("b") gives "set $log$, $log$b": $log$ expands to its current value, so if "a" ran before,
  // $log$ becomes "ab".
  return "set $log$, $log$" + m;
}

void WriteText(const std::string& name, const std::string& text) {
  // The bytes go to disk exactly as given, so the tests choose their own line endings ("\r\n",
  // "\r" or "\n").
  test::WriteFileBytes(name, test::Bytes(text.begin(), text.end()));
}

// A lone unknown word, a line starting with ';' after optional blanks, a bare label or "endif",
// and ifs whose condition is not two sides around one "==" or "!=" all give no directive, no event
// and no variable; "goto\tlabel" is one word, since only a blank ends the command word.
TEST(ScriptLineModel, LinesThatDoNothingSendNothing) {
  const char* lines[] = {
      "",      "ab",       " ; set $x$, 1", ";set $x$, 1",    "label", "  \t  ", "goto\tlabel",
      "endif", "if a = b", "if a ==",       "if a == b == c",
  };
  for (const char* line : lines) {
    TRecordingParser r;
    EXPECT_FALSE(r.Parser.InterpretLine(line).has_value()) << line;
    EXPECT_TRUE(r.Events.empty()) << line;
    EXPECT_TRUE(r.Parser.Variables.empty()) << line;
  }
}

// Two or more words whose first is no command: a misspelt command, which
// must not pass for done.
TEST(ScriptLineModel, UnknownCommandsOfTwoWordsAreCountedWarnings) {
  const char* lines[] = {"Goto label", "SET $x$, 1", "extrct a, b", "-delete data/x.txt",
                         "set\t$x$, 1"};
  for (const char* line : lines) {
    TRecordingParser r;
    EXPECT_FALSE(r.Parser.InterpretLine(line).has_value()) << line;
    // The expected word is everything before the first blank, so "set\t$x$, 1" warns about
    // "set\t$x$," with its tab, and "-delete" is not read as "-del".
    const std::string word = std::string(line).substr(0, std::string(line).find(' '));
    EXPECT_EQ(r.MessagesAt(lvWarning), std::vector<std::string>{"Unknown command '" + word + "'"})
        << line;
    // Besides the warning, each such line counts exactly once as not carried out.
    EXPECT_EQ(r.Hub.Counted(TOutcome::NotCarriedOut), 1) << line;
  }
}

TEST(ScriptLineModel, DirectivesOfTheControlCommands) {
  using enum TDirectiveKind;
  struct Case {
    const char* Line;
    std::optional<TDirectiveKind> Kind;  // none: no directive
    const char* Argument;
    bool Holds;
  } cases[] = {
      {"goto  there ", Goto, "there", false},
      {"break", Break, "", false},
      {"  break now", Break, "", false},
      {"else", Else, "", false},
      {"else whatever", Else, "", false},
      {"if a == a", If, "", true},
      {"if a != a", If, "", false},
      {"if a == b", If, "", false},
      {"if a != b", If, "", true},
      {"if string{} == ", std::nullopt, "", false},  // one piece
      {"if string{} == string{ }", If, "", true},
      {"if 'x==y' == 'x==y'", If, "", true},
  };
  // Expected here: goto keeps its trimmed argument ("there"), words after break or else give an
  // empty argument, string{} and string{ } compare equal, and a quoted "==" does not split the
  // condition.
  for (const Case& c : cases) {
    TRecordingParser r;
    const auto directive = r.Parser.InterpretLine(c.Line);
    // With no directive expected, Argument and Holds are not checked.
    if (!c.Kind) {
      EXPECT_FALSE(directive.has_value()) << c.Line;
      continue;
    }
    // ASSERT returns from the test on failure, so the dereferences below never touch an empty
    // optional.
    ASSERT_TRUE(directive.has_value()) << c.Line;
    EXPECT_EQ(directive->Kind, *c.Kind) << c.Line;
    EXPECT_EQ(directive->Argument, c.Argument) << c.Line;
    EXPECT_EQ(directive->Holds, c.Holds) << c.Line;
  }
}

TEST(ScriptLineModel, ConditionAndBreakMessages) {
  TRecordingParser r;
  r.Parser.SetVariable("$lang$", "eng", 0);
  // Each if reports its expanded sides and the result: $lang$ is reported as eng, and integer{$10}
  // below as 16.
  r.Parser.InterpretLine("if $lang$ == eng");
  r.Parser.InterpretLine("if  integer{$10} != 16 ");
  // A bare break reports "break"; a break with text reports only that text.
  r.Parser.InterpretLine("break");
  r.Parser.InterpretLine("break stop here");
  EXPECT_EQ(r.Messages(),
            (std::vector<std::string>{"2:\"eng == eng\" is true", "2:\"16 != 16\" is false",
                                      "6:break", "6:stop here"}));
  // The sender of each event is the parser itself, not the recorder.
  EXPECT_EQ(r.Events[0].Sender, &r.Parser);
}

TEST(ScriptLineModel, OnlyTheArgumentIsExpanded) {
  TRecordingParser r;
  r.Parser.SetVariable("$cmd$", "goto", 0);
  r.Parser.SetVariable("$where$", "target", 0);
  // The command word is not expanded, so this line gives no directive even though $cmd$ holds
  // "goto".
  EXPECT_FALSE(r.Parser.InterpretLine("$cmd$ target").has_value());
  const auto directive = r.Parser.InterpretLine("goto $where$");
  ASSERT_TRUE(directive.has_value());
  EXPECT_EQ(directive->Argument, "target");
}

TEST(ScriptLineModel, ArchiveNumberIsSplitOffEveryCommandWord) {
  struct Case {
    const char* Line;
    const char* Warning;  // empty: none
  } cases[] = {
      {"goto|07 x", ""},
      {"goto | 99 x", ""},
      {"goto|$1F x", ""},
      {"goto|100 x", "Invalid big number: zdata_100.big"},
      {"goto|x x", "Invalid big number: zdata_x.big"},
      {"goto|-1 x", "Invalid big number: zdata_-1.big"},
      {"goto| x", "Invalid big number: zdata_.big"},
      {"trace|3x bar", "Invalid big number: zdata_3x.big"},
  };
  // Each warning quotes the trimmed text after "|": "100" is over 99, "-1" below 0, "x" and "3x"
  // are no numbers, and nothing after the bar gives zdata_.big; "07", " 99 " and "$1F" pass
  // without a warning.
  for (const Case& c : cases) {
    TRecordingParser r;
    const auto directive = r.Parser.InterpretLine(c.Line);
    const auto warnings = r.MessagesAt(lvWarning);
    if (*c.Warning) {
      ASSERT_EQ(warnings.size(), 1u) << c.Line;
      EXPECT_EQ(warnings[0], c.Warning);
    } else {
      EXPECT_TRUE(warnings.empty()) << c.Line;
    }
    // The command word before "|" still selects the command.
    if (std::string(c.Line).rfind("goto", 0) == 0) {
      ASSERT_TRUE(directive.has_value()) << c.Line;
      EXPECT_EQ(directive->Kind, TDirectiveKind::Goto);
    }
  }
}

TEST(ScriptRunner, SectionAndLinesInOrder) {
  TRecordingParser r;
  std::vector<std::string> lines = {"set $a$, 1", "set $b$, $a$2", "set $a$, 3"};
  // Lines run top to bottom: $b$ expands $a$ while it is still "1", giving "12", before $a$
  // becomes "3"; the whole run sends a single parse event.
  r.Parser.RunLines(lines);
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"9:parse"});
  EXPECT_EQ(r.Variable("$b$"), "12");
  EXPECT_EQ(r.Variable("$a$"), "3");
  // A second list adds to what the first left.
  std::vector<std::string> more = {"set $c$, $b$$a$"};
  // Variables survive between calls: "$b$$a$" expands to "12" followed by "3", so $c$ is "123".
  r.Parser.RunLines(more);
  EXPECT_EQ(r.Variable("$c$"), "123");
}

TEST(ScriptRunner, GotoJumpsToTheFirstLabelAndRepeats) {
  TRecordingParser r;
  // The jump lands on the first line whose trimmed text is the label, so "  skip  " counts; the
  // later "skip" is then a line that does nothing, Mark d runs, and the log is "acd".
  EXPECT_EQ(
      RunAndLog(r, {Mark("a"), "goto skip", Mark("b"), "  skip  ", Mark("c"), "skip", Mark("d")}),
      "acd");
  TRecordingParser loop;
  // Mark x runs until $log$ is "xxx"; then the condition no longer holds, its block with the goto
  // is skipped, and "!" follows.
  EXPECT_EQ(RunAndLog(loop, {"top", Mark("x"), "if $log$ != xxx", "goto top", "endif", Mark("!")}),
            "xxx!");
}

TEST(ScriptRunner, MissingLabelWarnsAndGoesOn) {
  TRecordingParser r;
  // The missing label warns once and the next line runs; "goto $l$el" expands to "goto label" and
  // passes over Mark b, so the log is "ac".
  EXPECT_EQ(RunAndLog(r, {"goto nowhere", Mark("a"), "set $l$, lab", "goto $l$el", Mark("b"),
                          "label", Mark("c")}),
            "ac");
  EXPECT_EQ(r.MessagesAt(lvWarning), std::vector<std::string>{"Label missing: nowhere"});
}

TEST(ScriptRunner, FalseBlockSkipsNestedPairsAndEndsAtItsEndif) {
  struct Case {
    std::vector<std::string> Lines;
    const char* Log;
  } cases[] = {
      {{"if a == b", Mark("1"), "if a == a", Mark("2"), "endif", Mark("3"), "endif", Mark("4")},
       "4"},
      {{"if a == a", Mark("1"), "if a == b", Mark("2"), "endif", Mark("3"), "endif", Mark("4")},
       "134"},
      // A comment mentioning endif ends the block early.
      {{"if a == b", Mark("1"), "; endif here", Mark("2"), "endif", Mark("3")}, "23"},
      // A file name ending in "if" followed by a blank opens a level.
      {{"if a == b", "set $f$, pic.gif ", Mark("1"), "endif", Mark("2"), "endif", Mark("3")}, "3"},
      // Other letter cases do not count.
      {{"if a == b", Mark("1"), "ENDIF", Mark("2"), "endif", Mark("3")}, "3"},
      // Without an ending line everything after the condition is skipped.
      {{"if a == b", Mark("1"), Mark("2")}, ""},
      // A condition that cannot be evaluated runs its block.
      {{"if a = b", Mark("1"), "endif", Mark("2")}, "12"},
  };
  // Two traces: in the second case the outer block runs 1, the inner false if skips 2 up to its
  // own endif, then 3 and 4 run, giving "134"; "if a = b" gives no directive and opens no block,
  // so 1 runs, its endif does nothing and 2 runs.
  for (const Case& c : cases) {
    TRecordingParser r;
    EXPECT_EQ(RunAndLog(r, c.Lines), c.Log) << c.Lines[0] << " / " << c.Lines[1];
  }
}

TEST(ScriptRunner, ElseSelectsTheSecondBranch) {
  struct Case {
    std::vector<std::string> Lines;
    const char* Log;
  } cases[] = {
      {{"if a == a", Mark("1"), "else", Mark("2"), "endif", Mark("3")}, "13"},
      {{"if a == b", Mark("1"), "else", Mark("2"), "endif", Mark("3")}, "23"},
      // The else of a nested block belongs to that block.
      {{"if a == b", Mark("1"), "if a == a", Mark("2"), "else", Mark("3"), "endif", Mark("4"),
        "else", Mark("5"), "endif", Mark("6")},
       "56"},
      {{"if a == a", Mark("1"), "if a == b", Mark("2"), "else", Mark("3"), "endif", Mark("4"),
        "else", Mark("5"), "if a == a", Mark("6"), "endif", Mark("7"), "endif", Mark("8")},
       "1348"},
      {{"if a == a", Mark("1"), "if a == a", Mark("2"), "else", Mark("3"), "endif", "else",
        Mark("5"), "endif", Mark("6")},
       "126"},
      // "else" as the command word of a longer line counts too.
      {{"if a == b", Mark("1"), "else branch", Mark("2"), "endif", Mark("3")}, "23"},
      {{"if a == b", Mark("1"), "else|1 x", Mark("2"), "endif", Mark("3")}, "23"},
      // A word merely beginning with else is no else line.
      {{"if a == b", Mark("1"), "elsewhere", Mark("2"), "endif", Mark("3")}, "3"},
      // An else outside any block skips to the next endif (or the end).
      {{Mark("1"), "else", Mark("2"), "endif", Mark("3")}, "13"},
      {{Mark("1"), "else", Mark("2")}, "1"},
  };
  // Two traces: in the fourth case the outer block runs 1, the inner false if skips to its else so
  // 3 and 4 run, and the outer else then skips past the nested if/endif pair to the outer endif,
  // so 8 runs: "1348"; in the fifth both ifs hold, the inner else skips to the inner endif and the
  // outer else to the outer one: "126".
  for (const Case& c : cases) {
    TRecordingParser r;
    // The lines joined with " | " identify the failing case in the message.
    std::string joined;
    for (const auto& l : c.Lines)
      joined += l + " | ";
    EXPECT_EQ(RunAndLog(r, c.Lines), c.Log) << joined;
  }
}

TEST(ScriptRunner, BreakEndsTheList) {
  TRecordingParser r;
  // break stops the list, so Mark 2 never runs, and it is reported at break level with the text
  // "break".
  EXPECT_EQ(RunAndLog(r, {Mark("1"), "break", Mark("2")}), "1");
  EXPECT_EQ(r.MessagesAt(lvBreak), std::vector<std::string>{"break"});
}

TEST(ScriptRunner, IncludesRunInPlaceAndStayInTheList) {
  test::TScratchDir dir;
  // b.txt mixes "\r\n" with a bare "\r" and includes c.txt; c.txt ends with a line ending, which
  // adds no empty line; d.txt breaks between its two marks.
  WriteText(dir.File("b.txt"), Mark("b1") + "\r\ninclude " + dir.File("c.txt") + "\r" + Mark("b2"));
  WriteText(dir.File("c.txt"), Mark("c") + "\nlabelC\n");
  WriteText(dir.File("d.txt"), Mark("d1") + "\nbreak\n" + Mark("d2"));
  TRecordingParser r;
  std::vector<std::string> lines = {"set $log$, string{}",
                                    Mark("1"),
                                    "include " + dir.File("b.txt"),
                                    Mark("2"),
                                    "if $log$ == 1b1cb22b22",
                                    "goto after",
                                    "endif",
                                    "goto labelC",
                                    "after",
                                    "include " + dir.File("missing.txt"),
                                    "include " + dir.File("d.txt"),
                                    Mark("3")};
  // Trace: 1, b1, c, b2 and 2 run ("1b1cb22"), the if does not hold and "goto labelC" jumps into
  // the included lines, so b2 and 2 run again ("1b1cb22b22"); the if now holds and jumps to after,
  // the missing file warns, and d.txt's break ends the whole list before d2 and 3.
  r.Parser.RunLines(lines);
  // The jump to a label of an included file runs its rest again.
  EXPECT_EQ(r.Variable("$log$"), "1b1cb22b22d1");
  // The caller's list grows by the lines of each included file (b three, c two, d three) while the
  // include lines themselves stay; the missing file adds none.
  EXPECT_EQ(lines.size(), 12u + 3 + 2 + 3);
  const auto notes = r.MessagesAt(lvNote);
  // Only the first two notes are checked, in the order the files were included.
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0], "Including " + dir.File("b.txt"));
  EXPECT_EQ(notes[1], "Including " + dir.File("c.txt"));
  EXPECT_EQ(
      r.MessagesAt(lvWarning),
      std::vector<std::string>{"Including failed: " + dir.File("missing.txt") + " not found"});
}

TEST(ScriptRunner, IncludeOfItselfIsBoundedPerFile) {
  test::TScratchDir dir;
  const std::string self = dir.File("self.txt");
  WriteText(self, Mark("x") + "\ninclude " + self + "\n");
  TRecordingParser r;
  // Each inclusion of self.txt runs one x and includes the file again; once it was included 64
  // times the next include is refused with a warning, so 64 x's run, then "!".
  EXPECT_EQ(RunAndLog(r, {"include " + self, Mark("!")}), std::string(64, 'x') + "!");
  EXPECT_EQ(r.MessagesAt(lvWarning), std::vector<std::string>{"Including refused: " + self +
                                                              " was included 64 times already"});
}

TEST(ScriptRunner, IncludeThatWouldPassTheLineLimitIsRefused) {
  test::TScratchDir dir;
  const std::string big = dir.File("big.txt");
  // 600000 newline characters read as 600000 empty lines: the first include makes the list 600003
  // lines, a second would pass 1000000 and is refused with a warning, and the next line still
  // runs.
  WriteText(big, std::string(600000, '\n'));
  TRecordingParser r;
  std::vector<std::string> lines = {"include " + big, "include " + big, "set $done$, yes"};
  r.Parser.RunLines(lines);
  EXPECT_EQ(lines.size(), 3u + 600000);
  EXPECT_EQ(r.Variable("$done$"), "yes");
  EXPECT_EQ(r.MessagesAt(lvWarning),
            std::vector<std::string>{"Including refused: " + big +
                                     " would make the script longer than 1000000 lines"});
}

TEST(ScriptRunner, RunScriptReadsLinesAndReports) {
  test::TScratchDir dir;
  const std::string name = dir.File("script.txt");
  // Each of "\r\n", "\r" and "\n" ends a line, an empty line between two endings is kept as "",
  // and text after the last ending still becomes a line.
  WriteText(name, "set $a$, 1\r\n\r\nset $b$, 2\rset $c$, 3\n\nset $d$, 4");
  TRecordingParser r;
  r.Parser.RunScript(name);
  EXPECT_EQ(r.Parser.Lines, (std::vector<std::string>{"set $a$, 1", "", "set $b$, 2", "set $c$, 3",
                                                      "", "set $d$, 4"}));
  EXPECT_EQ(r.Variable("$d$"), "4");
  // A run reports loading, the parse event and completion, in this order.
  EXPECT_EQ(r.Messages(),
            (std::vector<std::string>{"0:Loading " + name, "9:parse", "2:Script done: " + name}));

  const std::string empty = dir.File("empty.txt");
  WriteText(empty, "");
  TRecordingParser e;
  // An empty file gives no lines but the same three messages.
  e.Parser.RunScript(empty);
  EXPECT_TRUE(e.Parser.Lines.empty());
  EXPECT_EQ(e.Messages(),
            (std::vector<std::string>{"0:Loading " + empty, "9:parse", "2:Script done: " + empty}));

  TRecordingParser m;
  // A missing file gives only "File not found", with no loading or done message.
  m.Parser.RunScript(dir.File("none.txt"));
  // No name is exempt from the report.
  m.Parser.RunScript("~tmpscript");
  EXPECT_EQ(m.Messages(), (std::vector<std::string>{"4:File not found: " + dir.File("none.txt"),
                                                    "4:File not found: ~tmpscript"}));
}

TEST(ScriptRunner, HostileScriptsEndWithoutCrash) {
  test::TScratchDir dir;
  const std::string name = dir.File("junk.txt");
  // Unterminated quotes and braces, a very long line, then binary bytes.
  const std::string head = "set $q$, \"unterminated, x\nset $r$, string{ open\nif 'a == a\n" +
                           std::string("set $long$, ") + std::string(300000, 'L') + "\n";
  test::Bytes junk(head.begin(), head.end());
  // Twenty thousand random bytes follow the readable head.
  const test::Bytes random = test::RandomBytes(20000, 7);
  junk.insert(junk.end(), random.begin(), random.end());
  test::WriteFileBytes(name, junk);
  TRecordingParser r;
  // The run must end; the readable lines before the binary tail still set their variables: the
  // unterminated quote stays in $q$, "string{ open" yields "open", and the long value is kept
  // whole.
  r.Parser.RunScript(name);
  EXPECT_EQ(r.Variable("$q$"), "\"unterminated, x");
  EXPECT_EQ(r.Variable("$r$"), "open");
  EXPECT_EQ(r.Variable("$long$").size(), 300000u);
}

}  // namespace
}  // namespace kelofs

namespace kelofs {
namespace {

TEST(ScriptRunner, WithoutAnEventerNothingIsReported) {
  // A plain scnparser has no event target; lines that would warn, note or break still run and
  // nothing is reported.
  scnparser parser;
  parser.LoadConfiguration();
  // LoadConfiguration sets GameType to its default value.
  EXPECT_EQ(parser.GameType, "fifa10");
  std::vector<std::string> lines = {
      "goto nowhere", "include /no/such/file", "if a == b", "set $x$, integer{zz}",
      "endif",        "set $y$, ok",           "break"};
  parser.RunLines(lines);
  parser.RunScript("/no/such/script");
  // $x$ is never set because its if does not hold, so $y$ is the last variable added before break
  // ends the list.
  ASSERT_FALSE(parser.Variables.empty());
  EXPECT_EQ(parser.Variables.back().Name, "$y$");
}

}  // namespace
}  // namespace kelofs
