// One task of the task list: what a task line asks to be done with one file
// inside the game's file system or a separately mounted archive.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

// How an FSH image that a task stores gets its hash record.
enum class TFshHashing : uint8_t {
  Off,                     // stored as it is
  RetrieveOnly,            // the hash of the archived image it replaces, if any
  RetrieveAndRandom,       // that hash, else a new random one
  RandomOnly,              // a new random hash
  GroupRandomOnly,         // the group hash chosen with the mode
  GroupRetrieveAndRandom,  // the archived image's hash, else the group hash
};

// The mode a "fshhashing" word names ("off", "retrieve_only", ...,
// compared exactly); none for any other text.
std::optional<TFshHashing> FshHashingByWord(const std::string& word);
// True for the modes that share one random hash among the tasks made after
// the mode was chosen.
bool IsGroupHashing(TFshHashing mode);

// A task word and the numbered archive it names after "|": "-ar|05" stores
// into zdata_05.big. Scripts write the number so; the batch modes write it
// after ":" (-ar:05) and read their word with every ":" as "|".
struct TTaskWord {
  // Before the first "|", trimmed; the word unchanged when it has no "|".
  std::string Word;
  int32_t BigNumber = -1;  // 0..99; -1 when none is given or it is not one
  // "Invalid big number: zdata_<text>.big" for a text after "|" that is no
  // whole number from 0 to 99 (the text trimmed, later "|" kept); empty
  // otherwise.
  std::string Warning;
};
TTaskWord SplitTaskWord(const std::string& word);

// Tasks keep at most this many characters of the parser's FSH hash text.
inline constexpr size_t kMaxTaskFshHash = 15;

struct TTask {
  TTaskKind Kind = tkReplace;
  std::string Name;       // name inside the file system or archive
  std::string FileName;   // external file name without directory
  std::string Directory;  // external directory, ending in the separator
  bool Compress = false;
  TFshHashing FshHashing = TFshHashing::Off;
  std::string FshHash;     // at most kMaxTaskFshHash characters
  int32_t BigNumber = -1;  // numbered archive 0..99, or -1
  std::string BigId;       // id of a mounted archive; empty: the file system
  // The opened external file or its prepared copy; null when the task is
  // made. Shared so that task arrays can be copied to the engine.
  std::shared_ptr<TStream> Stream;
};
using TTaskArray = std::vector<TTask>;

// What a task line or a batch mode asks for; AddTasks turns it into task
// records.
struct TTaskRequest {
  TTaskKind Kind = tkReplace;
  // Replace and add kinds: the name to store under, or a wildcard pattern
  // (each match keeps its own name). Extract and delete: the name or
  // pattern inside the file system or archive.
  std::string Name;
  // Replace and add kinds: the external file or pattern. Extract: the
  // destination. Delete: unused.
  std::string Source;
  bool Compress = false;
  int32_t BigNumber = -1;  // numbered archive 0..99, or -1
  std::string BigId;       // id of a mounted archive; empty: the file system
};

}  // namespace kelofs
