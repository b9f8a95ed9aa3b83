// The arithmetic of a progress display, apart from any drawing: the overall
// fraction of a run weighted by its sections' parts, and an estimate of the
// time left. Shared by the terminal line and the progress window.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kelofs {

class TProgressModel {
 public:
  // totalParts: the sum of the parts of every section a run may pass. Zero
  // or less: parts are read as percentages of the whole (a total of 100).
  explicit TProgressModel(int64_t totalParts = 0);

  // A section begins. The section before it counts as passed in full. A
  // section whose key was passed before (a script that includes another
  // starts "parse" again) adds no weight a second time.
  void StartSection(const std::string& key, int32_t part);
  // Position out of total within the current section; a total of 0 or less
  // reads as no progress, a position beyond the total as the whole section.
  void SetPosition(int32_t position, int32_t total);

  // The overall fraction, 0 to 1: (parts passed + current part x
  // position/total) / total parts. Never smaller than any value it had
  // before in the same run.
  double Overall() const { return overall_; }
  // position/total of the current section, 0 to 1.
  double Section() const { return section_; }
  int32_t Position() const { return position_; }
  int32_t Total() const { return total_; }

  // Seconds left at the current pace, once the estimate is stable: at least
  // 3% of the run done and 2 seconds passed. elapsed: seconds since the
  // run began.
  std::optional<double> SecondsLeft(double elapsed) const;

 private:
  void Update();

  int64_t totalParts_;
  std::set<std::string> passed_;
  std::string currentKey_;
  bool inSection_ = false;
  int64_t passedParts_ = 0;
  int64_t currentPart_ = 0;
  int32_t position_ = 0;
  int32_t total_ = 0;
  double section_ = 0;
  double overall_ = 0;
};

}  // namespace kelofs
