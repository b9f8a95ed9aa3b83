// Wildcard masks for archive entry names and FAT exception patterns.
//
// "*" matches any run of characters (also none), "?" exactly one character,
// "[set]" one character of the set (single characters and ranges such as
// a-z), "[!set]" one character not in it. Letters A to Z compare without
// regard to case (both sides are compared in upper case); every other byte
// compares exactly. The mask must cover the whole name.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelofs {

class TWildcardMask {
 public:
  // Compiles the whole mask up front, so a bad mask is refused whatever name
  // it meets. Throws TError "'<mask>' is an invalid mask at (<position>)"
  // (1-based) for an unclosed set (position after the last character), an
  // empty set (position of its "]") and a range without a first character
  // (position of the "-").
  explicit TWildcardMask(std::string_view mask);

  // Linear in the name for masks without "*"; with stars, at most
  // name length x mask length steps.
  bool Matches(std::string_view name) const;

 private:
  enum class TKind : uint8_t { Char, Any, Star, Set };
  struct TToken {
    TKind Kind;
    uint8_t Char = 0;      // upper-cased, for Char
    std::bitset<256> Set;  // by upper-cased byte, for Set
  };
  bool TokenMatches(const TToken& token, uint8_t c) const;

  std::vector<TToken> tokens_;
};

// One-off match: compiles mask and matches name (same errors).
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace kelofs
