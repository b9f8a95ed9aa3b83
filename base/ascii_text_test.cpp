#include "base/ascii_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kelofs {
namespace {

TEST(AsciiText, CaseChangesOnlyAsciiLetters) {
  struct TCase {
    std::string Text, Upper, Lower;
  } const cases[] = {
      {"", "", ""},
      {"data/Players.FSH", "DATA/PLAYERS.FSH", "data/players.fsh"},
      {"@[`{", "@[`{", "@[`{"},                          // the neighbours of A-Z and a-z stay
      {"\xE4\xC4\xFF", "\xE4\xC4\xFF", "\xE4\xC4\xFF"},  // 8-bit letters stay
      {std::string("a\0Z", 3), std::string("A\0Z", 3), std::string("a\0z", 3)},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(UpperCase(c.Text), c.Upper) << c.Text;
    EXPECT_EQ(LowerCase(c.Text), c.Lower) << c.Text;
  }
}

TEST(AsciiText, SameIgnoringCase) {
  struct TCase {
    std::string A, B;
    bool Same;
  } const cases[] = {
      {"", "", true},          {"CON", "con", true}, {"xmlConfig", "XMLCONFIG", true},
      {"abc", "abcd", false},  {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are
                                                   // no letters
      {"\xE4", "\xC4", false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SameAsciiIgnoreCase(c.A, c.B), c.Same) << c.A << " / " << c.B;
}

TEST(AsciiText, ReplaceAll) {
  struct TCase {
    std::string Text, From, To, Result;
  } const cases[] = {
      {"a/b/c", "/", "[slash]", "a[slash]b[slash]c"},
      {"a[slash]b", "[slash]", "/", "a/b"},
      {"aaa", "aa", "b", "ba"},       // left to right, no overlap
      {"a==b", "=", "==", "a====b"},  // the replacement is not searched again
      {"xyz", "q", "r", "xyz"},
      {"", "a", "b", ""},
      {"abc", "", "-", "abc"},  // an empty pattern changes nothing
      {"abcabc", "abc", "", ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ReplaceAll(c.Text, c.From, c.To), c.Result) << c.Text << " " << c.From;
}

}  // namespace
}  // namespace kelofs
