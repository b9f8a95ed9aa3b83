/*
 * Records events and counts as entries in arrival order, and replays them into a TEventer.
 */
#include "progress/event_buffer.h"

namespace kelofs {

void TEventBuffer::Event(const void* sender, TLevel level, const std::string& text) {
  // Outcome and N go unused for a message entry.
  entries_.push_back({sender, level, text, false, TOutcome::Replaced, 0});
}

void TEventBuffer::Count(TOutcome outcome, int64_t n) {
  entries_.push_back({nullptr, lvMessage, std::string(), true, outcome, n});
}

void TEventBuffer::NotCarriedOut(const void* sender, const std::string& text) {
  Event(sender, lvWarning, text);
  Count(TOutcome::NotCarriedOut);
}

void TEventBuffer::SendTo(TEventer* hub) {
  // Taking the entries before the loop empties the buffer even for a null hub. Entries added while
  // sending stay for a later SendTo.
  std::vector<TEntry> entries = std::move(entries_);
  entries_.clear();
  if (!hub) return;
  for (const TEntry& e : entries) {
    if (e.IsCount)
      hub->Count(e.Outcome, e.N);
    else
      hub->Event(e.Sender, e.Level, e.Text);
  }
}

}  // namespace kelofs
