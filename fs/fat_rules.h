// A game's FAT exceptions compiled once, so that a whole table can be made
// (or checked) without compiling the patterns entry by entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/fat_file.h"
#include "fs/wildcard_match.h"
#include "script/configuration.h"

namespace kelofs {

class TFatRules {
 public:
  // rules must outlive this object.
  explicit TFatRules(const TFatExceptionTable& rules);

  // The first rule whose Match matches name decides: Size (if not 0),
  // Compression (if not "nochange"), then actualSize when ActualSize is set.
  // Returns that rule, or null when none matched (entry unchanged).
  const TFatException* Apply(const std::string& name, TFatEntry& entry, int64_t actualSize) const;

 private:
  const TFatExceptionTable& rules_;
  std::vector<TWildcardMask> masks_;  // masks_[r] is rules_[r].Match compiled
};

}  // namespace kelofs
