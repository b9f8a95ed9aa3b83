// A stretch of a file, as the journal keeps its old bytes and a rewrite plan
// names what it overwrites in place.
#pragma once

#include <cstdint>

namespace kelofs {

// Bytes [Offset, Offset + Length) of a file.
struct TByteRange {
  int64_t Offset = 0;
  int64_t Length = 0;
  bool operator==(const TByteRange&) const = default;
};

}  // namespace kelofs
