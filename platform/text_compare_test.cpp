#include "platform/text_compare.h"

#include <gtest/gtest.h>

#include <string>

namespace kelofs {
namespace {

TEST(TextCompare, EqualIgnoringCaseOnlyAtEqualLength) {
  struct TCase {
    std::string A, B;
    bool Same;
  } const cases[] = {
      {"", "", true},
      {"-showprogress", "-SHOWPROGRESS", true},
      {"-GameType=", "-gametype=", true},
      {"config", "confiG", true},
      {"config", "config=", false},  // lengths differ
      {"config", "konfig", false},
      {"a1", "A2", false},
      {"a\0b", std::string("a\0b", 3), false},  // the literal stops at the zero byte
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
      {"x\x80", "X\x80", true},  // a byte beyond ASCII equals itself
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SameTextIgnoreCase(c.A, c.B), c.Same) << c.A << " / " << c.B;
}

}  // namespace
}  // namespace kelofs
