// Messages and counts held back: work done on another thread, or ahead of
// its turn, reports through a buffer, and the buffer is sent to the hub when
// the work's result is taken, so that the hub sees the same messages in the
// same order as if the work had been done there and then.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "progress/eventer.h"

namespace kelofs {

class TEventBuffer {
 public:
  void Event(const void* sender, TLevel level, const std::string& text);
  void Count(TOutcome outcome, int64_t n = 1);
  // As TEventer::NotCarriedOut: the warning, then one count.
  void NotCarriedOut(const void* sender, const std::string& text);
  bool Empty() const { return entries_.empty(); }
  // Sends everything to hub in the order it came (a null hub drops it) and
  // empties the buffer.
  void SendTo(TEventer* hub);

 private:
  struct TEntry {
    const void* Sender = nullptr;
    TLevel Level = lvMessage;
    std::string Text;
    bool IsCount = false;
    TOutcome Outcome = TOutcome::Replaced;
    int64_t N = 0;
  };
  std::vector<TEntry> entries_;
};

}  // namespace kelofs
