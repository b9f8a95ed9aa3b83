/*
 * Exercises configuration loading through the script parser. TRecordingParser pairs a scnparser
 * with an event recorder and a progress hub, and Merge feeds one XML string to LoadConfigDocument.
 * The ConfigDocument tests pin the merge rules for games, FAT rules, variables and the progress
 * bar, and show that any bad input ends in the single not-well-formed warning while earlier merged
 * parts are kept. The BuiltinCatalogue tests check the embedded document merged alone, built once
 * through Builtin; the LoadConfiguration tests run the full source order against files in a
 * scratch directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "platform/resource.h"
#include "platform/stream.h"
#include "script/scnparser.h"
#include "tests/unit/script_test_support.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::TRecordingParser;

// The result is ignored; each test checks the parser's state and the recorded events.
void Merge(TRecordingParser& r, const std::string& xml) {
  TMemoryStream stream(std::vector<uint8_t>(xml.begin(), xml.end()));
  r.Parser.LoadConfigDocument(stream);
}

// Returns the first game with that exact codename, or null when none has it.
const TGame* FindGame(const scnparser& parser, const std::string& codename) {
  for (const TGame& game : parser.Configuration.Games)
    if (game.Codename == codename) return &game;
  return nullptr;
}

// Must match Merge's warning text character for character.
const char* kNotWellFormed = "config.xml is not well formed";

TEST(ConfigDocument, GamesMergeByCodenameInPlace) {
  TRecordingParser r;
  Merge(r, R"(<a><games>
      <game><codename>one</codename><title>One</title><rootdir>C:\one</rootdir>
        <filesystem><fatexceptions><fatexception><match>x*</match><size>5</size>
        </fatexception></fatexceptions></filesystem></game>
      <game><codename>two</codename><title>Two</title>
        <filesystem><fatFilename>two.fat</fatFilename></filesystem></game>
      <game><codename>bare</codename><title>Bare</title></game>
    </games><defaultgame>two</defaultgame></a>)");
  // Repeats "one" with only a codename and adds "three" with an empty filesystem element; its
  // empty defaultgame must not clear the earlier choice.
  Merge(r, R"(<b><games>
      <game><codename>one</codename></game>
      <game><codename>three</codename><title>Three</title><filesystem/></game>
    </games><defaultgame></defaultgame></b>)");
  // Four games: "one" keeps index 0, and "three" is appended after "bare".
  ASSERT_EQ(r.Parser.Configuration.Games.size(), 4u);
  const TGame& one = r.Parser.Configuration.Games[0];
  EXPECT_EQ(one.Codename, "one");
  EXPECT_EQ(one.Title, "");                 // blanked: the later document omits it
  EXPECT_EQ(one.RootDir, "");               // likewise
  // The name comes from the first document, whose filesystem element had no fatFilename.
  EXPECT_EQ(one.FatFileName, "fifa.fat");   // filesystem without fatFilename
  ASSERT_EQ(one.FatExceptions.size(), 1u);  // no filesystem later: rules unchanged
  EXPECT_EQ(r.Parser.Configuration.Games[1].FatFileName, "two.fat");
  EXPECT_EQ(r.Parser.Configuration.Games[2].FatFileName, "");  // no filesystem at all
  EXPECT_EQ(r.Parser.Configuration.Games[3].Codename, "three");
  EXPECT_EQ(r.Parser.Configuration.Games[3].FatFileName, "fifa.fat");
  EXPECT_EQ(r.Parser.GameType, "two");  // an empty defaultgame changes nothing
  EXPECT_EQ(r.Parser.Configuration.DefaultGameType, "two");
  EXPECT_EQ(r.Parser.GetCurrentGame().Title, "Two");
  // An unknown game type makes GetCurrentGame return a game with every field empty.
  r.Parser.GameType = "none";
  const TGame missing = r.Parser.GetCurrentGame();
  EXPECT_TRUE(missing.Title.empty() && missing.Codename.empty() && missing.FatFileName.empty() &&
              missing.FatExceptions.empty());
  // No registry values and no errors, so nothing is reported.
  EXPECT_TRUE(r.Events.empty());
}

TEST(ConfigDocument, RulesMergeByCaseFoldedPattern) {
  TRecordingParser r;
  // The sizes "$10" and "0x20" check the prefixed number forms.
  Merge(r, R"(<c><games><game><codename>g</codename><filesystem><fatexceptions>
      <fatexception><match>M228__*.o</match><size>$10</size><compression>ON</compression>
        <actualsize>TRUE</actualsize></fatexception>
      <fatexception><match>keep.o</match><compression>off</compression></fatexception>
      <fatexception><match>other.o</match><size>0x20</size></fatexception>
    </fatexceptions></filesystem></game></games></c>)");
  // Each pattern here differs from one before only in case, except "new.o", which is appended.
  Merge(r, R"(<c><games><game><codename>g</codename><filesystem><fatexceptions>
      <fatexception><match>m228__*.O</match><size>-3</size></fatexception>
      <fatexception><match>KEEP.O</match><compression>sometimes</compression></fatexception>
      <fatexception><match>new.o</match><compression>bogus</compression></fatexception>
    </fatexceptions></filesystem></game></games></c>)");
  const TGame* game = FindGame(r.Parser, "g");
  ASSERT_NE(game, nullptr);
  const TFatExceptionTable& rules = game->FatExceptions;
  ASSERT_EQ(rules.size(), 4u);
  // Every field of a matched rule is rewritten with the later document's
  // defaults; only an unknown compression word keeps the old value.
  EXPECT_EQ(rules[0].Match, "m228__*.O");
  // The later size replaces the first, and compression falls back to the default no change.
  EXPECT_EQ(rules[0].Size, -3);
  EXPECT_EQ(rules[0].Compression, kFatCompressionNoChange);
  EXPECT_EQ(rules[0].ActualSize, 0);
  // The unknown word "sometimes" leaves off from the first document, while the size resets to 0
  // because it was omitted.
  EXPECT_EQ(rules[1].Match, "KEEP.O");
  EXPECT_EQ(rules[1].Size, 0);
  EXPECT_EQ(rules[1].Compression, kFatCompressionOff);
  // The untouched rule keeps its "0x20" size of 32 and its default compression.
  EXPECT_EQ(rules[2].Size, 32);
  EXPECT_EQ(rules[2].Compression, kFatCompressionNoChange);
  EXPECT_EQ(rules[3].Match, "new.o");
  // An unknown word on a new rule leaves the field's default, off.
  EXPECT_EQ(rules[3].Compression, kFatCompressionOff);
}

TEST(ConfigDocument, VariablesGlobalThenPerGameAndConstantsKept) {
  TRecordingParser r;
  Merge(r, R"(<c>
      <variables>
        <variable type="constant"><name>$ver$</name><value>5</value></variable>
        <variable><name>$g$</name><value type="integer">$1F</value></variable>
        <variable><name></name><value>skipped</value></variable>
        <variable><name>$odd$</name><value type="unknown">x</value></variable>
        <variable><name>$brace$</name><value>a{b</value></variable>
      </variables>
      <games><game><codename>x</codename><variables>
        <variable><name>$dir_x$</name><value type="registry"><rootkey>HKEY_LOCAL_MACHINE</rootkey>
          <path>Software\KeloFS Nowhere</path><name>Install Dir</name></value></variable>
      </variables></game></games></c>)");
  // Tries to overwrite a constant and to mark a variable constant with a capitalized type.
  Merge(r, R"(<c><variables>
        <variable><name>$ver$</name><value>6</value></variable>
        <variable type="Constant"><name>$g$</name><value>later</value></variable>
      </variables></c>)");
  // Five entries: the nameless variable is skipped, and the order is first appearance.
  ASSERT_EQ(r.Parser.Variables.size(), 5u);
  EXPECT_EQ(r.Parser.Variables[0].Name, "$ver$");
  EXPECT_EQ(r.Parser.Variables[0].Value, "5");
  // "Constant" does not match the case-sensitive test, so $g$ is overwritten and stays ordinary.
  EXPECT_EQ(r.Parser.Variables[1].Value, "later");
  EXPECT_EQ(r.Parser.Variables[1].Kind, kVariableOrdinary);
  EXPECT_EQ(r.Parser.Variables[2].Value, "");  // unknown type
  EXPECT_EQ(r.Parser.Variables[3].Value, "");  // a brace in the text
  EXPECT_EQ(r.Parser.Variables[4].Name, "$dir_x$");
  EXPECT_EQ(r.Parser.Variables[4].Value, "");
  // The registry key is not expected to exist, so the read comes back empty and the evaluator
  // reports it.
  EXPECT_EQ(r.MessagesAt(lvWarning),
            std::vector<std::string>{
                "HKEY_LOCAL_MACHINE\\Software\\KeloFS Nowhere\\Install Dir is empty"});
}

TEST(ConfigDocument, ProgressBarSettings) {
  TRecordingParser r;
  Merge(r, R"(<c><progressbar><visible>1</visible><title>T1</title><sections>
      <section><codename>parse</codename><text>P</text><part>5</part></section>
      <section><codename>mount</codename><text>M</text><part>$10</part></section>
    </sections></progressbar></c>)");
  EXPECT_EQ(r.Variable("$_SHOWPROGRESS$"), "1");
  EXPECT_EQ(r.Hub.Title, "T1");
  ASSERT_EQ(r.Hub.Sections.size(), 2u);
  EXPECT_EQ(r.Hub.Sections[1].Codename, "mount");
  EXPECT_EQ(r.Hub.Sections[1].Text, "M");
  // The part "$10" parses as 16.
  EXPECT_EQ(r.Hub.Sections[1].Part, 16);
  // Without sections: title and visibility change, the sections stay.
  Merge(r, "<c><progressbar/></c>");
  EXPECT_EQ(r.Variable("$_SHOWPROGRESS$"), "0");
  EXPECT_EQ(r.Hub.Title, "");
  EXPECT_EQ(r.Hub.Sections.size(), 2u);
  // An empty sections element empties them.
  Merge(r, "<c><progressbar><sections/></progressbar></c>");
  EXPECT_TRUE(r.Hub.Sections.empty());
  // A part that is no number fails the document and replaces nothing.
  Merge(r, R"(<c><progressbar><sections><section><codename>a</codename><part>x</part></section>
      </sections></progressbar></c>)");
  EXPECT_TRUE(r.Hub.Sections.empty());
  // Across all four merges only the failing one reports anything.
  EXPECT_EQ(r.MessagesAt(lvWarning), std::vector<std::string>{kNotWellFormed});
}

TEST(ConfigDocument, ErrorsSkipTheRestAndKeepWhatWasMerged) {
  TRecordingParser r;
  // The second rule's size "abc" throws after rule "a" was stored and rule "b" appended.
  Merge(r, R"(<c><games>
      <game><codename>ok</codename><title>OK</title><filesystem><fatexceptions>
        <fatexception><match>a</match><size>1</size></fatexception>
        <fatexception><match>b</match><size>abc</size></fatexception>
        <fatexception><match>c</match><size>3</size></fatexception>
      </fatexceptions></filesystem></game>
      <game><codename>after</codename></game>
    </games><defaultgame>ok</defaultgame></c>)");
  // The game "after" is never reached.
  ASSERT_EQ(r.Parser.Configuration.Games.size(), 1u);
  // The failing rule was appended before its size was read.
  ASSERT_EQ(r.Parser.Configuration.Games[0].FatExceptions.size(), 2u);
  EXPECT_EQ(r.Parser.Configuration.Games[0].FatExceptions[0].Size, 1);
  // The default game comes after the games, so it is never read.
  EXPECT_EQ(r.Parser.GameType, "");
  ASSERT_EQ(r.Events.size(), 1u);
  EXPECT_EQ(r.Events[0].Sender, nullptr);
  EXPECT_EQ(r.Events[0].Level, lvWarning);
  EXPECT_EQ(r.Events[0].Text, kNotWellFormed);

  // Covers empty input, plain text, mismatched and unclosed tags, a declaration without an
  // element, two roots, CDATA outside the root, a variable without a value, control bytes and an
  // unterminated attribute.
  const char* broken[] = {
      "",
      "no xml at all",
      "<a><b></a>",
      "<a>",
      "<?xml version=\"1.0\"?>",
      "<a/><b/>",
      "<![CDATA[x]]><a/>",
      "<a><variables><variable><name>$x$</name></variable></variables></a>",
      "<a>\x01\x02\x03</a",
      "<a attr=\"unterminated></a>",
  };
  for (const char* text : broken) {
    TRecordingParser b;
    Merge(b, text);
    // Messages prefixes each text with its level number, so this checks for exactly one message,
    // the warning.
    EXPECT_EQ(b.Messages(), std::vector<std::string>{std::string("4:") + kNotWellFormed}) << text;
  }
}

// A document that is not valid UTF-8 was saved in the 8-bit code page: its
// text is converted, with or without a byte-order mark in front; UTF-8 text
// passes unchanged.
TEST(ConfigDocument, EightBitTextIsReadInTheAnsiCodePage) {
  // Each pair is the title as written and as expected after loading; the first two are 8-bit text,
  // the last two already UTF-8, each with and without a byte-order mark.
  const std::string titles[][2] = {
      {"\xEF\xBB\xBF" "Caf\xE9 \xFC", "Caf\xC3\xA9 \xC3\xBC"},
      {"Caf\xE9 \xFC", "Caf\xC3\xA9 \xC3\xBC"},
      {"\xEF\xBB\xBF"
       "Caf\xC3\xA9",
       "Caf\xC3\xA9"},
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const auto& [written, read] : titles) {
    // The mark is moved from the title to the start of the document, where the loader looks for
    // it.
    const bool bom = written.rfind("\xEF\xBB\xBF", 0) == 0;
    TRecordingParser r;
    Merge(r, (bom ? "\xEF\xBB\xBF" : "") +
                 std::string("<c><games><game><codename>g</codename><title>") +
                 written.substr(bom ? 3 : 0) + "</title></game></games></c>");
    ASSERT_EQ(r.Parser.Configuration.Games.size(), 1u) << written;
    EXPECT_EQ(r.Parser.Configuration.Games[0].Title, read) << written;
    EXPECT_EQ(r.Parser.Configuration.Games[0].Codename, "g");
  }
}

TEST(ConfigDocument, EveryPrefixOfADocumentIsHandled) {
  const std::string xml =
      R"(<c><variables><variable><name>$v$</name><value type="integer">12</value></variable>)"
      R"(</variables><games><game><codename>g</codename><title>G</title><filesystem>)"
      R"(<fatexceptions><fatexception><match>m</match><size>7</size></fatexception>)"
      R"(</fatexceptions></filesystem></game></games><defaultgame>g</defaultgame>)"
      R"(<progressbar><sections><section><codename>s</codename><part>1</part></section>)"
      R"(</sections></progressbar></c>)";
  // Every proper prefix, including the empty one, must fail cleanly with one warning.
  for (size_t n = 0; n < xml.size(); ++n) {
    TRecordingParser r;
    Merge(r, xml.substr(0, n));
    EXPECT_EQ(r.MessagesAt(lvWarning), std::vector<std::string>{kNotWellFormed}) << n;
  }
  TRecordingParser whole;
  Merge(whole, xml);
  // The whole document uses an integer value and no registry read, so it reports nothing.
  EXPECT_TRUE(whole.Events.empty());
  EXPECT_EQ(whole.Parser.GameType, "g");
  // Fixed seeds keep the 50 random 300-byte inputs the same on every run.
  for (uint32_t seed = 1; seed <= 50; ++seed) {
    const test::Bytes junk = test::RandomBytes(300, seed);
    TRecordingParser r;
    Merge(r, std::string(junk.begin(), junk.end()));
    EXPECT_EQ(r.MessagesAt(lvWarning), std::vector<std::string>{kNotWellFormed});
  }
}

// The built-in document, merged alone.
TRecordingParser& Builtin() {
  // Built once on first use and never deleted, so every BuiltinCatalogue test shares one merge.
  static TRecordingParser* r = [] {
    auto* parser = new TRecordingParser;
    const auto bytes = LoadBuiltinResource("xmlconfig", "XML");
    // Without the resource the parser stays empty, and GamesAndRuleCounts fails on its first
    // assertion.
    if (bytes) {
      TMemoryStream stream(std::vector<uint8_t>(bytes->begin(), bytes->end()));
      parser->Parser.LoadConfigDocument(stream);
    }
    return parser;
  }();
  return *r;
}

TEST(BuiltinCatalogue, GamesAndRuleCounts) {
  // Lookup ignores case in both name and type, but a different type finds nothing.
  ASSERT_TRUE(LoadBuiltinResource("xmlconfig", "XML").has_value());
  EXPECT_TRUE(LoadBuiltinResource("XMLCONFIG", "xml").has_value());
  EXPECT_FALSE(LoadBuiltinResource("xmlconfig", "TEXT").has_value());
  const scnparser& p = Builtin().Parser;
  // Registry reads may warn, but the built-in document must never fail as a whole.
  EXPECT_TRUE(Builtin().MessagesAt(lvWarning).size() <= 20u);  // registry values only
  for (const std::string& w : Builtin().MessagesAt(lvWarning))
    EXPECT_NE(w, kNotWellFormed);

  // RegistryPath is null for the one game without registry variables or a filesystem element.
  struct Row {
    const char* Codename;
    const char* Title;
    const char* RegistryPath;
    size_t Rules;
  } rows[] = {
      {"fifa2005", "FIFA 2005", "SOFTWARE\\EA SPORTS\\FIFA 2005", 7},
      {"uefa2005", "UEFA 2005", "SOFTWARE\\EA SPORTS\\UEFA Champions League 2004 - 2005", 10},
      {"fifa06", "FIFA 06", "SOFTWARE\\EA SPORTS\\FIFA 06", 9},
      {"wc06demo", "FIFA World Cup 06 Demo", "SOFTWARE\\EA SPORTS\\2006 FIFA World Cup Demo", 9},
      {"fifawc06", "FIFA World Cup 06", "SOFTWARE\\EA SPORTS\\2006 FIFA World Cup", 9},
      {"fm06", "FIFA Manager 06", "SOFTWARE\\EA SPORTS\\FIFA Manager 06", 7},
      {"fm07", "FIFA Manager 07", "SOFTWARE\\EA SPORTS\\FIFA Manager 07", 7},
      {"fifa07demo", "FIFA 07 Demo", "SOFTWARE\\EA SPORTS\\FIFA 07 Demo", 11},
      {"fifa07", "FIFA 07", "Software\\EA Sports\\FIFA 07", 11},
      {"uefa07", "UEFA CL 06-07", "Software\\EA Sports\\UEFA Champions League 2006-2007", 16},
      {"fifa08demo", "FIFA 08 Demo", "Software\\EA Sports\\FIFA 08 Demo", 11},
      {"fifa08", "FIFA 08", "Software\\EA Sports\\FIFA 08", 11},
      {"uefa08demo", "UEFA EURO 08 Demo", "Software\\EA Sports\\UEFA EURO 2008 Demo", 15},
      {"fifa09demo", "FIFA 09 Demo", "Software\\EA Sports\\FIFA 09 Demo", 13},
      {"fifa09", "FIFA 09", "Software\\EA Sports\\FIFA 09", 15},
      {"fm09demo", "FIFA Manager 09 Demo", "Software\\EA Sports\\FIFA Manager 09 Demo", 17},
      {"fm09", "FIFA Manager 09", "Software\\EA Sports\\FIFA Manager 09", 17},
      {"fifa10demo", "FIFA 10 Demo", "Software\\EA Sports\\FIFA 10 - Demo", 14},
      {"fifa10", "FIFA 10", "Software\\EA Sports\\FIFA 10", 15},
      {"dummy", "Dummy", nullptr, 0},
  };
  // Games appear in order of first mention in the document.
  ASSERT_EQ(p.Configuration.Games.size(), std::size(rows));
  size_t withRootDir = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const TGame& game = p.Configuration.Games[i];
    const Row& row = rows[i];
    EXPECT_EQ(game.Codename, row.Codename);
    EXPECT_EQ(game.Title, row.Title);
    EXPECT_EQ(game.FatExceptions.size(), row.Rules) << row.Codename;
    // Every game with a registry path also has a filesystem element without fatFilename, so it
    // gets the default name.
    EXPECT_EQ(game.FatFileName, row.RegistryPath ? "fifa.fat" : "") << row.Codename;
    if (!game.RootDir.empty()) {
      EXPECT_EQ(game.RootDir, "F:\\PC\\...");
      ++withRootDir;
    }
    const std::string variable = std::string("$dir_") + row.Codename + "$";
    // Each real game defines $dir_<codename>$ from the registry, empty here; the last game defines
    // none, which Variable reports as "<undefined>".
    EXPECT_EQ(Builtin().Variable(variable), row.RegistryPath ? "" : "<undefined>") << variable;
  }
  EXPECT_EQ(withRootDir, 11u);
#ifndef _WIN32
  // Every registry read is reported; here none of them finds a value.
  const auto warnings = Builtin().MessagesAt(lvWarning);
  // Without the registry every read is empty: one global value plus one per game that has a
  // registry path, 20 in all.
  ASSERT_EQ(warnings.size(), 20u);
  EXPECT_EQ(warnings[0],
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
            "Folders\\Personal is empty");
  EXPECT_EQ(warnings[1],
            "HKEY_LOCAL_MACHINE\\SOFTWARE\\EA SPORTS\\FIFA 2005\\Install Dir is empty");
  EXPECT_EQ(warnings[19], "HKEY_LOCAL_MACHINE\\Software\\EA Sports\\FIFA 10\\Install Dir is empty");
#endif
}

TEST(BuiltinCatalogue, SpotChecksOfRules) {
  const scnparser& p = Builtin().Parser;
  struct Rule {
    const char* Game;
    size_t Index;
    const char* Match;
    int32_t Size;
    uint8_t Compression;
    uint8_t ActualSize;
  } rules[] = {
      {"fifa08demo", 0, "m222__*.o", 61072, kFatCompressionNoChange, 0},
      {"fifa10", 1, "m228__morph_target.o", 0, kFatCompressionNoChange, 0},
      {"fifa10", 2, "m228__*.o", 564752, kFatCompressionNoChange, 0},
      {"fifa10", 12, "setplays.big", 0, kFatCompressionOff, 1},
      {"fifa10", 14, "event*_script.bin", 0, kFatCompressionOff, 1},
      {"fifa2005", 5, "player____model60*_0.o", 73552, kFatCompressionNoChange, 0},
      {"uefa2005", 9, "managerfe____model896331787109375__*.o", 97040, kFatCompressionNoChange, 0},
      {"wc06demo", 1, "zzzm44__*.o", 34720, kFatCompressionNoChange, 0},
      {"fifawc06", 1, "m44__*.o", 34736, kFatCompressionNoChange, 0},
      {"fm07", 0, "player____m228__*.o", 75264, kFatCompressionNoChange, 0},
      {"fifa07demo", 8, "m723__*.o", 61888, kFatCompressionNoChange, 0},
      {"fifa07", 6, "m723__*.o", 61888, kFatCompressionNoChange, 0},
      {"uefa07", 15, "event*_script.bin", 0, kFatCompressionOff, 1},
      {"uefa08demo", 9, "m725__*.o", 70688, kFatCompressionNoChange, 0},
      {"fifa09demo", 1, "m228__*.o", 536496, kFatCompressionNoChange, 0},
      {"fm09demo", 2, "m228__*.o", 358976, kFatCompressionNoChange, 0},
      {"fm09", 4, "m376__*.o", 32384, kFatCompressionNoChange, 0},
      {"fifa10demo", 10, "m728__*.o", 58704, kFatCompressionNoChange, 0},
  };
  // Indices count rules in document order, so a reordered rule fails here.
  for (const Rule& rule : rules) {
    const TGame* game = FindGame(p, rule.Game);
    ASSERT_NE(game, nullptr) << rule.Game;
    ASSERT_LT(rule.Index, game->FatExceptions.size()) << rule.Game;
    const TFatException& e = game->FatExceptions[rule.Index];
    EXPECT_EQ(e.Match, rule.Match) << rule.Game;
    EXPECT_EQ(e.Size, rule.Size) << rule.Game << " " << rule.Match;
    EXPECT_EQ(e.Compression, rule.Compression) << rule.Game << " " << rule.Match;
    EXPECT_EQ(e.ActualSize, rule.ActualSize) << rule.Game << " " << rule.Match;
  }
  // "fm07" carries the same rules as "fm06", "fifa08" those of "fifa08demo".
  for (auto [a, b] : {std::pair{"fm06", "fm07"}, std::pair{"fifa08demo", "fifa08"}}) {
    const TGame* x = FindGame(p, a);
    const TGame* y = FindGame(p, b);
    ASSERT_TRUE(x && y);
    ASSERT_EQ(x->FatExceptions.size(), y->FatExceptions.size());
    for (size_t i = 0; i < x->FatExceptions.size(); ++i) {
      EXPECT_EQ(x->FatExceptions[i].Match, y->FatExceptions[i].Match);
      EXPECT_EQ(x->FatExceptions[i].Size, y->FatExceptions[i].Size);
    }
  }
}

TEST(BuiltinCatalogue, GlobalsDefaultGameAndProgressWindow) {
  const TRecordingParser& r = Builtin();
  // The built-in document names its own default game, which becomes the parser's current game.
  EXPECT_EQ(r.Parser.GameType, "fifa10");
  EXPECT_EQ(r.Parser.Configuration.DefaultGameType, "fifa10");
  ASSERT_GE(r.Parser.Variables.size(), 6u);
  const char* names[] = {"$mydocumentsfolder$", "$kelofs_ver_major$", "$kelofs_ver_minor$",
                         "$kelofs_ver_build$",  "$kelofs_ver_date$",  "$kelofs_ver_status$"};
  // The first variable comes from the registry, so only its kind is checked; the other five are
  // constants with fixed text.
  const char* values[] = {nullptr, "5", "2", "64", "10/01/09", "ALPHA"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r.Parser.Variables[i].Name, names[i]);
    if (values[i]) {
      EXPECT_EQ(r.Parser.Variables[i].Value, values[i]);
      EXPECT_EQ(r.Parser.Variables[i].Kind, kVariableConstant);
    } else {
      EXPECT_EQ(r.Parser.Variables[i].Kind, kVariableOrdinary);
    }
  }
  EXPECT_EQ(r.Variable("$_SHOWPROGRESS$"), "0");
  EXPECT_EQ(r.Hub.Title, "KELOFS Working...");
  // Codename, text and part of each section in document order.
  const std::vector<std::tuple<std::string, std::string, int32_t>> expected = {
      {"parse", "Initalizing...", 5},
      {"mount", "Reading FIFA files...", 5},
      {"sort_tasks", "Prepairing tasks...", 5},
      {"load_files", "Loading files...", 15},
      {"fsh_hash", "Writing FSH hashes...", 20},
      {"compress", "Compressing files...", 20},
      {"big_work", "Importing files...", 25},
      {"create_fat", "Rebuilding fifa.fat && .bh files...", 5}};
  ASSERT_EQ(r.Hub.Sections.size(), expected.size());
  int32_t total = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(r.Hub.Sections[i].Codename, std::get<0>(expected[i]));
    EXPECT_EQ(r.Hub.Sections[i].Text, std::get<1>(expected[i]));
    EXPECT_EQ(r.Hub.Sections[i].Part, std::get<2>(expected[i]));
    total += r.Hub.Sections[i].Part;
  }
  // The parts add up to 100.
  EXPECT_EQ(total, 100);
}

TEST(LoadConfiguration, BuiltinThenFilesInOrder) {
  test::TScratchDir dir;
  // The extra file changes the default game and overrides one built-in game's title and first
  // rule, whose pattern differs only in case.
  const std::string extra = dir.File("extra.xml");
  const std::string text =
      "<c><defaultgame>fm09</defaultgame><games><game><codename>fifa08demo</codename>"
      "<title>Mine</title><filesystem><fatexceptions><fatexception><match>M222__*.O</match>"
      "<size>1</size></fatexception></fatexceptions></filesystem></game></games></c>";
  test::WriteFileBytes(extra, test::Bytes(text.begin(), text.end()));
  TRecordingParser r;
  r.Parser.AddConfigFile(extra);
  // A missing file fails FileExists and is skipped without any message.
  r.Parser.AddConfigFile(dir.File("missing.xml"));
  r.Parser.LoadConfiguration();
  const auto messages = r.Messages();
  ASSERT_GE(messages.size(), 4u);
  // The load is bracketed by an empty-text event first and another last.
  EXPECT_EQ(messages[0], "8:");
  EXPECT_EQ(messages[1], "0:Initalizing parser");
  // Only the existing file gets a note, and it is the last before the closing event.
  EXPECT_EQ(messages[messages.size() - 2], "2:Loading " + extra);
  EXPECT_EQ(messages.back(), "7:");
  EXPECT_EQ(r.Parser.GameType, "fm09");
  EXPECT_EQ(r.Parser.Configuration.DefaultGameType, "fm09");
  r.Parser.GameType = "fifa08demo";
  const TGame game = r.Parser.GetCurrentGame();
  EXPECT_EQ(game.Title, "Mine");
  // The built-in rule count stays 11: the matching rule is replaced in place at index 0 and takes
  // the file's spelling.
  ASSERT_EQ(game.FatExceptions.size(), 11u);
  EXPECT_EQ(game.FatExceptions[0].Match, "M222__*.O");
  EXPECT_EQ(game.FatExceptions[0].Size, 1);
  // Overriding an existing codename adds no game.
  EXPECT_EQ(r.Parser.Configuration.Games.size(), 20u);
}

TEST(LoadConfiguration, ConfigInTheCurrentDirectoryAndUnreadableFiles) {
  test::TScratchDir dir;
  const std::filesystem::path saved = std::filesystem::current_path();
  // Switching the working directory lets the loader find the relative config.xml here.
  std::filesystem::current_path(dir.Path());
  const std::string text = "<c><defaultgame>fm07</defaultgame></c>";
  test::WriteFileBytes("config.xml", test::Bytes(text.begin(), text.end()));
  const std::string locked = dir.File("locked.xml");
  test::WriteFileBytes(locked, test::Bytes(text.begin(), text.end()));
  TRecordingParser r;
  r.Parser.AddConfigFile(locked);
  {
    // An exclusive open makes the loader's read fail, which must produce a warning rather than
    // stop loading.
    TFileStream holder(locked, TFileMode::OpenReadWrite, TShareMode::Exclusive);
    r.Parser.LoadConfiguration();
  }
  // The directory is restored before any check, so failing expectations do not leave it changed.
  std::filesystem::current_path(saved);
  // The default game comes from the working-directory config.xml, since the locked file is never
  // read.
  EXPECT_EQ(r.Parser.GameType, "fm07");
  EXPECT_EQ(r.Parser.Configuration.Games.size(), 20u);
  const auto notes = r.MessagesAt(lvNote);
  EXPECT_NE(std::find(notes.begin(), notes.end(), "Loading config.xml"), notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "Loading " + locked), notes.end());
  // The file that cannot be opened is reported with the system's reason.
  const auto warnings = r.MessagesAt(lvWarning);
  const bool reported = std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
    return w.find("Cannot open file") != std::string::npos && w.find(locked) != std::string::npos;
  });
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace kelofs
