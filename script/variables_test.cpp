/*
 * Tests variables, value expressions, field splitting and integer conversion through a recording
 * parser, which captures the events and messages that the tests check. Table-driven cases build a
 * fresh parser for each case, so messages from one case cannot reach the next. The registry test
 * branches by platform: on Windows it writes and reads real values under the current user, and
 * elsewhere it expects every value to be missing and every write to fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/registry.h"
#include "script/scnparser.h"
#include "script/text.h"
#include "script/variables.h"
#include "tests/unit/script_test_support.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::TRecordingParser;

TEST(ScriptVariables, ConstantsKeepTheirFirstValueAndPositionsAreFixed) {
  TRecordingParser r;
  r.Parser.SetVariable("$a$", "1", kVariableOrdinary);
  r.Parser.SetVariable("$k$", "const", kVariableConstant);
  r.Parser.SetVariable("$a$", "2", kVariableConstant);  // kind of an existing one never changes
  // $k$ is a constant, so both this call and the set command below leave "const" in place without
  // any event.
  r.Parser.SetVariable("$k$", "changed", kVariableOrdinary);
  r.Parser.InterpretLine("set $k$, string{again}");
  // Plain text evaluates to itself, so the ordinary $a$ becomes "3".
  r.Parser.InterpretLine("set $a$, 3");
  ASSERT_EQ(r.Parser.Variables.size(), 2u);
  EXPECT_EQ(r.Parser.Variables[0].Name, "$a$");
  EXPECT_EQ(r.Parser.Variables[0].Value, "3");
  EXPECT_EQ(r.Parser.Variables[0].Kind, kVariableOrdinary);
  EXPECT_EQ(r.Parser.Variables[1].Value, "const");
  EXPECT_TRUE(r.Events.empty());
}

TEST(ScriptVariables, ExpansionFollowsTableOrderInOnePass) {
  TRecordingParser first;  // $a$ defined before $b$: its value is expanded further
  first.Parser.SetVariable("$a$", "x$b$", 0);
  first.Parser.SetVariable("$b$", "1", 0);
  // $a$ is replaced first, giving "x$b$", and then $b$ turns it into "x1".
  EXPECT_EQ(first.Parser.ExpandVariables("$a$"), "x1");

  TRecordingParser second;  // the other order: it is not
  second.Parser.SetVariable("$b$", "1", 0);
  second.Parser.SetVariable("$a$", "x$b$", 0);
  // $b$ finds nothing in "$a$", and nothing is looked at again after $a$ inserts "x$b$".
  EXPECT_EQ(second.Parser.ExpandVariables("$a$"), "x$b$");

  TRecordingParser r;
  r.Parser.SetVariable("$x$", "$x$$x$", 0);  // an inserted value is not searched again
  r.Parser.SetVariable("aa", "b", 0);        // plain words replace inside words, without overlap
  r.Parser.SetVariable("", "never", 0);
  // The inserted "$x$$x$" is not searched again, so one pass cannot grow it further.
  EXPECT_EQ(r.Parser.ExpandVariables("$x$"), "$x$$x$");
  // "aa" matches at positions 0 and 2, leaving the last "a": "bba".
  EXPECT_EQ(r.Parser.ExpandVariables("aaaaa"), "bba");
  // The empty-named variable never matches, so unknown names stay as written.
  EXPECT_EQ(r.Parser.ExpandVariables("$name$ stays"), "$name$ stays");
  EXPECT_EQ(r.Parser.ExpandVariables(""), "");
}

TEST(ScriptVariables, ExpansionCannotGrowWithoutBound) {
  TRecordingParser r;
  // Each pass of the loop doubles the value; expansion stops it at the limit.
  // Thirty passes; an unbounded value would need 16 GiB.
  std::vector<std::string> lines = {"set $v$, 0123456789abcdef",
                                    "set $n$, string{}",
                                    "top",
                                    "set $v$, $v$$v$",
                                    "if $done$ != yes",
                                    "set $n$, $n$x",
                                    "if $n$ == " + std::string(30, 'x'),
                                    "set $done$, yes",
                                    "endif",
                                    "goto top",
                                    "endif"};
  // Thirty doublings of 16 characters would reach 16 × 2^30; the value reaches 2^20 after sixteen,
  // so the limit is hit long before $n$ counts to thirty.
  r.Parser.RunLines(lines);
  EXPECT_EQ(r.Variable("$done$"), "yes");
  EXPECT_LE(r.Variable("$v$").size(), kMaxExpandedText);
  const auto warnings = r.MessagesAt(lvWarning);
  ASSERT_FALSE(warnings.empty());
  // 1048576 is kMaxExpandedText, 1 << 20.
  EXPECT_EQ(warnings[0], "Variable $v$ not expanded: the text would exceed 1048576 characters");
}

TEST(ScriptVariables, ValueExpressions) {
  struct Case {
    const char* Text;
    const char* Result;
    const char* Warning;
  } cases[] = {
      {"", "", ""},
      {"  hello  ", "hello", ""},
      {"string{hello}", "hello", ""},
      {"STRING{ some text }", "some text", ""},
      {"string{}", "", ""},
      {"string{a}b", "", ""},
      {"{a}", "{a}", ""},
      {"stringent", "", ""},
      {"string{\"quoted {x}\"}", "\"quoted {x}\"", ""},
      {"integer{12}", "12", ""},
      {"Integer{ -0x10 }", "-16", ""},
      {"integer{$7fffffff}", "2147483647", ""},
      {"integer{$FFFFFFFF}", "-1", ""},
      {"integer{-2147483648}", "-2147483648", ""},
      {"integer{2147483648}", "0", "2147483648 is not a valid integer"},
      {"integer{1x}", "0", "1x is not a valid integer"},
      {"integer{}", "0", " is not a valid integer"},
      {"exists{}", "false", ""},
      {"registry{HKCU:Software\\None:Value}", "", "HKCU\\Software\\None\\Value is empty"},
      {"Registry{hkey_current_user:Software\\KeloFS Missing:Value}", "",
       "HKEY_CURRENT_USER\\Software\\KeloFS Missing\\Value is empty"},
  };
  // An empty Warning means no events at all; otherwise exactly that one warning is expected. For
  // "integer{}" the warning begins with a space because the content is empty.
  for (const Case& c : cases) {
    TRecordingParser r;
    EXPECT_EQ(r.Parser.EvaluateValue(c.Text), c.Result) << c.Text;
    const auto warnings = r.MessagesAt(lvWarning);
    if (*c.Warning)
      EXPECT_EQ(warnings, std::vector<std::string>{c.Warning}) << c.Text;
    else
      EXPECT_TRUE(r.Events.empty()) << c.Text;
  }
}

TEST(ScriptVariables, ExistsFindsFilesAndDirectoriesInAnyLetterCase) {
  test::TScratchDir dir;
  test::WriteFileBytes(dir.File("Data.BIN"), {1});
  TRecordingParser r;
  const std::string base = dir.Path().string();
  EXPECT_EQ(r.Parser.EvaluateValue("exists{" + base + "}"), "true");
  EXPECT_EQ(r.Parser.EvaluateValue("exists{" + dir.File("Data.BIN") + "}"), "true");
  // Both this lower-case name and the mixed-case one below must still find Data.BIN.
  EXPECT_EQ(r.Parser.EvaluateValue("exists{" + dir.File("data.bin") + "}"), "true");
  EXPECT_EQ(r.Parser.EvaluateValue("exists{" + base + "\\DATA.bin}"), "true");
  EXPECT_EQ(r.Parser.EvaluateValue("exists{" + dir.File("other.bin") + "}"), "false");
  // In a condition, as scripts use it.
  const auto directive = r.Parser.InterpretLine("if exists{" + base + "} == true");
  ASSERT_TRUE(directive.has_value());
  EXPECT_TRUE(directive->Holds);
}

TEST(ScriptVariables, RegistryValuesReadThroughThePlatform) {
  const std::string key = "Software\\KeloFS Unit Test";
  TRecordingParser r;
#ifdef _WIN32
  ASSERT_TRUE(WriteRegistryString(TRegistryRoot::CurrentUser, key, "Install Dir", "C:\\Games\\X"));
  EXPECT_EQ(r.Parser.EvaluateValue("registry{ HKEY_CURRENT_USER : " + key + " : Install Dir }"),
            "C:\\Games\\X");
  EXPECT_EQ(r.MessagesAt(lvNote), std::vector<std::string>{"HKEY_CURRENT_USER\\" + key +
                                                           "\\Install Dir: 'C:\\Games\\X'"});
  ASSERT_TRUE(WriteRegistryString(TRegistryRoot::CurrentUser, key, "Empty", ""));
  // A string value that exists but is empty gives the same "is empty" warning as a missing one.
  EXPECT_EQ(r.Parser.EvaluateValue("registry{HKEY_CURRENT_USER:" + key + ":Empty}"), "");
  // A value that exists but is no string (a DWORD on Windows and Wine alike)
  // reads as empty, with the same warning as a missing one.
  EXPECT_FALSE(ReadRegistryString(TRegistryRoot::CurrentUser, "Control Panel\\Desktop",
                                  "ActiveWndTrackTimeout"));
  EXPECT_EQ(r.Parser.EvaluateValue(
                "registry{HKEY_CURRENT_USER:Control Panel\\Desktop:ActiveWndTrackTimeout}"),
            "");
  // Only the two empty reads warn; the successful read produced a note.
  EXPECT_EQ(r.MessagesAt(lvWarning),
            (std::vector<std::string>{
                "HKEY_CURRENT_USER\\" + key + "\\Empty is empty",
                "HKEY_CURRENT_USER\\Control Panel\\Desktop\\ActiveWndTrackTimeout is empty"}));
#else
  // No registry here: every value is missing, and nothing can be written.
  EXPECT_FALSE(WriteRegistryString(TRegistryRoot::CurrentUser, key, "Install Dir", "x"));
  // With no registry, every read is empty and warns, whatever the root.
  EXPECT_EQ(r.Parser.EvaluateValue("registry{HKEY_LOCAL_MACHINE:" + key + ":Install Dir}"), "");
  EXPECT_EQ(r.MessagesAt(lvWarning),
            std::vector<std::string>{"HKEY_LOCAL_MACHINE\\" + key + "\\Install Dir is empty"});
#endif
  // A key that does not exist reads as no value on every platform.
  EXPECT_FALSE(ReadRegistryString(TRegistryRoot::LocalMachine, key + "\\No Such Key", "x"));
}

TEST(ScriptVariables, SetEvaluatesTheExpandedValueUnderTheWrittenName) {
  TRecordingParser r;
  r.Parser.SetVariable("$n$", "$x$", 0);
  r.Parser.SetVariable("$w$", "wor", 0);
  // The third field is dropped. $w$ is expanded inside the value, but the written name $n$ is kept
  // even though $n$ is itself a variable.
  r.Parser.InterpretLine("set $n$, string{hello $w$ld}, ignored");
  // Expansion yields "1wor", which is not an integer, so $i$ becomes "0" and a warning is given.
  r.Parser.InterpretLine("set $i$, integer{ 1$w$ }");
  // The quotes protect the comma and stay in the value.
  r.Parser.InterpretLine("set $c$, \"a,b\", c");
  EXPECT_EQ(r.Variable("$n$"), "hello world");
  EXPECT_EQ(r.Variable("$x$"), "<undefined>");  // the name is not expanded
  EXPECT_EQ(r.Variable("$i$"), "0");
  EXPECT_EQ(r.Variable("$c$"), "\"a,b\"");
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"4:1wor is not a valid integer"});
}

TEST(ScriptFields, SplittingKeepsQuotesAndDropsEmptyPieces) {
  struct Case {
    const char* Text;
    char Separator;
    TFields Fields;
  } cases[] = {
      {"a,,b", ',', {"a", "b", "", "", ""}},
      {"a, ,b", ',', {"a", "", "b", "", ""}},
      {",a,", ',', {"a", "", "", "", ""}},
      {" \"x, y\" , z", ',', {"\"x, y\"", "z", "", "", ""}},
      {"'it\"s, here', b", ',', {"'it\"s, here'", "b", "", "", ""}},
      {"\"unterminated, a, b", ',', {"\"unterminated, a, b", "", "", "", ""}},
      {"a\"b,c\"d,e", ',', {"a\"b,c\"d", "e", "", "", ""}},
      {"1,2,3,4,5,6,7", ',', {"1", "2", "3", "4", "5"}},
      {"a\r\nb\rc,d", ',', {"a", "b", "c", "d", ""}},
      {"HKEY_CURRENT_USER:Soft\\Key:Name", ':', {"HKEY_CURRENT_USER", "Soft\\Key", "Name", "", ""}},
      {"", ',', {"", "", "", "", ""}},
  };
  // Empty pieces vanish before the fields are filled, so later fields shift left. A blank piece "
  // " survives and trims to empty.
  for (const Case& c : cases)
    EXPECT_EQ(SplitFields(c.Text, c.Separator), c.Fields) << c.Text;
}

TEST(ScriptFields, BraceContentNeedsExactlyTwoPieces) {
  struct Case {
    const char* Text;
    const char* Content;
  } cases[] = {
      {"string{ some text }", "some text"},
      {"  x{\t y \r\n}  ", "y"},
      {"x{}", ""},
      {"x{a}b", ""},
      {"{a}", ""},
      {"x{a{b}}", ""},
      {"x{\"{a}\"}", "\"{a}\""},
      {"x{ open", "open"},
      {"x{'unterminated}", "'unterminated}"},
      {"", ""},
  };
  // "x{ open" cuts into two pieces, "x" and " open", so its content is "open"; "x{a{b}}" gives
  // three pieces and so yields empty.
  for (const Case& c : cases)
    EXPECT_EQ(BraceContent(c.Text), c.Content) << c.Text;
}

// Hex is read as a 32-bit pattern, so "$80000000" is INT32_MIN while decimal 2147483648 fails. A
// tab or a trailing blank fails because only leading spaces are skipped.
TEST(ScriptText, IntegerConversion) {
  struct Case {
    const char* Text;
    bool Ok;
    int32_t Value;
  } cases[] = {
      {"0", true, 0},
      {"  42", true, 42},
      {"+7", true, 7},
      {"-7", true, -7},
      {"$ff", true, 255},
      {"0x1F", true, 31},
      {"0X1f", true, 31},
      {"-$10", true, -16},
      {"$80000000", true, INT32_MIN},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"$100000000", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"12 ", false, 0},
      {"1.5", false, 0},
      {"\t1", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // Presetting 12345 shows that a failed conversion leaves value untouched.
    int32_t value = 12345;
    EXPECT_EQ(TryStrToInt32(c.Text, value), c.Ok) << c.Text;
    EXPECT_EQ(value, c.Ok ? c.Value : 12345) << c.Text;
  }
}

}  // namespace
}  // namespace kelofs
