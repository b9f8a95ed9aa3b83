/*
 * Table tests of UTF-8 validation over well-formed sequences of one to four bytes and each kind of
 * malformed input, plus a check of HasNonAscii.
 */
#include "base/text_encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace kelofs {
namespace {

struct TUtf8Case {
  const char* Name;
  std::string Text;
  bool Valid;
};

TEST(TextEncoding, Utf8Validation) {
  // Each invalid case trips one rule of IsValidUtf8: a bad lead byte, a missing or wrong
  // continuation, an overlong value, a surrogate or a value above U+10FFFF.
  const TUtf8Case cases[] = {
      {"empty", "", true},
      {"ascii", "data/kits/kit_01.fsh", true},
      {"two-byte", "Mod\xC3\xA9", true},
      {"three-byte", "\xE6\xB8\xB8\xE6\x88\x8F", true},
      {"four-byte", "\xF0\x9F\x8E\xAE", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"cp1252 accent", "Mod\xE9", false},
      {"lone continuation", "\x80", false},
      {"overlong two-byte", "\xC0\xAF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"lead F5", "\xF5\x80\x80\x80", false},
      {"truncated at end", "ab\xE2\x82", false},
      {"continuation missing", "\xC3(", false},
  };
  for (const TUtf8Case& c : cases)
    EXPECT_EQ(IsValidUtf8(c.Text), c.Valid) << c.Name;
}

TEST(TextEncoding, NonAsciiNames) {
  EXPECT_FALSE(HasNonAscii("data/a.txt"));
  // The literal is split so that the "a" after "\xB1" is not read as part of the hex escape.
  EXPECT_TRUE(
      HasNonAscii("data/\xC3\xB1"
                  "ame.txt"));
}

}  // namespace
}  // namespace kelofs
