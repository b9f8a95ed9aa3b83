#include <windows.h>

#include "platform/interrupt.h"

namespace kelofs {

namespace {
HANDLE runEnded = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  RequestInterrupt();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process once this returns: give the run the time
    // it has (about five seconds) to roll back first.
    if (runEnded) WaitForSingleObject(runEnded, 4500);
  }
  return TRUE;
}
}  // namespace

void InstallInterruptHandlers() {
  if (!runEnded) runEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void SignalRunEnded() {
  if (runEnded) SetEvent(runEnded);
}

}  // namespace kelofs
