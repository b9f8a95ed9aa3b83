/*
 * Holds the stop request in one process-wide flag: RequestInterrupt sets it, and
 * ThrowIfInterrupted reads it and throws TInterrupted.
 */
#include "platform/interrupt.h"

#include <atomic>


namespace kelofs {

namespace {
std::atomic<bool> requested{false};
// Lock-free, so it may be set from a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

bool InterruptRequested() {
  return requested.load(std::memory_order_relaxed);
}

void RequestInterrupt() {
  requested.store(true, std::memory_order_relaxed);
}

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw TInterrupted();
}

}  // namespace kelofs
