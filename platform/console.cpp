/*
 * Decides whether a run waits for Enter, and does that wait by reading standard input.
 */
#include "platform/console.h"

#include <cstdio>

namespace kelofs {

bool ShouldWaitForEnter(unsigned processesInConsole, bool inputIsConsole) {
  return processesInConsole == 1 && inputIsConsole;
}

void WaitForEnter() {
  for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
  }
}

}  // namespace kelofs
