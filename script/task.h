// One task of the task list: what a task line asks to be done with one file
// inside the game's file system or a separately mounted archive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace kelofs {

using TTaskKind = uint8_t;
inline constexpr TTaskKind tkReplace = 0;
inline constexpr TTaskKind tkAdd = 1;
inline constexpr TTaskKind tkAddOrReplace = 2;
inline constexpr TTaskKind tkExtract = 3;
inline constexpr TTaskKind tkDelete = 4;
inline constexpr TTaskKind tkSetAside = 10;  // set only by the file-system engine

// Tasks keep at most this many characters of the parser's FSH hash text.
inline constexpr size_t kMaxTaskFshHash = 15;

struct TTask {
  TTaskKind Kind = tkReplace;
  std::string Name;       // name inside the file system or archive
  std::string FileName;   // external file name without directory
  std::string Directory;  // external directory, ending in the separator
  uint8_t Compress = 0;
  uint8_t FshHashing = 0;
  std::string FshHash;     // at most kMaxTaskFshHash characters
  int32_t BigNumber = -1;  // numbered archive 0..99, or -1
  std::string BigId;       // id of a mounted archive; empty: the file system
  // The opened external file or its prepared copy; null when the task is
  // made. Shared so that task arrays can be copied to the engine.
  std::shared_ptr<TStream> Stream;
};
using TTaskArray = std::vector<TTask>;

}  // namespace kelofs
