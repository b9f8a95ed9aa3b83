#include "platform/interrupt.h"

#include <atomic>

#include "platform/error.h"

namespace kelofs {

namespace {
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

bool InterruptRequested() {
  return requested.load(std::memory_order_relaxed);
}

void RequestInterrupt() {
  requested.store(true, std::memory_order_relaxed);
}

void ThrowIfInterrupted() {
  if (InterruptRequested()) throw TError(kInterruptedMessage);
}

}  // namespace kelofs
