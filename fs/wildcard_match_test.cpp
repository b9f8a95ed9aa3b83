/*
 * Checks TWildcardMask through MatchesMask in three ways. A table of names and masks gives the
 * expected result for each, covering stars, "?", sets, negated sets, case folding and literal
 * brackets. A table of bad masks gives the exact TError message with its 1-based position. Every
 * prefix of one long mask must either compile and match without failing or be refused with a
 * message naming that prefix.
 */
#include "fs/wildcard_match.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/error.h"

namespace kelofs {
namespace {

TEST(WildcardMatch, Cases) {
  struct TCase {
    const char* Name;
    const char* Mask;
    bool Matches;
  };
  // "[x-]" ends in "-", which then counts as a member, so "a-b" matches. "[[]" is a set holding
  // only "[", so "[[]slash]x" matches the literal text "[slash]x". The long run of "a" against a
  // mask that can never match checks that backtracking over many stars still ends.
  const TCase cases[] = {
      {"data/a.fsh", "*.fsh", true},
      {"data/a.FSH", "*.fsh", true},
      {"data/a.fsh.bak", "*.fsh", false},
      {"", "*", true},
      {"", "?", false},
      {"abc", "a?c", true},
      {"abc", "a?", false},
      {"m228__morph_target.o", "m228__*.o", true},
      {"m228__12.o", "m228__morph_target.o", false},
      {"M228__X.O", "m228__*.o", true},
      {"aXb", "a[x-z]b", true},
      {"aWb", "a[x-z]b", false},
      {"aWb", "a[!x-z]b", true},
      {"axb", "a[!X-Z]b", false},
      {"a-b", "a[x-]b", true},
      {"event7_script.bin", "event*_script.bin", true},
      {"event_script.bin", "event*_script.bin", true},
      {"script.bin", "event*_script.bin", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*c", false},
      // Only A to Z fold; other bytes compare exactly.
      {"\xE4.o", "\xC4.o", false},
      {"[slash]x", "[[]slash]x", true},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches) << c.Name << " ~ " << c.Mask;
}

TEST(WildcardMatch, InvalidMasksAreRefusedWithTheirPosition) {
  // Positions as traced: "ab[cd" has 5 characters, so the unclosed set reports 6. In "a[]" the "]"
  // is the 3rd character, and in "[-z]" the "-" is the 2nd.
  const std::pair<const char*, const char*> cases[] = {
      {"ab[cd", "'ab[cd' is an invalid mask at (6)"}, {"a[]", "'a[]' is an invalid mask at (3)"},
      {"a[!]", "'a[!]' is an invalid mask at (4)"},   {"[-z]", "'[-z]' is an invalid mask at (2)"},
      {"x[", "'x[' is an invalid mask at (3)"},
  };
  for (const auto& [mask, message] : cases) {
    try {
      // Refused whatever the name, also one that could never match.
      MatchesMask("", mask);
      // Reached only when MatchesMask did not throw.
      ADD_FAILURE() << mask;
    } catch (const TError& e) {
      EXPECT_STREQ(e.Message(), message);
    }
  }
}

TEST(WildcardMatch, EveryPrefixOfAMaskCompilesOrIsRefused) {
  // Prefixes such as "a[", "a[b-" and "a[b-d]*?[!x" stop inside an open set, and so does the whole
  // mask, which ends in "[".
  const std::string mask = "a[b-d]*?[!x-]e[-]f[]]*[";
  size_t refused = 0;
  for (size_t n = 0; n <= mask.size(); ++n) {
    try {
      TWildcardMask compiled(mask.substr(0, n));
      compiled.Matches("abe-f]");
      compiled.Matches("");
    } catch (const TError& e) {
      ++refused;
      // rfind at position 0 returns 0 only when the message starts with the quoted prefix.
      EXPECT_EQ(
          std::string(e.Message()).rfind("'" + mask.substr(0, n) + "' is an invalid mask at (", 0),
          0u);
    }
  }
  EXPECT_GT(refused, 5u);
}

}  // namespace
}  // namespace kelofs
