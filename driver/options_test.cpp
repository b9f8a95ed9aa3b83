/*
 * Tests the command-line layer: numbered arguments, value and flag options matched by
 * case-insensitive prefix, the switch table read into TSwitches and taken off the list at its
 * stage, unknown switches with suggestions, the mode table's shapes, the summary text and
 * VersionNumber. Most tests run a table of cases through one function and stream the summary or
 * input into the failure message, so a failing case can be told apart. Cases built without Args
 * make their first string argument 0, which must never be searched.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "driver/batch_modes.h"
#include "driver/run_flow.h"

namespace kelofs {
namespace {

// Puts a program path at index 0, so the given strings are numbered from 1 as on a real command
// line.
TArgumentList Args(std::initializer_list<std::string> rest) {
  TArgumentList list = {"C:\\Tools\\kelofs.exe"};
  list.insert(list.end(), rest);
  return list;
}

TEST(DriverOptions, ArgumentsAreNumberedFromOneAndMissingOnesAreEmpty) {
  const TArgumentList list = Args({"-fix", "C:\\Game"});
  EXPECT_EQ(ArgumentCount(list), 2u);
  EXPECT_EQ(Argument(list, 0), "C:\\Tools\\kelofs.exe");
  EXPECT_EQ(Argument(list, 2), "C:\\Game");
  EXPECT_EQ(Argument(list, 3), "");
  // An empty list, lacking even argument 0, counts 0 rather than wrapping below zero.
  EXPECT_EQ(ArgumentCount(TArgumentList{}), 0u);
  EXPECT_EQ(Argument(TArgumentList{}, 1), "");
}

// Only the first "=" ends the prefix, so "-config=a=b.xml" keeps "a=b.xml"; "-configx=" and
// "--config=" fail because "=" or the name must stand exactly after the "-".
TEST(DriverOptions, ValueOptionTakesTheFirstMatchingArgumentByCaseInsensitivePrefix) {
  struct TCase {
    TArgumentList Arguments;
    std::string Name, Value;
  } const cases[] = {
      {Args({"-GameType=fifa09"}), "gametype", "fifa09"},
      {Args({"x", "-config=a.xml", "-CONFIG=b.xml"}), "config", "a.xml"},
      {Args({"-config=a=b.xml"}), "config", "a=b.xml"},
      {Args({"-config="}), "config", ""},
      {Args({"-config"}), "config", ""},         // no "="
      {Args({"config=a.xml"}), "config", ""},    // no "-"
      {Args({"-configx=a.xml"}), "config", ""},  // "=" must follow the name
      {Args({"--config=a.xml"}), "config", ""},
      {Args({"-conf"}), "config", ""},          // shorter than the prefix
      {{"-config=program.xml"}, "config", ""},  // argument 0 is not searched
      {Args({"-fshhashing=random_only"}), "fshhashing", "random_only"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ValueOption(c.Arguments, c.Name), c.Value)
        << c.Name << " in " << CommandLineSummary(c.Arguments);
}

TEST(DriverOptions, TakenOptionsLeaveTheOtherArgumentsInTheirOrder) {
  struct TCase {
    TArgumentList Arguments;
    std::string Value;
    TArgumentList Rest;
  };
  // "-wineprefixes" stays because only arguments that ValueOption would match leave the list.
  // Every match leaves, not just the first, yet the first one's value is returned.
  const TCase cases[] = {
      {{"kelofs", "s.txt", "-WinePrefix=/p", "-wineprefix=/q"}, "/p", {"kelofs", "s.txt"}},
      {{"kelofs", "-wineprefix=", "-l", "dir"}, "", {"kelofs", "-l", "dir"}},
      {{"kelofs", "-wineprefixes", "-l"}, "", {"kelofs", "-wineprefixes", "-l"}},
      {{"kelofs"}, "", {"kelofs"}},
      {{}, "", {}},
  };
  for (const TCase& c : cases) {
    TArgumentList arguments = c.Arguments;
    EXPECT_EQ(TakeValueOption(arguments, "wineprefix"), c.Value);
    EXPECT_EQ(arguments, c.Rest);
  }
}

// A missing letter ("-showprogres") fails, while extra letters after the name still match.
TEST(DriverOptions, FlagOptionIsAPrefixTestAtAnyPosition) {
  struct TCase {
    TArgumentList Arguments;
    bool Set;
  } const cases[] = {
      {Args({"-showprogress"}), true},
      {Args({"script.txt", "-ShowProgress"}), true},
      {Args({"-showprogressbar"}), true},
      {Args({"-showprogres"}), false},
      {Args({"showprogress"}), false},
      {Args({"x-showprogress"}), false},
      {{"-showprogress"}, false},  // argument 0
      {Args({}), false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FlagOption(c.Arguments, "showprogress"), c.Set) << CommandLineSummary(c.Arguments);
}

TEST(DriverSwitches, ReadOnceFromEveryArgumentTheFirstValueWinning) {
  const TSwitches switches(Args({"-l", "-GameType=fifa08", "-gametype=fifa10", "-QUIET",
                                 "-showprogressbar", "-threads=3", "-noprogressx"}));
  EXPECT_EQ(switches.Value("gametype"), "fifa08");
  EXPECT_EQ(switches.Argument("gametype"), "-GameType=fifa08");
  EXPECT_TRUE(switches.Flag("quiet"));
  EXPECT_TRUE(switches.Flag("showprogress"));  // a prefix
  // noprogress has the Flag form, so only the whole argument counts; showprogress has FlagPrefix
  // and accepts "-showprogressbar".
  EXPECT_FALSE(switches.Flag("noprogress"));   // the whole argument
  EXPECT_EQ(switches.Value("threads"), "3");
  EXPECT_EQ(switches.Value("config"), "");
  EXPECT_EQ(switches.Argument("config"), "");
  // Names are checked against the table, so a typo in calling code throws instead of reading as
  // "not given".
  EXPECT_THROW(switches.Flag("quite"), std::logic_error);  // not in the table
}

TEST(DriverSwitches, TakenAtTheirStageTheRestKeepingTheirOrder) {
  TArgumentList arguments =
      Args({"-Quiet", "s.txt", "-wineprefix=/p", "-threads=2", "-gametype=x", "-quiet=1", "-c"});
  // At this stage only -wineprefix leaves. -Quiet and -threads= leave at the later stage, so they
  // still appear in the summary.
  TakeSwitches(arguments, TSwitchTaken::BeforeLog);
  EXPECT_EQ(arguments, Args({"-Quiet", "s.txt", "-threads=2", "-gametype=x", "-quiet=1", "-c"}));
  // "-quiet=1" stays, since quiet is a Flag and must be the whole argument. -gametype= is never
  // taken, and "-c" is no table switch.
  TakeSwitches(arguments, TSwitchTaken::AfterSummary);
  EXPECT_EQ(arguments, Args({"s.txt", "-gametype=x", "-quiet=1", "-c"}));
}

// The suggestions follow NearestSwitch: "trheads" needs one exchange of neighbours to become
// "threads", fewer than half of 7 letters. "qu" would need 3 insertions to become "quiet", more
// than 2, so no name is offered.
TEST(DriverSwitches, UnknownOnesAreNamedWithTheNearestKnownOne) {
  const std::vector<std::string> dashC = {"-c"};
  struct TCase {
    TArgumentList Arguments;
    size_t First;
    bool WithDashC;
    std::string Expected;  // empty: none unknown
  } const cases[] = {
      {Args({"-compress", "x.dat", "-trheads=2"}), 3, false,
       "unknown option -trheads=2 (did you mean -threads=?)"},
      {Args({"-createfs", "g", "s", "-fshashing=off"}), 4, false,
       "unknown option -fshashing=off (did you mean -fshhashing=?)"},
      {Args({"-fix", "g", "-NoProgres"}), 3, false,
       "unknown option -NoProgres (did you mean -noprogress?)"},
      {Args({"-fix", "g", "-quiet=yes"}), 3, false,
       "unknown option -quiet=yes (did you mean -quiet?)"},
      {Args({"-fix", "g", "-cnfig=a.xml"}), 3, false,
       "unknown option -cnfig=a.xml (did you mean -config=?)"},
      {Args({"-fix", "g", "-zzz"}), 3, false, "unknown option -zzz"},
      {Args({"-fix", "g", "-qu"}), 3, false, "unknown option -qu"},  // too far from -quiet
      {Args({"-a", "g", "s", "-C"}), 4, true, "unknown option -C (did you mean -c?)"},
      {Args({"-a", "g", "s", "-x"}), 4, true, "unknown option -x"},
      {Args({"-fix", "g", "-c"}), 3, false, "unknown option -c"},  // -c only where a mode has it
      // Known switches, mode switches, words without "-", and anything before first.
      {Args({"-a", "g", "s", "-gametype=a", "-c", "-ShowProgressBar", "x"}), 4, true, ""},
      {Args({"-l", "-g", "-list.txt"}), 4, false, ""},
      {Args({"-unknown"}), 2, false, ""},
  };
  for (const TCase& c : cases) {
    // Mode switches are compared exactly, so "-C" is still unknown with "-c" supplied, but the
    // suggestion ignores case and names "-c".
    const auto found = FindUnknownSwitch(
        c.Arguments, c.First, c.WithDashC ? std::span(dashC) : std::span<const std::string>());
    EXPECT_EQ(found.value_or(""), c.Expected) << CommandLineSummary(c.Arguments);
  }
}

// What the switch check learns from the mode table: how many arguments
// after the word the mode reads in place, and its own switches.
TEST(DriverSwitches, ModesSayWhichArgumentsAreTheirs) {
  struct TCase {
    std::string Word;
    size_t Arguments;
    std::vector<std::string> Switches;
  } const cases[] = {
      {"-depackfs", 2, {}}, {"-fix", 1, {}},       {"-l", 2, {}},          {"-ld", 2, {}},
      {"-e", 3, {}},        {"-del", 2, {}},       {"-ar:05", 2, {"-c"}},  {"-r", 2, {"-c"}},
      {"-recover", 1, {}},  {"-createbig", 2, {}}, {"-decompress", 1, {}}, {"s.txt", 0, {}},
      {"-L", 0, {}},
  };
  for (const TCase& c : cases) {
    // A word that names no mode, such as a script path or "-L" (mode words are matched with case
    // kept), gives no in-place arguments and no mode switches.
    const TBatchModeShape shape = BatchModeShape(c.Word);
    EXPECT_EQ(shape.Arguments, c.Arguments) << c.Word;
    EXPECT_EQ(shape.Switches, c.Switches) << c.Word;
  }
}

TEST(DriverOptions, SummaryBracketsEveryArgumentAndTrimsTheEnds) {
  EXPECT_EQ(CommandLineSummary(Args({"-fix", "C:\\Game"})), "[-fix] [C:\\Game]");
  EXPECT_EQ(CommandLineSummary(Args({})), "");
  // Trimming acts on the whole summary: " a b " becomes "[ a b ] " and only the final blank is
  // cut.
  EXPECT_EQ(CommandLineSummary(Args({" a b "})), "[ a b ]");
  EXPECT_EQ(CommandLineSummary(Args({""})), "[]");
  EXPECT_EQ(CommandLineSummary(Args({"x\t"})), "[x\t]");  // inner bytes stay
}

// Only an optional sign followed by digits counts; anything else gives 0. "-2147483648" reaches
// max+1 in the loop and is negated to INT32_MIN, whereas "2147483648" passes the loop but fails
// the final range check.
TEST(DriverOptions, VersionNumbersAreWholeNumbersOrZero) {
  struct TCase {
    std::string Text;
    int32_t Value;
  } const cases[] = {
      {"5", 5},
      {"064", 64},
      {"-3", -3},
      {"+7", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"-", 0},
      {"1.5", 0},
      {" 5", 0},
      {"5 ", 0},
      {"ALPHA", 0},
      {"0x10", 0},
  };
  // The quoted text in the failure message makes the blank and empty cases distinguishable.
  for (const TCase& c : cases)
    EXPECT_EQ(VersionNumber(c.Text), c.Value) << '"' << c.Text << '"';
}

}  // namespace
}  // namespace kelofs
