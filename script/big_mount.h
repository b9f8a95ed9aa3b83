// An archive mounted by itself, outside the game's numbered archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelofs {

struct TBigMount {
  std::string FileName;  // absolute path of the archive file
  std::string Id;        // name by which task lines address it; may be empty
  bool IsNew = false;    // false: exists and is opened; true: is to be created
};
using TBigMountArray = std::vector<TBigMount>;

}  // namespace kelofs
