// Stopping a run from outside: Ctrl-C, SIGTERM, SIGHUP, or closing the
// console window (Windows). The handlers only note the request; the run
// stops at its next safe point, where it checks InterruptRequested, rolls
// back and ends.
#pragma once

#include <string>

namespace kelofs {

// The message of the error that a safe point throws.
inline constexpr const char* kInterruptedMessage = "Interrupted: the run was stopped";

// Installs the handlers (POSIX signals; the Windows console control handler).
void InstallInterruptHandlers();

bool InterruptRequested();
// Notes a request as a handler does (for tests).
void RequestInterrupt();
// Throws TError(kInterruptedMessage) when a stop was requested.
void ThrowIfInterrupted();

// The run has ended its work and rolled back what it had to. Windows: a
// closing console window waits for this before the system ends the process.
void SignalRunEnded();

}  // namespace kelofs
