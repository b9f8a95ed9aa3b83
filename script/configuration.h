// Records of the configuration: the known games and their FAT exceptions.
// Loading and merging are members of scnparser (configuration.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelofs {

// Compression values of a FAT exception.
inline constexpr uint8_t kFatCompressionOff = 0;
inline constexpr uint8_t kFatCompressionOn = 1;
inline constexpr uint8_t kFatCompressionNoChange = 3;

struct TFatException {
  std::string Match;  // wildcard pattern as written
  int32_t Size = 0;
  uint8_t Compression = kFatCompressionOff;  // 0 off, 1 on, 3 no change
  uint8_t ActualSize = 0;                    // 1: record the stored size
};
using TFatExceptionTable = std::vector<TFatException>;

struct TGame {
  std::string Title;  // empty: the game counts as not configured
  std::string Codename;
  std::string RootDir;  // carried, never acted on
  TFatExceptionTable FatExceptions;
  std::string FatFileName;  // relative to the file system's root
};
using TGameArray = std::vector<TGame>;

// Configuration documents larger than this are refused as not well formed.
inline constexpr size_t kMaxConfigDocumentSize = 64u << 20;

}  // namespace kelofs
