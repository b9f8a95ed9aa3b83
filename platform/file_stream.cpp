// The file stream's writes, the same on every system: the write point and
// what a kill at it leaves; each system's file writes the bytes (WriteAll).
#include <algorithm>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/stream.h"

namespace kelofs {

void TFileStream::Write(const void* buffer, size_t count) {
  const std::span<const uint8_t> part(static_cast<const uint8_t*>(buffer), count);
  WriteParts({&part, 1});
}

void TFileStream::WriteParts(std::span<const std::span<const uint8_t>> parts) {
  size_t total = 0;
  for (const auto& part : parts)
    total += part.size();
  if (total == 0) return;
  const TFaultAction fault = NextFaultPoint("writing", fileName_);
  if (fault == TFaultAction::Fail) throw TError(InjectedFailureMessage("writing", fileName_));
  // Killed: half of the bytes reach the file, as when the power fails
  // mid-write.
  const bool killed = fault == TFaultAction::Kill;
  size_t left = killed ? total / 2 : total;
  const int64_t start = position_;
  try {
    for (const auto& part : parts) {
      const size_t count = std::min(part.size(), left);
      left -= count;
      WriteAll(part.data(), count, killed);
    }
  } catch (...) {
    Touched(start, static_cast<int64_t>(total));
    throw;
  }
  if (killed) EndProcessAbruptly();
  if (!watcher_) return;
  int64_t at = start;
  for (const auto& part : parts) {
    watcher_->Written(at, part);
    at += static_cast<int64_t>(part.size());
  }
}

void TFileStream::PassOver(std::span<const uint8_t> bytes) {
  if (watcher_) watcher_->Written(position_, bytes);
  position_ += static_cast<int64_t>(bytes.size());
}

}  // namespace kelofs
