// The configuration: the known games with their FAT exceptions, the
// default game and the progress display, and the loader that reads and
// merges configuration documents.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/stream.h"
#include "progress/eventer.h"
#include "script/variables.h"

namespace kelofs {

// Compression values of a FAT exception.
inline constexpr uint8_t kFatCompressionOff = 0;
inline constexpr uint8_t kFatCompressionOn = 1;
inline constexpr uint8_t kFatCompressionNoChange = 3;

struct TFatException {
  std::string Match;  // wildcard pattern as written
  int32_t Size = 0;
  uint8_t Compression = kFatCompressionOff;  // 0 off, 1 on, 3 no change
  bool ActualSize = false;                   // record the stored size
};
using TFatExceptionTable = std::vector<TFatException>;

struct TGame {
  std::string Title;  // empty: the game counts as not configured
  std::string Codename;
  std::string RootDir;  // carried, never acted on
  TFatExceptionTable FatExceptions;
  std::string FatFileName;  // relative to the file system's root
  // Every registry key its variables read ("HKEY_LOCAL_MACHINE" and
  // "SOFTWARE\EA SPORTS\FIFA 2005"): a script may write values there.
  std::vector<std::pair<std::string, std::string>> RegistryKeys;
};
using TGameArray = std::vector<TGame>;

// Configuration documents larger than this are refused as not well formed.
inline constexpr size_t kMaxConfigDocumentSize = 64u << 20;

struct TConfiguration {
  TGameArray Games;             // merged by codename, in order of first mention
  std::string DefaultGameType;  // the last "defaultgame" given; empty: none
  // From the last "progressbar" element: its title, and its sections when
  // it had a "sections" element.
  std::optional<std::string> ProgressTitle;
  std::optional<TPBarSectionArr> ProgressSections;
};

// Evaluates a value expression ("registry{...}", "string{...}",
// "integer{...}") as a script's "set" does.
using TValueEvaluator = std::function<std::string(const std::string& expression)>;

// Reads configuration documents into a configuration. Variables go into the
// store as they are read ("variables" of the root and of every game, and
// $_SHOWPROGRESS$ from "progressbar"), so that later documents and scripts
// see them in that order. Messages go to eventer with sender (null eventer:
// silent); "config.xml is not well formed" has no sender.
class TConfigLoader {
 public:
  TConfigLoader(TVariableStore& variables, TValueEvaluator evaluate, TEventer* eventer,
                const void* sender);

  // Every source in order: the built-in document, config.xml beside the
  // program, config.xml in the working directory, then each of configFiles
  // beside the program and as named. Returns base with them merged in.
  TConfiguration Load(const std::vector<std::string>& configFiles, TConfiguration base = {});
  // Merges one document; any error sends the "not well formed" warning and
  // skips the rest of the document (what was merged before it stays).
  // Never throws for bad content. True when the document named a default
  // game.
  bool Merge(TStream& stream, TConfiguration& configuration);

 private:
  void MergeFile(const std::string& fileName, const std::string& shownName,
                 TConfiguration& configuration);
  bool MergeOrThrow(TStream& stream, TConfiguration& configuration);
  void Report(TLevel level, const std::string& text);

  TVariableStore& variables_;
  TValueEvaluator evaluate_;
  TEventer* eventer_;
  const void* sender_;
};

}  // namespace kelofs
