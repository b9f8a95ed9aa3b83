/*
 * Routes SIGINT, SIGTERM and SIGHUP to RequestInterrupt, with SA_RESTART so interrupted system
 * calls resume instead of failing.
 */
#include <signal.h>

#include "platform/interrupt.h"

namespace kelofs {

namespace {
extern "C" void OnStopSignal(int) {
  RequestInterrupt();
}
}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP})
    sigaction(signal, &action, nullptr);
}

void SignalRunEnded() {}

}  // namespace kelofs
