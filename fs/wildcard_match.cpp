#include "fs/wildcard_match.h"

#include "base/ascii_text.h"
#include "platform/error.h"

namespace kelofs {

namespace {

uint8_t Upper(uint8_t c) {
  return static_cast<uint8_t>(AsciiUpper(static_cast<char>(c)));
}

[[noreturn]] void InvalidMask(std::string_view mask, size_t position) {
  throw TError("'" + std::string(mask) + "' is an invalid mask at (" + std::to_string(position) +
               ")");
}

}  // namespace

TWildcardMask::TWildcardMask(std::string_view mask) {
  size_t i = 0;
  while (i < mask.size()) {
    const uint8_t c = static_cast<uint8_t>(mask[i]);
    TToken token{};
    if (c == '*') {
      // Runs of stars match what one star matches.
      if (tokens_.empty() || tokens_.back().Kind != TKind::Star)
        tokens_.push_back(TToken{TKind::Star, 0, {}});
      ++i;
      continue;
    }
    if (c == '?') {
      token.Kind = TKind::Any;
      ++i;
    } else if (c != '[') {
      token.Kind = TKind::Char;
      token.Char = Upper(c);
      ++i;
    } else {
      token.Kind = TKind::Set;
      ++i;
      bool negate = false;
      if (i < mask.size() && mask[i] == '!') {
        negate = true;
        ++i;
      }
      if (i < mask.size() && mask[i] == ']') InvalidMask(mask, i + 1);
      while (true) {
        if (i >= mask.size()) InvalidMask(mask, mask.size() + 1);
        const uint8_t first = static_cast<uint8_t>(mask[i]);
        if (first == ']') break;
        // A "-" that starts a range has no first character; one just
        // before the closing "]" stands for itself.
        if (first == '-' && i + 1 < mask.size() && mask[i + 1] != ']') InvalidMask(mask, i + 1);
        uint8_t last = first;
        // "a-z" is a range; a "-" just before the closing "]" is itself.
        if (i + 2 < mask.size() && mask[i + 1] == '-' && mask[i + 2] != ']') {
          last = static_cast<uint8_t>(mask[i + 2]);
          i += 3;
        } else {
          ++i;
        }
        const uint8_t lo = Upper(first), hi = Upper(last);
        for (int b = 0; b < 256; ++b) {
          const uint8_t u = Upper(static_cast<uint8_t>(b));
          if (u >= lo && u <= hi) token.Set.set(static_cast<size_t>(u));
        }
      }
      ++i;  // the closing "]"
      if (negate) token.Set.flip();
    }
    tokens_.push_back(token);
  }
}

bool TWildcardMask::TokenMatches(const TToken& token, uint8_t c) const {
  switch (token.Kind) {
    case TKind::Any:
      return true;
    case TKind::Char:
      return token.Char == Upper(c);
    case TKind::Set:
      return token.Set.test(Upper(c));
    case TKind::Star:
      break;
  }
  return false;
}

bool TWildcardMask::Matches(std::string_view name) const {
  // Greedy walk that returns to the last star on a mismatch: each token but
  // a star takes exactly one character, so the last star is the only choice
  // point worth revisiting.
  size_t n = 0, t = 0;
  size_t starToken = SIZE_MAX, starName = 0;
  while (n < name.size()) {
    if (t < tokens_.size() && tokens_[t].Kind == TKind::Star) {
      starToken = t++;
      starName = n;
    } else if (t < tokens_.size() && TokenMatches(tokens_[t], static_cast<uint8_t>(name[n]))) {
      ++t;
      ++n;
    } else if (starToken != SIZE_MAX) {
      t = starToken + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (t < tokens_.size() && tokens_[t].Kind == TKind::Star)
    ++t;
  return t == tokens_.size();
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  return TWildcardMask(mask).Matches(name);
}

}  // namespace kelofs
