/*
 * Turns fshhashing words into modes, tells the group modes apart, and splits a task word from the
 * archive number written after its first "|".
 */
#include "script/task.h"

#include "script/text.h"

namespace kelofs {

namespace {

struct TFshHashingWord {
  const char* Word;
  TFshHashing Mode;
};

// FshHashingByWord searches this table in order, comparing exactly and case-sensitively; any other
// word gives none.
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

TTaskWord SplitTaskWord(const std::string& word) {
  TTaskWord result;
  const size_t bar = word.find('|');
  // Without "|" the word is kept untrimmed and BigNumber stays -1, so " -a " stays " -a ".
  if (bar == std::string::npos) {
    result.Word = word;
    return result;
  }
  result.Word = TrimText(word.substr(0, bar));
  const std::string number = TrimText(word.substr(bar + 1));
  int32_t value = -1;
  // Only the trimmed text after the first "|" is parsed, so "05|x" is no number and the warning
  // quotes it whole; "-r | 99 " gives "-r" and 99.
  if (TryStrToInt32(number, value) && value >= 0 && value <= 99)
    result.BigNumber = value;
  else
    result.Warning = "Invalid big number: zdata_" + number + ".big";
  return result;
}

bool IsGroupHashing(TFshHashing mode) {
  return mode == TFshHashing::GroupRandomOnly || mode == TFshHashing::GroupRetrieveAndRandom;
}

}  // namespace kelofs
