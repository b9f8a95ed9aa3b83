#include "script/task.h"

namespace kelofs {

namespace {

struct TFshHashingWord {
  const char* Word;
  TFshHashing Mode;
};

constexpr TFshHashingWord kFshHashingWords[] = {
    {"off", TFshHashing::Off},
    {"retrieve_only", TFshHashing::RetrieveOnly},
    {"retrieve_and_random", TFshHashing::RetrieveAndRandom},
    {"random_only", TFshHashing::RandomOnly},
    {"group_random_only", TFshHashing::GroupRandomOnly},
    {"group_retrieve_and_random", TFshHashing::GroupRetrieveAndRandom},
};

}  // namespace

std::optional<TFshHashing> FshHashingByWord(const std::string& word) {
  for (const TFshHashingWord& entry : kFshHashingWords)
    if (word == entry.Word) return entry.Mode;
  return std::nullopt;
}

bool IsGroupHashing(TFshHashing mode) {
  return mode == TFshHashing::GroupRandomOnly || mode == TFshHashing::GroupRetrieveAndRandom;
}

}  // namespace kelofs
