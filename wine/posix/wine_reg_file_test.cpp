// The Wine registry file parser and writer of the POSIX platform code.
#ifndef _WIN32

#include "wine/posix/wine_reg_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelofs::posix {
namespace {

// A 64-bit prefix's system.reg in Wine's own layout, written out byte by
// byte: two views of one game, escapes, the string kinds and the others.
std::string SampleFile(const std::string& newline = "\n") {
  // Each entry is one file line as C++ source; "\\\\" in the source is "\\" in the file, the
  // escaped form of one backslash.
  const std::vector<std::string> lines = {
      "WINE REGISTRY Version 2",
      ";; All keys relative to \\\\Machine",
      "",
      "#arch=win64",
      "",
      "[Software\\\\EA Sports\\\\FIFA 09] 1300000000",
      "#time=1cbd5f0e6a4b2c0",
      "\"Install Dir\"=\"C:\\\\Native\\\\FIFA 09\"",
      "",
      "[Software\\\\Wow6432Node\\\\EA Sports\\\\FIFA 09] 1300000001",
      "#time=1cbd5f0e6a4b2c1",
      "\"Install Dir\"=\"C:\\\\Program Files (x86)\\\\EA Sports\\\\FIFA 09\\\\\"",
      "@=\"the default\"",
      "\"Quoted\"=\"say \\\"hi\\\"\\tnow\\n\"",
      "\"Latin\"=\"Caf\\x00e9 \\x263a \\101\\0102\"",
      "\"Wide\"=\"\\x0418\\x0433\\x0440\\x0430 \\xd83c\\xdfae \\xdc00\"",
      "\"Expand\"=str(2):\"%ProgramFiles%\\\\FIFA\"",
      "\"Hex2\"=hex(2):43,00,3a,00,5c,00,\\",
      "  47,00,00,00",
      "\"Hex1\"=hex(1):41,00,42,00",
      "\"Count\"=dword:00000010",
      "\"Raw\"=hex:01,02,03",
      "\"Multi\"=str(7):\"a\\0b\\0\"",
      "\"Twice\"=\"first\"",
      "\"TWICE\"=\"second\"",
      "",
  };
  // Joining with the given break lets the CRLF run check the same content.
  std::string text;
  for (const std::string& line : lines)
    text += line + newline;
  return text;
}

// Single backslashes, the form lookups take, unlike the doubled escapes inside the file.
constexpr const char* kWowKey = "Software\\Wow6432Node\\EA Sports\\FIFA 09";

TEST(WineRegFile, ReadsEveryKindOfValue) {
  // Both break styles must give equal values; LineAt drops the CR before each LF, so no value ends
  // in it.
  for (const std::string& newline : {std::string("\n"), std::string("\r\n")}) {
    const TWineRegFile file(SampleFile(newline));
    ASSERT_TRUE(file.Valid());
    EXPECT_TRUE(file.Is64Bit());
    EXPECT_TRUE(file.Notes().empty()) << file.Notes().front();
    struct Case {
      const char* Key;
      const char* Name;
      std::optional<std::string> Text;
    };
    // Numbers (dword), raw bytes (hex:) and str(7) are not string kinds, so ReadString gives
    // nothing for them.
    const Case cases[] = {
        {"Software\\EA Sports\\FIFA 09", "Install Dir", "C:\\Native\\FIFA 09"},
        {kWowKey, "Install Dir", "C:\\Program Files (x86)\\EA Sports\\FIFA 09\\"},
        {"software\\WOW6432NODE\\ea sports\\fifa 09", "INSTALL dir",
         "C:\\Program Files (x86)\\EA Sports\\FIFA 09\\"},
        {"\\Software\\\\Wow6432Node\\EA Sports\\FIFA 09\\", "Install Dir",
         "C:\\Program Files (x86)\\EA Sports\\FIFA 09\\"},
        {kWowKey, "", "the default"},
        {kWowKey, "Quoted", "say \"hi\"\tnow\n"},
        // octal escapes take three digits at most
        {kWowKey, "Latin", "Caf\xC3\xA9 \xE2\x98\xBA A\b2"},
        // UTF-16 units become UTF-8, a surrogate pair one character
        {kWowKey, "Wide", "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0 \xF0\x9F\x8E\xAE \xED\xB0\x80"},
        {kWowKey, "Expand", "%ProgramFiles%\\FIFA"},
        {kWowKey, "Hex2", "C:\\G"},
        {kWowKey, "Hex1", "AB"},
        {kWowKey, "Count", std::nullopt},
        {kWowKey, "Raw", std::nullopt},
        {kWowKey, "Multi", std::nullopt},
        {kWowKey, "Twice", "second"},
        {kWowKey, "Missing", std::nullopt},
        {"Software\\EA Sports", "Install Dir", std::nullopt},
        {"Software\\Nowhere", "Install Dir", std::nullopt},
    };
    // "Latin": \x00e9 is U+00E9 (C3 A9) and \x263a gives E2 98 BA; \101 is 65, "A"; \0102 reads
    // "010", 8, as \b, leaving "2". "Wide": the pair \xd83c\xdfae becomes one four-byte character,
    // the lone \xdc00 stays ED B0 80. "Hex2": bytes 43 00 3a 00 5c 00 47 00 read as "C:\G" up to
    // the zero unit. The fourth key shows empty path components are dropped.
    for (const Case& c : cases)
      EXPECT_EQ(file.ReadString(c.Key, c.Name), c.Text) << c.Key << " : " << c.Name;
    EXPECT_TRUE(file.HasKey("software\\ea sports\\fifa 09"));
    EXPECT_FALSE(file.HasKey("Software\\EA Sports"));  // parents are not listed
  }
}

// "U" is well-formed UTF-8 and kept as is; "L" has lone E9 bytes whose next byte is no
// continuation byte, so each becomes U+00E9, encoded C3 A9.
TEST(WineRegFile, RawHighBytesReadAsUtf8OrAsLatin1) {
  const TWineRegFile file(
      "WINE REGISTRY Version 2\n[K] 1\n\"U\"=\"\xc3\xa9t\xc3\xa9\"\n\"L\"=\"\xe9t\xe9\"\n");
  EXPECT_EQ(file.ReadString("K", "U"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(file.ReadString("K", "L"), "\xc3\xa9t\xc3\xa9");
}

TEST(WineRegFile, WithoutTheHeaderLineNothingIsRead) {
  // Empty text, another format and another version each fail the exact header match.
  for (const std::string& text : {std::string(), std::string("REGEDIT4\n[K]\n\"a\"=\"b\"\n"),
                                  std::string("WINE REGISTRY Version 1\n[K]\n\"a\"=\"b\"\n")}) {
    TWineRegFile file(text);
    EXPECT_FALSE(file.Valid());
    EXPECT_FALSE(file.ReadString("K", "a"));
    ASSERT_EQ(file.Notes().size(), 1u);
    EXPECT_EQ(file.Notes()[0], "not a Wine registry file (no \"WINE REGISTRY Version 2\" line)");
    // WriteString refuses an invalid file and leaves its text as it was.
    EXPECT_FALSE(file.WriteString("K", "a", "x", 5));
    EXPECT_EQ(file.Text(), text);
  }
}

TEST(WineRegFile, MalformedLinesAreSkippedWithANote) {
  struct Case {
    const char* Line;
    const char* Note;
  };
  // E.g. "hex:1,02" has a one-digit byte, dword needs exactly 8 digits (3 and 10 given), a type
  // number allows at most 8 digits (9 given), and a closing quote escaped by the last backslash
  // leaves the string unterminated.
  const Case cases[] = {
      {"\"Open\"=\"no end", "malformed value"},
      {"\"Name only\"", "malformed value"},
      {"\"A\"=\"x\" trailing", "malformed value"},
      {"\"A\"=dword:123", "malformed value"},
      {"\"A\"=dword:0000000100", "malformed value"},
      {"\"A\"=hex:1,02", "malformed value"},
      {"\"A\"=hex:zz", "malformed value"},
      {"\"A\"=hex(2:41,00", "malformed value"},
      {"\"A\"=hex(123456789):41", "malformed value"},
      {"\"A\"=str(2)\"x\"", "malformed value"},
      {"\"A\"=qword:1", "malformed value"},
      {"\"A\"=\"ends in a backslash\\", "malformed value"},
      {"[Unclosed\\\\Key", "key name without \"]\""},
      {"just words", "not a key, value, option or comment"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("WINE REGISTRY Version 2\n[K] 1\n\"Before\"=\"1\"\n") +
                             c.Line + "\n[K] 2\n\"After\"=\"2\"\n";
    const TWineRegFile file(text);
    // Exactly one note shows the lines around the bad one were read normally.
    ASSERT_EQ(file.Notes().size(), 1u) << c.Line;
    EXPECT_EQ(file.Notes()[0], std::string("line 4 skipped: ") + c.Note) << c.Line;
    EXPECT_EQ(file.ReadString("K", "Before"), "1") << c.Line;
    EXPECT_EQ(file.ReadString("K", "After"), "2") << c.Line;
    EXPECT_FALSE(file.ReadString("K", "A")) << c.Line;
  }
}

TEST(WineRegFile, ValuesAfterABrokenKeyOrBeforeAnyKeyBelongNowhere) {
  const TWineRegFile file(
      "WINE REGISTRY Version 2\n\"Loose\"=\"x\"\n[K] 1\n\"A\"=\"1\"\n[Broken\n\"B\"=\"2\"\n");
  ASSERT_EQ(file.Notes().size(), 3u);
  EXPECT_EQ(file.Notes()[0], "line 2 skipped: value outside a key");
  EXPECT_EQ(file.Notes()[1], "line 5 skipped: key name without \"]\"");
  EXPECT_EQ(file.Notes()[2], "line 6 skipped: value outside a key");
  EXPECT_EQ(file.ReadString("K", "A"), "1");
  EXPECT_FALSE(file.ReadString("K", "B"));
}

TEST(WineRegFile, NotesAreBoundedForHostileFiles) {
  std::string text = "WINE REGISTRY Version 2\n[K] 1\n";
  for (int i = 0; i < 1000; ++i)
    text += "garbage\n";
  const TWineRegFile file(text);
  // Ten notes one by one, then one summing up the other 990.
  ASSERT_EQ(file.Notes().size(), kMaxRegFileNotes + 1);
  EXPECT_EQ(file.Notes().back(), std::to_string(1000 - kMaxRegFileNotes) + " more lines skipped");
}

TEST(WineRegFile, EveryTruncationParsesSafely) {
  const std::string full = SampleFile();
  const std::string expected = "C:\\Program Files (x86)\\EA Sports\\FIFA 09\\";
  // Every length from 0 to the whole file, cutting inside headers, escapes and continuation lines.
  for (size_t n = 0; n <= full.size(); ++n) {
    const TWineRegFile file(full.substr(0, n));
    const auto value = file.ReadString(kWowKey, "Install Dir");
    // A value is either complete or absent, never a piece of itself.
    if (value) {
      EXPECT_EQ(*value, expected) << n;
    }
    const auto hex = file.ReadString(kWowKey, "Hex2");
    if (hex) {
      EXPECT_EQ(*hex, "C:\\G") << n;
    }
    EXPECT_LE(file.Notes().size(), kMaxRegFileNotes + 1);
  }
  // The continued hex value cut after its backslash, or before the line
  // break that ends it, is a skipped value: hex data has no end mark.
  for (const size_t cut : {full.find("  47,00"), full.find("00,00,00\n") + 8}) {
    const TWineRegFile file(full.substr(0, cut));
    EXPECT_FALSE(file.ReadString(kWowKey, "Hex2"));
    ASSERT_FALSE(file.Notes().empty());
    EXPECT_EQ(file.Notes().back(), "line 18 skipped: malformed value");
  }
}

TEST(WineRegFile, WritingChangesOnlyTheValueAndItsKeysStamps) {
  const std::string head =
      "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n";
  const std::string other = "[Other] 1200000000\n#time=1c000000000000\n\"X\"=\"y\"\n\n";
  const std::string key = "[Software\\\\Game] 1300000000\n#time=1cbd5f0e6a4b2c0\n";
  const std::string tail = "[Zeta] 1100000000\n\"Z\"=dword:00000001\n";
  // 1700000000 s after 1970 as a FILETIME: (1700000000 + 11644473600) * 10^7.
  const std::string newKey = "[Software\\\\Game] 1700000000\n#time=1da1747c66d0000\n";
  struct Case {
    const char* What;
    std::string Before;
    const char* Name;
    const char* Value;
    std::string After;
  };
  // "replace": "dir" finds "Dir" and keeps that spelling; backslash and quotes are escaped and
  // only Game's stamps change, not Other's. A continued value is replaced with both its lines. An
  // added value goes after the key's last non-blank line, with é written as \x00e9. A new key ends
  // the file after an empty line; a missing last break is supplied first.
  const Case cases[] = {
      {"replace", head + other + key + "\"Dir\"=\"old\"\n\"Keep\"=\"k\"\n\n" + tail, "dir",
       "C:\\New \"Dir\"",
       head + other + newKey + "\"Dir\"=\"C:\\\\New \\\"Dir\\\"\"\n\"Keep\"=\"k\"\n\n" + tail},
      {"replace a continued value",
       head + key + "\"Dir\"=hex(2):41,00,\\\n  00,00\n\"Keep\"=\"k\"\n", "Dir", "v",
       head + newKey + "\"Dir\"=\"v\"\n\"Keep\"=\"k\"\n"},
      {"add to a key", head + other + key + "\"Keep\"=\"k\"\n\n" + tail, "Dir", "\xc3\xa9\n",
       head + other + newKey + "\"Keep\"=\"k\"\n\"Dir\"=\"\\x00e9\\n\"\n\n" + tail},
      {"add the unnamed value", head + key + "\n" + tail, "", "d",
       head + newKey + "@=\"d\"\n\n" + tail},
      {"add a key", head + other + tail, "Dir", "v",
       head + other + tail + "\n" + newKey + "\"Dir\"=\"v\"\n"},
      {"add a key to a file without a last line break", head + "[Zeta] 1", "Dir", "v",
       head + "[Zeta] 1\n\n" + newKey + "\"Dir\"=\"v\"\n"},
  };
  for (const Case& c : cases) {
    TWineRegFile file(c.Before);
    // The time 1700000000 gives both stamps of newKey.
    ASSERT_TRUE(file.WriteString("Software\\Game", c.Name, c.Value, 1700000000)) << c.What;
    EXPECT_EQ(file.Text(), c.After) << c.What;
    // Read back with other letter case, through the reparsed file.
    EXPECT_EQ(file.ReadString("software\\game", c.Name), c.Value) << c.What;
    EXPECT_TRUE(file.Notes().empty()) << c.What;
  }
}

TEST(WineRegFile, WrittenTextReadsBackUnchanged) {
  // Empty text, escapes, control bytes (octal or named), an embedded NUL (hence the length 7),
  // DEL, U+0080, U+00FF, Cyrillic, a character outside the BMP written as a surrogate pair, and
  // brackets, which are escaped only in key names.
  const std::string values[] = {"",
                                "plain",
                                "back\\slash \"quote\"",
                                "tab\tcr\rlf\n",
                                std::string("nul\0mid", 7),
                                "\x01\x1f\x7f\xc2\x80\xc3\xbf",
                                "\xD0\x98\xD0\xB3\xD1\x80\xD0\xB0 \xF0\x9F\x8E\xAE",
                                "%x% [k]"};
  // A CRLF header with no keys: the first write adds the key, later ones replace the value.
  TWineRegFile file("WINE REGISTRY Version 2\r\n");
  for (const std::string& value : values) {
    // The bracketed key and quoted name exercise escaping of "[]" in key parts and of the quote in
    // value names.
    ASSERT_TRUE(file.WriteString("A\\[B]", "N\"ame", value, 1));
    EXPECT_EQ(file.ReadString("a\\[b]", "n\"AME"), value);
    EXPECT_TRUE(file.Notes().empty());
  }
  // The file's own line breaks are kept for the new lines.
  const std::string& text = file.Text();
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << at;
}

}  // namespace
}  // namespace kelofs::posix

#endif
