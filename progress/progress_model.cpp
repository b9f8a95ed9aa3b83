/*
 * Tracks overall progress as weighted sections. StartSection credits the previous section's full
 * part, once per key, and opens a new section. SetPosition sets the fraction done within the
 * current section. Each call then recomputes a clamped overall fraction that never falls.
 */
#include "progress/progress_model.h"

#include <algorithm>

namespace kelofs {

TProgressModel::TProgressModel(int64_t totalParts)
    : totalParts_(totalParts > 0 ? totalParts : 100) {}

void TProgressModel::StartSection(const std::string& key, int32_t part) {
  // insert(...).second is true only on a key's first pass, so a restarted "parse" adds its part
  // once, and the first section of a run adds nothing because inSection_ is still false.
  if (inSection_ && passed_.insert(currentKey_).second) passedParts_ += currentPart_;
  inSection_ = true;
  currentKey_ = key;
  // A key already passed weighs 0 this time, and a negative part is treated as 0, so neither can
  // add weight.
  currentPart_ = passed_.count(key) ? 0 : std::max<int32_t>(part, 0);
  position_ = 0;
  total_ = 0;
  section_ = 0;
  Update();
}

void TProgressModel::SetPosition(int32_t position, int32_t total) {
  position_ = position;
  total_ = total;
  section_ = total > 0 ? std::clamp(static_cast<double>(position) / total, 0.0, 1.0) : 0.0;
  Update();
}

void TProgressModel::Update() {
  const double value =
      (static_cast<double>(passedParts_) + static_cast<double>(currentPart_) * section_) /
      static_cast<double>(totalParts_);
  overall_ = std::max(overall_, std::clamp(value, 0.0, 1.0));
}

std::optional<double> TProgressModel::SecondsLeft(double elapsed) const {
  // Example: overall 0.25 after 10 s gives 10 × 0.75 / 0.25 = 30 s left.
  if (overall_ < 0.03 || elapsed < 2.0) return std::nullopt;
  return elapsed * (1.0 - overall_) / overall_;
}

}  // namespace kelofs
