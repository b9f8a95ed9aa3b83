/*
 * Tests the script commands by feeding lines to a parser through InterpretLine, then checking what
 * it reports, the state it keeps, and the files or registry values it leaves behind.
 * TRecordingParser supplies the parser and records every reported event. Messages() gives the
 * events as "level:text"; matched against the command code, 1 is detail, 2 note, 3 trace and 4
 * warning, which also covers lines not carried out. Most tests run a table of cases, each with a
 * fresh scratch directory and parser, and "<d>" in lines and expected messages is replaced by that
 * directory.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "script/paths.h"
#include "script/scnparser.h"
#include "tests/unit/script_test_support.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::THomeOverride;

namespace fs = std::filesystem;
using test::TRecordingParser;

// Normalized names use the platform delimiter, so expected messages join path parts with kSep even
// where the script line used "/".
const std::string kSep(1, kPathDelimiter);

// Creates the parent directories first, so a case can name a file deep in a tree that does not
// exist yet.
void WriteText(const std::string& name, const std::string& text) {
  fs::create_directories(fs::path(name).parent_path());
  test::WriteFileBytes(name, test::Bytes(text.begin(), text.end()));
}

// Gives no value for a missing file, so comparing with the expected content fails when a copy did
// not happen, rather than reading an empty text.
std::optional<std::string> ReadText(const std::string& name) {
  if (!FileExists(name)) return std::nullopt;
  const test::Bytes bytes = test::ReadFileBytes(name);
  return std::string(bytes.begin(), bytes.end());
}

// Replaces every "<d>" by the scratch directory followed by the separator,
// so lines and expected messages read like the paths a script gives.
std::string At(const test::TScratchDir& dir, std::string text) {
  // The search resumes after the inserted text, so a directory name that itself contained "<d>"
  // would not be replaced again.
  const std::string base = dir.Path().string() + kSep;
  for (size_t at = text.find("<d>"); at != std::string::npos; at = text.find("<d>", at))
    text.replace(at, 3, base), at += base.size();
  return text;
}

// Takes the list by value and returns the rewritten copy, leaving the case table unchanged.
std::vector<std::string> AtAll(const test::TScratchDir& dir, std::vector<std::string> texts) {
  for (std::string& text : texts)
    text = At(dir, text);
  return texts;
}

// The returned directives are dropped; tests that need them call InterpretLine themselves.
void InterpretAll(TRecordingParser& r, const std::vector<std::string>& lines) {
  for (const std::string& line : lines)
    r.Parser.InterpretLine(line);
}

// IsNew prints as 0 or 1, so an archive from createbig shows as "file|id|1" and a mounted one as
// "file|id|0". A line without an id leaves the middle part empty.
std::vector<std::string> Show(const TBigMountArray& mounts) {
  std::vector<std::string> result;
  for (const TBigMount& m : mounts)
    result.push_back(m.FileName + "|" + m.Id + "|" + std::to_string(m.IsNew));
  return result;
}

TEST(ScriptCommands, MountingTheFileSystemAndArchives) {
  // A rejected line keeps the earlier mount and adds only a warning. Names are compared after
  // being made absolute, ids exactly, and an empty id counts as used.
  struct Case {
    const char* Title;
    std::vector<std::string> Lines;
    std::vector<std::string> Messages;
    std::vector<std::string> Mounts;
  } cases[] = {
      {"an existing archive with and without id",
       {"mountbig <d>a.big, one", "mountbig <d>b.big"},
       {},
       {"<d>a.big|one|0", "<d>b.big||0"}},
      {"a missing archive is not mounted",
       {"mountbig <d>missing.big, one"},
       {"4:<d>missing.big not found"},
       {}},
      {"createbig takes a missing file and refuses an existing one",
       {"createbig <d>new.big, n", "createbig <d>a.big, m"},
       {"4:<d>a.big already exists"},
       {"<d>new.big|n|1"}},
      {"the same file under a second id",
       {"mountbig <d>a.big, one", "mountbig <d>a.big, two"},
       {"4:<d>a.big was mounted earlier as one"},
       {"<d>a.big|one|0"}},
      {"a second file under a used id",
       {"mountbig <d>a.big, one", "createbig <d>new.big, one"},
       {"4:BigID 'one' was used earlier for <d>a.big"},
       {"<d>a.big|one|0"}},
      {"both warnings for one line",
       {"mountbig <d>a.big, one", "mountbig <d>b.big, two", "mountbig <d>a.big, two"},
       {"4:<d>a.big was mounted earlier as one", "4:BigID 'two' was used earlier for <d>b.big"},
       {"<d>a.big|one|0", "<d>b.big|two|0"}},
      {"a second empty id is a used id",
       {"mountbig <d>a.big", "createbig <d>new.big"},
       {"4:BigID '' was used earlier for <d>a.big"},
       {"<d>a.big||0"}},
      {"ids compare exactly",
       {"mountbig <d>a.big, one", "mountbig <d>b.big, One"},
       {},
       {"<d>a.big|one|0", "<d>b.big|One|0"}},
      {"a path with dot-dot is made absolute first",
       {"mountbig <d>sub/../a.big, one", "mountbig <d>a.big, two"},
       {"4:<d>a.big was mounted earlier as one"},
       {"<d>a.big|one|0"}},
  };
  for (const Case& c : cases) {
    // Each case starts with a.big and b.big present, new.big absent, and an empty sub directory
    // for the dot-dot case to pass through.
    test::TScratchDir dir;
    WriteText(dir.File("a.big"), "A");
    WriteText(dir.File("b.big"), "B");
    fs::create_directories(dir.Path() / "sub");
    TRecordingParser r;
    InterpretAll(r, AtAll(dir, c.Lines));
    EXPECT_EQ(r.Messages(), AtAll(dir, c.Messages)) << c.Title;
    EXPECT_EQ(Show(r.Parser.BigMounts), AtAll(dir, c.Mounts)) << c.Title;
    // createbig only records the archive with IsNew set; no file is written while the line is
    // interpreted.
    EXPECT_FALSE(FileExists(dir.File("new.big"))) << c.Title << ": createbig makes no file";
  }
}

TEST(ScriptCommands, MountFsOnceWithTheSeparatorAtTheEnd) {
  test::TScratchDir dir;
  TRecordingParser r;
  fs::create_directories(dir.Path() / "game");
  InterpretAll(r, AtAll(dir, {"mountfs <d>game", "mountfs <d>other"}));
  // The mounted root gains a trailing separator, and the second mountfs leaves it unchanged with a
  // single warning.
  EXPECT_EQ(r.Parser.RootDir, At(dir, "<d>game" + kSep));
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"4:FS already mounted"});
  // A folder that does not exist mounts nothing, counted as not carried out.
  TRecordingParser missing;
  InterpretAll(missing, AtAll(dir, {"mountfs <d>nowhere"}));
  EXPECT_EQ(missing.Parser.RootDir, "");
  EXPECT_EQ(missing.Messages(),
            AtAll(dir, {"4:Mounting failed: folder <d>nowhere" + kSep + " not found"}));
  // The failure counts once as not carried out.
  EXPECT_EQ(missing.Hub.Counted(TOutcome::NotCarriedOut), 1);
  // Without an argument the word is no command.
  TRecordingParser bare;
  // The tab-joined line fares the same: neither line mounts anything or reports an event.
  InterpretAll(bare, {"mountfs", "mountfs\t/x"});
  EXPECT_TRUE(bare.Parser.RootDir.empty());
  EXPECT_TRUE(bare.Events.empty());
}

TEST(ScriptCommands, SwitchesAndMessages) {
  // "<undefined>" is what these cases expect for a variable that was never set, showing that
  // progressbar did not run.
  struct Case {
    std::vector<std::string> Lines;
    std::vector<std::string> Messages;
    std::string Progress;  // "$_SHOWPROGRESS$" afterwards
    bool WriteBh;
  } cases[] = {
      {{"disablebh"}, {"2:.bh files disabled"}, "<undefined>", false},
      {{"disablebh now"}, {"2:.bh files disabled"}, "<undefined>", false},
      {{"Disablebh"}, {}, "<undefined>", true},
      {{"trace some text"}, {"3:some text"}, "<undefined>", true},
      {{"trace"}, {}, "<undefined>", true},
      {{"progressbar on"}, {"2:Progress bar turned on"}, "1", true},
      {{"progressbar 1"}, {"2:Progress bar turned on"}, "1", true},
      {{"progressbar ON"}, {"2:Progress bar turned off"}, "0", true},
      {{"progressbar on", "progressbar yes"},
       {"2:Progress bar turned on", "2:Progress bar turned off"},
       "0",
       true},
      {{"set $p$, on", "progressbar $p$"}, {"2:Progress bar turned on"}, "1", true},
  };
  // A capitalised word such as "Disablebh" is no command and changes nothing, and a bare "trace"
  // reports nothing. "ON" and "yes" count as off, and a variable in the argument is expanded
  // before progressbar sees it.
  for (const Case& c : cases) {
    TRecordingParser r;
    InterpretAll(r, c.Lines);
    EXPECT_EQ(r.Messages(), c.Messages) << c.Lines[0];
    EXPECT_EQ(r.Variable("$_SHOWPROGRESS$"), c.Progress) << c.Lines[0];
    EXPECT_EQ(r.Parser.WriteBhFiles, c.WriteBh) << c.Lines[0];
  }
}

TEST(ScriptCommands, ProgressBarLeavesAConstantAsItIs) {
  TRecordingParser r;
  // The variable is made a constant first; "progressbar off" then leaves "1" in place but still
  // reports the bar turned off.
  r.Parser.SetVariable("$_SHOWPROGRESS$", "1", kVariableConstant);
  InterpretAll(r, {"progressbar off"});
  EXPECT_EQ(r.Variable("$_SHOWPROGRESS$"), "1");
  EXPECT_EQ(r.Messages(), std::vector<std::string>{"2:Progress bar turned off"});
}

TEST(ScriptCommands, ConditionsThatYieldNoDirective) {
  test::TScratchDir dir;
  struct Case {
    std::string Line;
    // string{} evaluates to an empty side and exists{} to "true" or "false". Lines without exactly
    // one operator give no directive and report nothing.
    std::optional<bool> Holds;  // of the "if" directive; none: no directive
    std::vector<std::string> Messages;
  } cases[] = {
      {"if a == a", true, {"2:\"a == a\" is true"}},
      {"if a != a", false, {"2:\"a != a\" is false"}},
      {"if a = b", std::nullopt, {}},
      {"if a ==", std::nullopt, {}},
      {"if == a", std::nullopt, {}},
      {"if a == b == c", std::nullopt, {}},
      {"if a != b != c", std::nullopt, {}},
      {"if a == string{}", false, {"2:\"a == \" is false"}},
      {"if exists{<d>} == true", true, {"2:\"true == true\" is true"}},
      {"if exists{<d>nothing} == true", false, {"2:\"false == true\" is false"}},
      {"if A == a", false, {"2:\"A == a\" is false"}},
  };
  for (const Case& c : cases) {
    TRecordingParser r;
    // Called directly, not through InterpretAll, because the returned directive is checked.
    const auto directive = r.Parser.InterpretLine(At(dir, c.Line));
    if (c.Holds) {
      ASSERT_TRUE(directive.has_value()) << c.Line;
      EXPECT_EQ(directive->Kind, TDirectiveKind::If);
      EXPECT_EQ(directive->Holds, *c.Holds) << c.Line;
    } else {
      EXPECT_FALSE(directive.has_value()) << c.Line;
    }
    EXPECT_EQ(r.Messages(), c.Messages) << c.Line;
  }
}

TEST(ScriptCommands, FshHashingModes) {
  // Each case starts with mode 9, which no word selects, and hash "old", so a rejected word shows
  // as both staying put. Accepted words give modes 0 to 5 in the order listed; case differences,
  // trailing words and digits are all refused.
  struct Case {
    const char* Argument;
    uint8_t Mode;
    bool NewHash;
  } cases[] = {
      {"off", 0, false},
      {"retrieve_only", 1, false},
      {"retrieve_and_random", 2, false},
      {"random_only", 3, false},
      {"group_random_only", 4, true},
      {"group_retrieve_and_random", 5, true},
      {"Off", 9, false},
      {"RANDOM_ONLY", 9, false},
      {"Group_random_only", 9, false},
      {"random_only x", 9, false},
      {"4", 9, false},
  };
  for (const Case& c : cases) {
    TRecordingParser r;
    r.Parser.FshHashing = static_cast<TFshHashing>(9);
    r.Parser.FshHash = "old";
    InterpretAll(r, {std::string("fshhashing ") + c.Argument});
    EXPECT_EQ(static_cast<int>(r.Parser.FshHashing), c.Mode) << c.Argument;
    if (c.NewHash) {
      const std::string& hash = r.Parser.FshHash;
      // A group mode writes a fresh hash: "0x" and eight lowercase hex digits, ten characters in
      // all.
      ASSERT_EQ(hash.size(), 10u) << c.Argument;
      EXPECT_EQ(hash.substr(0, 2), "0x");
      EXPECT_EQ(hash.find_first_not_of("0123456789abcdef", 2), std::string::npos) << hash;
    } else {
      EXPECT_EQ(r.Parser.FshHash, "old") << c.Argument;
    }
    // A word that names no mode is a counted warning that lists the modes.
    if (c.Mode == 9) {
      ASSERT_EQ(r.Events.size(), 1u) << c.Argument;
      EXPECT_EQ(r.Events[0].Level, lvWarning);
      EXPECT_EQ(r.Events[0].Text, "Unknown fshhashing mode '" + std::string(c.Argument) +
                                      "': the mode in force stays; known modes are off, "
                                      "retrieve_only, retrieve_and_random, random_only, "
                                      "group_random_only, group_retrieve_and_random");
    } else {
      EXPECT_TRUE(r.Events.empty()) << c.Argument;
    }
  }
}

TEST(ScriptCommands, GroupHashIsNewEachTimeAndFshHashTakesAnyText) {
  // Each group selection draws a new hash. fshhash stores its argument whole, commas included,
  // without touching the mode or reporting anything.
  TRecordingParser r;
  InterpretAll(r, {"fshhashing group_random_only"});
  const std::string first = r.Parser.FshHash;
  InterpretAll(r, {"fshhashing group_random_only"});
  EXPECT_NE(r.Parser.FshHash, first);
  InterpretAll(r, {"fshhash any text, with a comma and more than fifteen characters"});
  EXPECT_EQ(r.Parser.FshHash, "any text, with a comma and more than fifteen characters");
  EXPECT_EQ(r.Parser.FshHashing, TFshHashing::GroupRandomOnly);
  EXPECT_TRUE(r.Events.empty());
}

TEST(ScriptCommands, GameTypeFallsBackToTheDefaultGame) {
  struct Case {
    const char* Line;
    std::vector<std::string> Messages;
    const char* GameType;
  } cases[] = {
      {"gametype fifa09", {"2:Game type is set to FIFA 09"}, "fifa09"},
      {"gametype FIFA09",
       {"4:Missing game info for 'FIFA09'. Using default game type: fifa10"},
       "fifa10"},
      {"gametype untitled",
       {"4:Missing game info for 'untitled'. Using default game type: fifa10"},
       "fifa10"},
      {"gametype nosuchgame",
       {"4:Missing game info for 'nosuchgame'. Using default game type: fifa10"},
       "fifa10"},
  };
  for (const Case& c : cases) {
    TRecordingParser r;
    // Three games: two with titles and "untitled" with an empty title; fifa10 is the default.
    r.Parser.Configuration.Games = {TGame{"FIFA 10", "fifa10", "", {}, "fifa.fat", {}},
                                    TGame{"FIFA 09", "fifa09", "", {}, "fifa.fat", {}},
                                    TGame{"", "untitled", "", {}, "fifa.fat", {}}};
    r.Parser.Configuration.DefaultGameType = "fifa10";
    // Ids compare exactly, so "FIFA09" falls back to the default, and the game with an empty title
    // falls back just like an unknown id. A game that is found is reported by its title.
    InterpretAll(r, {c.Line});
    EXPECT_EQ(r.Messages(), c.Messages) << c.Line;
    EXPECT_EQ(r.Parser.GameType, c.GameType) << c.Line;
  }
  // A default that names no game is taken without a further check.
  TRecordingParser r;
  r.Parser.Configuration.DefaultGameType = "ghost";
  InterpretAll(r, {"gametype fifa09"});
  EXPECT_EQ(r.Parser.GameType, "ghost");
}

TEST(ScriptCommands, CopyFilesAndPatterns) {
  // Into an existing directory the source name is kept. A missing destination directory is
  // announced after the detail line, and a missing source still reaches the copy and fails there.
  struct Case {
    const char* Title;
    std::string Line;
    std::vector<std::string> Messages;
    std::vector<std::pair<std::string, std::string>> Copied;  // name, content
  } cases[] = {
      {"a file into a missing directory",
       "copy <d>in/a.fsh, <d>out/deep/new.fsh",
       {"1:Copying <d>in" + kSep + "a.fsh to <d>out" + kSep + "deep" + kSep + "new.fsh",
        "2:<d>out" + kSep + "deep" + kSep + " does not exist. Creating...", "2:Copying successed"},
       {{"out/deep/new.fsh", "a.fsh"}}},
      {"a pattern into the directory of a wildcard destination",
       "copy <d>in/*.fsh, <d>out/*.*",
       {"1:Copying <d>in" + kSep + "*.fsh to <d>out" + kSep,
        "2:<d>out" + kSep + " does not exist. Creating...", "2:Copying successed"},
       {{"out/a.fsh", "a.fsh"}, {"out/b.fsh", "b.fsh"}}},
      {"a file into an existing directory",
       "copy <d>in/a.fsh, <d>in2",
       {"1:Copying <d>in" + kSep + "a.fsh to <d>in2" + kSep, "2:Copying successed"},
       {{"in2/a.fsh", "a.fsh"}}},
      {"a missing source",
       "copy <d>in/none.fsh, <d>in2",
       {"1:Copying <d>in" + kSep + "none.fsh to <d>in2" + kSep, "4:Copying failed"},
       {}},
      {"an empty destination copies nothing and says so",
       "copy <d>in/a.fsh",
       {"4:Copying failed: the line needs a source and a destination"},
       {}},
  };
  // Each case gets in/a.fsh, in/b.fsh, in/c.txt and an empty in2. Every file holds its own name,
  // so a copy from the wrong source shows.
  for (const Case& c : cases) {
    test::TScratchDir dir;
    WriteText(dir.File("in/a.fsh"), "a.fsh");
    WriteText(dir.File("in/b.fsh"), "b.fsh");
    WriteText(dir.File("in/c.txt"), "c.txt");
    fs::create_directories(dir.Path() / "in2");
    TRecordingParser r;
    InterpretAll(r, {At(dir, c.Line)});
    EXPECT_EQ(r.Messages(), AtAll(dir, c.Messages)) << c.Title;
    for (const auto& [name, content] : c.Copied)
      EXPECT_EQ(ReadText(dir.File(name)), content) << c.Title << ": " << name;
    // No case may copy c.txt, so the *.fsh pattern must leave it out.
    EXPECT_FALSE(FileExists(dir.File("out/c.txt"))) << c.Title;
  }
}

TEST(ScriptCommands, CopyReportsADestinationThatCannotBeMade) {
  test::TScratchDir dir;
  WriteText(dir.File("a.fsh"), "A");
  WriteText(dir.File("file"), "F");  // a file where a directory is asked for
  TRecordingParser r;
  InterpretAll(r, {At(dir, "copy <d>a.fsh, <d>file/sub/a.fsh")});
  const auto m = r.Messages();
  // The expected order is the detail line, the note about creating, the warning with the system's
  // error text, then the failed copy; the first is not checked below.
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[1], At(dir, "2:<d>file" + kSep + "sub" + kSep + " does not exist. Creating..."));
  const std::string failed = At(dir, "4:Failed creating <d>file" + kSep + "sub" + kSep + ": ");
  EXPECT_EQ(m[2].substr(0, failed.size()), failed);
  EXPECT_GT(m[2].size(), failed.size()) << "the error's text follows";
  EXPECT_EQ(m[3], "4:Copying failed");
  // The file in the way is left untouched.
  EXPECT_EQ(ReadText(dir.File("file")), "F");
}

TEST(ScriptCommands, MkdirMakesParentsAndReportsWhatExists) {
  test::TScratchDir dir;
  WriteText(dir.File("file"), "F");
  struct Case {
    std::string Line;
    std::vector<std::string> Messages;  // prefixes of the messages
  } cases[] = {
      {"mkdir <d>a/b/c", {"2:<d>a" + kSep + "b" + kSep + "c" + kSep + " successfully created"}},
      {"mkdir <d>a/b/c", {"2:<d>a" + kSep + "b" + kSep + "c" + kSep + " successfully created"}},
      {"mkdir <d>file/x",
       {"4:Failed creating <d>file" + kSep + "x" + kSep + ": ",
        "4:Error creating <d>file" + kSep + "x" + kSep}},
      {"set $e$, string{}", {}},
      {"mkdir $e$", {"4:Error creating "}},
  };
  // One parser runs all cases in order, with events cleared before each. The second identical
  // mkdir therefore finds the directory already there and still reports success, and $e$, set
  // empty in the fourth case, is used by the fifth.
  TRecordingParser r;
  for (const Case& c : cases) {
    r.Events.clear();
    InterpretAll(r, {At(dir, c.Line)});
    const auto m = r.Messages();
    ASSERT_EQ(m.size(), c.Messages.size()) << c.Line;
    for (size_t i = 0; i < m.size(); ++i) {
      const std::string expected = At(dir, c.Messages[i]);
      // Messages are compared by prefix, because the system's failure text follows the name.
      EXPECT_EQ(m[i].substr(0, expected.size()), expected) << c.Line;
    }
  }
  EXPECT_TRUE(DirectoryExists(dir.File("a/b/c")));
  EXPECT_EQ(ReadText(dir.File("file")), "F");
}

TEST(ScriptCommands, RmdirDeletesTheNamedDirectoryOnly) {
  test::TScratchDir dir;
  WriteText(dir.File("home/user/keep.txt"), "K");
  WriteText(dir.File("tree/sub/x.bin"), "X");
  WriteText(dir.File("tree/.hidden"), "H");
  WriteText(dir.File("trees/y.bin"), "Y");
  WriteText(dir.File("archive.big"), "B");
  // Home is pointed at home/user, so the shell delete's refusal of the home directory can be tried
  // inside scratch space.
  const THomeOverride home(dir.File("home/user"));
  struct Case {
    // Patterns are not expanded and a file is no directory. home/user and home are refused, also
    // when reached through dot-dot. An empty name fails, and a deleted tree cannot be deleted
    // twice.
    std::string Line;
    std::vector<std::string> Messages;
  } cases[] = {
      {"rmdir <d>missing", {"4:Error deleting <d>missing" + kSep}},
      {"rmdir <d>tree*", {"4:Error deleting <d>tree*" + kSep}},
      {"rmdir <d>tree?", {"4:Error deleting <d>tree?" + kSep}},
      {"rmdir <d>archive.big", {"4:Error deleting <d>archive.big" + kSep}},
      {"rmdir <d>home/user", {"4:Error deleting <d>home" + kSep + "user" + kSep}},
      {"rmdir <d>home", {"4:Error deleting <d>home" + kSep}},
      {"rmdir <d>home/user/../../home", {"4:Error deleting <d>home" + kSep}},
      {"rmdir $empty$", {"4:Error deleting "}},
      {"rmdir <d>tree", {"2:<d>tree" + kSep + " successfully deleted"}},
      {"rmdir <d>tree", {"4:Error deleting <d>tree" + kSep}},
  };
  TRecordingParser r;
  r.Parser.SetVariable("$empty$", "", kVariableOrdinary);
  for (const Case& c : cases) {
    r.Events.clear();
    InterpretAll(r, {At(dir, c.Line)});
    EXPECT_EQ(r.Messages(), AtAll(dir, c.Messages)) << c.Line;
  }
  EXPECT_FALSE(fs::exists(dir.Path() / "tree"));
  // trees survives although its name starts with "tree", and the archive and the home file remain.
  EXPECT_EQ(ReadText(dir.File("trees/y.bin")), "Y");
  EXPECT_EQ(ReadText(dir.File("archive.big")), "B");
  EXPECT_EQ(ReadText(dir.File("home/user/keep.txt")), "K");
}

TEST(ScriptCommands, RmdirRemovesLinksWithoutFollowingThem) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows";
#else
  test::TScratchDir dir;
  WriteText(dir.File("outside/keep.txt"), "K");
  WriteText(dir.File("tree/x.bin"), "X");
  // One link lies inside tree; the other, alias, is itself the named directory. Both point at
  // outside.
  fs::create_directory_symlink(dir.Path() / "outside", dir.Path() / "tree" / "link");
  fs::create_directory_symlink(dir.Path() / "outside", dir.Path() / "alias");
  TRecordingParser r;
  InterpretAll(r, AtAll(dir, {"rmdir <d>tree", "rmdir <d>alias"}));
  // Only non-Windows builds reach this line, so "/" is written as the separator directly.
  EXPECT_EQ(r.Messages(),
            AtAll(dir, {"2:<d>tree/ successfully deleted", "2:<d>alias/ successfully deleted"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "alias")));
  // outside keeps its file, so neither delete went through a link.
  EXPECT_EQ(ReadText(dir.File("outside/keep.txt")), "K");
#endif
}

// Registry targets with a known root, long or short, are written; anything
// else, and a write that fails, is a counted warning, never silence.
TEST(ScriptCommands, WriteTouchesOnlyRegistryTargetsAndReportsWhatItCannotDo) {
  const std::string key = "Software\\KeloFS unit tests";
  const std::string name = "write command";
  // Supplies the key, the value name and the closing brace; each line puts a root in front of it
  // and usually a value field after it.
  const std::string target = key + ":" + name + "}";
#ifdef _WIN32
  const std::string failed = "";  // the real registry takes every write
#else
  const std::string failed = "could not be written";  // no Wine prefix here
#endif
  struct Case {
    std::string Line;
    std::string Written;  // on Windows; other platforms have no registry
    std::string Warning;  // part of the counted warning; empty: none
  } cases[] = {
      {"write Registry{HKEY_CURRENT_USER:" + target + ", x", "before", "is no registry{ROOT"},
      {"write file{HKEY_CURRENT_USER:" + target + ", x", "before", "is no registry{ROOT"},
      {"write registry{HKXX:" + target + ", x", "before", "unknown registry root 'HKXX'"},
      {"write registry{HKCU:" + target + ", x", "x", failed},
      {"write registry{hklm:" + target + ", y", "before", failed},
      {"write registry{hkey_current_user:" + target + ", integer{$10}", "16", failed},
      {"write registry{HKEY_CURRENT_USER:" + target + ", plain text", "plain text", failed},
      {"write registry{HKEY_CURRENT_USER:" + target, "", failed},
  };
  // Each case first sets the value to "before", so a refused line leaves "before" on Windows;
  // elsewhere this setup write is expected to fail.
  for (const Case& c : cases) {
#ifdef _WIN32
    ASSERT_TRUE(WriteRegistryString(TRegistryRoot::CurrentUser, key, name, "before"));
#else
    EXPECT_FALSE(WriteRegistryString(TRegistryRoot::CurrentUser, key, name, "before"));
#endif
    TRecordingParser r;
    // "hklm" writes under the machine root, so the current-user value read back stays "before".
    // Root names are accepted in any case, long or short, and a line with no value field writes an
    // empty text.
    InterpretAll(r, {c.Line});
    const std::vector<std::string> warnings = r.MessagesAt(lvWarning);
    // An empty Warning means no warning at all; on Windows this covers every accepted root.
    if (c.Warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.Line;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << c.Line;
      EXPECT_NE(warnings[0].find(c.Warning), std::string::npos) << warnings[0];
    }
#ifdef _WIN32
    EXPECT_EQ(ReadRegistryString(TRegistryRoot::CurrentUser, key, name), c.Written) << c.Line;
#else
    EXPECT_EQ(ReadRegistryString(TRegistryRoot::CurrentUser, key, name), std::nullopt);
#endif
  }
}

}  // namespace
}  // namespace kelofs
