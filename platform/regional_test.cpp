#include "platform/regional.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kelofs {
namespace {

TEST(Regional, SeparatorFromFormat) {
  struct TCase {
    std::string Format;
    std::string Separator;  // with the fallback "#"
  };
  const std::vector<TCase> cases = {
      {"%d.%m.%Y", "."},
      {"%m/%d/%y", "/"},
      {"%Y-%m-%d", "-"},
      {"%H:%M:%S", ":"},
      {"%H.%M.%S", "."},
      {"%d. %m. %Y", ". "},
      {"%Ey/%Om/%d", "/"},  // modifiers
      {"%-d/%-m/%Y", "/"},  // glibc flags
      {"%_10H:%M", ":"},    // flag and width
      {"%%x%d/%m", "/"},    // a literal percent sign before the first conversion
      {"%d%%%m", "%"},      // and as the separator
      {"%D", "#"},          // one conversion only
      {"", "#"},
      {"%d/", "#"},
      {"%d%m%Y", "#"},            // nothing between
      {"%d %m %Y", "#"},          // blanks only
      {"%d/-.:%m", "#"},          // too long
      {"%dx%m", "#"},             // a letter
      {"%Y\xE5\xB9\xB4%m", "#"},  // 8-bit bytes
      {"%d\t%m", "#"},
      {"%", "#"},
      {"%E", "#"},
      {"%d/%", "/"},  // the second conversion is cut off, still a conversion
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SeparatorFromFormat(c.Format, "#"), c.Separator) << c.Format;
}

TEST(Regional, SeparatorsAreNeverEmpty) {
  const TRegionalSeparators separators = RegionalSeparators();
  for (const std::string* value : {&separators.Decimal, &separators.Date, &separators.Time}) {
    EXPECT_FALSE(value->empty());
    EXPECT_LE(value->size(), 4u);
  }
}

#ifndef _WIN32
// The C locale's formats give the classic separators; the environment picks
// the locale, as setlocale(LC_ALL, "") does.
TEST(Regional, PosixReadsTheEnvironmentLocale) {
  const char* saved = std::getenv("LC_ALL");
  const std::string previous = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  const TRegionalSeparators separators = RegionalSeparators();
  if (saved)
    setenv("LC_ALL", previous.c_str(), 1);
  else
    unsetenv("LC_ALL");
  EXPECT_EQ(separators.Decimal, ".");
  EXPECT_EQ(separators.Date, "/");
  EXPECT_EQ(separators.Time, ":");
}
#endif

}  // namespace
}  // namespace kelofs
