#include "platform/console.h"

#include <gtest/gtest.h>

namespace kelofs {
namespace {

// Only a console window of the program's own, with its input there to
// answer, makes the run wait for Enter.
TEST(Console, WaitsForEnterOnlyInAConsoleOfItsOwn) {
  struct {
    unsigned Processes;
    bool InputIsConsole;
    bool Waits;
  } cases[] = {
      {1, true, true},    // dropped onto the program, or double-clicked
      {2, true, false},   // started from a console that stays open
      {1, false, false},  // input closed, a pipe or a file
      {0, false, false},  // no console at all
      {0, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShouldWaitForEnter(c.Processes, c.InputIsConsole), c.Waits)
        << c.Processes << " " << c.InputIsConsole;
#ifndef _WIN32
  EXPECT_FALSE(ConsoleClosesWithTheProgram());  // terminals outlive the program
#endif
}

}  // namespace
}  // namespace kelofs
