#include "driver/options.h"

#include <gtest/gtest.h>

#include "driver/run_flow.h"

namespace kelofs {
namespace {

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
  EXPECT_EQ(ArgumentCount(TArgumentList{}), 0u);
  EXPECT_EQ(Argument(TArgumentList{}, 1), "");
}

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

TEST(DriverOptions, SummaryBracketsEveryArgumentAndTrimsTheEnds) {
  EXPECT_EQ(CommandLineSummary(Args({"-fix", "C:\\Game"})), "[-fix] [C:\\Game]");
  EXPECT_EQ(CommandLineSummary(Args({})), "");
  EXPECT_EQ(CommandLineSummary(Args({" a b "})), "[ a b ]");
  EXPECT_EQ(CommandLineSummary(Args({""})), "[]");
  EXPECT_EQ(CommandLineSummary(Args({"x\t"})), "[x\t]");  // inner bytes stay
}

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
  for (const TCase& c : cases)
    EXPECT_EQ(VersionNumber(c.Text), c.Value) << '"' << c.Text << '"';
}

}  // namespace
}  // namespace kelofs
