// The variable store shared by scripts and the configuration, and the field
// splitting used by every command. Evaluation of value expressions, which
// reads the registry and reports, is a member of scnparser (variables.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace kelofs {

using TVariableKind = uint8_t;
inline constexpr TVariableKind kVariableOrdinary = 0;
inline constexpr TVariableKind kVariableConstant = 1;  // keeps its first value

struct TVariable {
  std::string Name;  // the text replaced, compared exactly
  std::string Value;
  TVariableKind Kind = kVariableOrdinary;
};
using TVariableArray = std::vector<TVariable>;

// Expansion never makes a text longer than this (or than the text itself,
// when it is longer already): a variable whose replacement would pass the
// limit is left unexpanded with a warning, so self-doubling values cannot
// exhaust memory.
inline constexpr size_t kMaxExpandedText = 1u << 20;

// The variables in the order of their first definition. Read like a
// constant container of TVariable.
class TVariableStore {
 public:
  // Defines name with value and kind, or gives a defined ordinary variable
  // the new value (a constant keeps its first value; the kind stays).
  void Set(const std::string& name, const std::string& value, TVariableKind kind);
  // Replaces, variable by variable in store order, every occurrence of the
  // variable's name in text by its value. A replacement that would pass the
  // limit is skipped and its warning text appended to warnings.
  std::string Expand(const std::string& text, std::vector<std::string>& warnings) const;

  size_t size() const { return variables_.size(); }
  bool empty() const { return variables_.empty(); }
  const TVariable& operator[](size_t index) const { return variables_[index]; }
  const TVariable& back() const { return variables_.back(); }
  TVariableArray::const_iterator begin() const { return variables_.begin(); }
  TVariableArray::const_iterator end() const { return variables_.end(); }

 private:
  TVariableArray variables_;
};

// Cuts text into pieces at every separator character and at CR and LF. A
// double quote or apostrophe outside a quoted run starts one, which ends at
// the next occurrence of the same character (unclosed: the end of the text);
// separators inside it do not cut and the quotes stay in the piece. When
// skipBlanks is set, blanks, tabs, CR and LF at the start of each piece are
// skipped. Pieces with no characters are dropped; nothing is trimmed.
std::vector<std::string> ExtractPieces(const std::string& text, const std::string& separators,
                                       bool skipBlanks);

// The first five pieces of ExtractPieces(text, separator), trimmed; missing
// fields are empty.
using TFields = std::array<std::string, 5>;
TFields SplitFields(const std::string& text, char separator);

// The trimmed text between the braces of an expression such as
// "string{ some text }": the second of exactly two pieces cut at "{" and
// "}"; empty in every other case.
std::string BraceContent(const std::string& text);

// The registry root a "registry{ROOT:key:value}" expression names:
// HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, letters in any case; none for any
// other text.
std::optional<TRegistryRoot> RegistryRootByName(const std::string& name);

}  // namespace kelofs
