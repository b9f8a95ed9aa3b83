// Stopping a run from outside: Ctrl-C, SIGTERM, SIGHUP, or closing the
// console window (Windows). The handlers only note the request; the run
// stops at its next safe point, where it checks InterruptRequested, rolls
// back and ends.
#pragma once

#include <string>

namespace kelofs {

// The message of the stop that a safe point throws.
inline constexpr const char* kInterruptedMessage = "Interrupted: the run was stopped";

// What a safe point throws when a stop was requested. Deliberately not a
// TError nor a std::exception: the many places that catch a failure to
// report it and go on (a copy that failed, a file that could not be read)
// must not swallow a stop. Only the program entry catches it; destructors
// on the way roll back. A catch (...) that keeps an exception for later
// must rethrow it unchanged.
class TInterrupted {
 public:
  const char* Message() const noexcept { return kInterruptedMessage; }
};

// Installs the handlers (POSIX signals; the Windows console control handler).
void InstallInterruptHandlers();

bool InterruptRequested();
// Notes a request as a handler does (for tests).
void RequestInterrupt();
// Throws TInterrupted when a stop was requested.
void ThrowIfInterrupted();

// The run has ended its work and rolled back what it had to. Windows: a
// closing console window waits for this before the system ends the process.
void SignalRunEnded();

}  // namespace kelofs
