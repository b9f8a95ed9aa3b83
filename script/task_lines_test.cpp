/*
 * Tests that task lines and the engine-facing calls (AddTasks, MountFileSystem, MountBig,
 * CreateBig) build the expected task records and messages. Each case feeds lines through a
 * recording parser, flattens every task with Show into one "|"-joined string, and compares those
 * strings and the "level:text" messages. The TaskLines fixture makes a scratch directory of source
 * files and replaces placeholders in lines and expectations alike, so no case depends on where
 * that directory lies. Further tests check the duplicate lookup IsTaskDefined over large, cleared
 * and replaced lists, and SplitTaskWord's reading of archive numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/find_files.h"
#include "platform/paths.h"
#include "script/scnparser.h"
#include "tests/unit/script_test_support.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

namespace fs = std::filesystem;
using test::TRecordingParser;

// The platform's path delimiter as a string, appended wherever an expected path ends in a
// directory.
const std::string kSep(1, kPathDelimiter);

// Kind|Name|FileName|Directory|Compress|FshHashing|FshHash|BigNumber|BigId
std::string Show(const TTask& t) {
  // FshHashing prints as its enum position: add and replace tasks made without a fshhashing line
  // show 2 (RetrieveAndRandom), RandomOnly shows 3, extract and delete tasks 0 (Off); Compress
  // prints as 0 or 1, and "|stream" is added only when a stream is attached.
  return std::to_string(t.Kind) + "|" + t.Name + "|" + t.FileName + "|" + t.Directory + "|" +
         std::to_string(t.Compress) + "|" + std::to_string(static_cast<int>(t.FshHashing)) + "|" +
         t.FshHash + "|" + std::to_string(t.BigNumber) + "|" + t.BigId +
         (t.Stream ? "|stream" : "");
}

// A scratch directory with source files: in/ holds a.fsh, b.fsh, c.txt,
// data[slash]a.fsh, .hidden.fsh and a directory sub.fsh that patterns must
// not list. In lines and expectations "<in>" stands for the in/ directory
// as tasks record it (with the separator at the end), "<indir>" for it
// without the separator, "<out>" for a missing out/ directory.
class TaskLines : public ::testing::Test {
 protected:
  void SetUp() override {
    // sub.fsh is a directory whose name fits *.fsh, so it shows whether patterns list directories;
    // game/ is the folder that mountfs mounts.
    fs::create_directories(dir_.Path() / "in" / "sub.fsh");
    fs::create_directories(dir_.Path() / "game");
    // Each source file holds one byte; only the names matter to the tasks.
    for (const char* name : {"a.fsh", "b.fsh", "c.txt", "data[slash]a.fsh", ".hidden.fsh"})
      test::WriteFileBytes(dir_.File(std::string("in/") + name), test::Bytes{'x'});
  }

  std::string Subst(std::string text) const {
    // base ends in the separator, so "<in>" expands to the in/ directory with a trailing separator
    // and "<indir>" without one.
    const std::string base = dir_.Path().string() + kSep;
    const std::pair<std::string, std::string> tokens[] = {{"<indir>", base + "in"},
                                                          {"<in>", base + "in" + kSep},
                                                          {"<out>", base + "out" + kSep},
                                                          {"<game>", base + "game"}};
    for (const auto& [token, value] : tokens)
      for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at))
        text.replace(at, token.size(), value), at += value.size();
    return text;
  }
  std::vector<std::string> SubstAll(std::vector<std::string> texts) const {
    for (std::string& text : texts)
      text = Subst(text);
    return texts;
  }

  // Tasks as the engine gets them. Windows lists a directory in its file
  // system's order, which need not be the NTFS order that POSIX gives: there
  // the tasks of one wildcard line are put in that order before comparing.
  static std::vector<std::string> Shown(const TTaskArray& tasks, bool sortForWindows) {
    // Sorting works on a copy, so the parser's own task array keeps its order.
    std::vector<TTask> copy = tasks;
#ifdef _WIN32
    // stable_sort keeps tasks with equal file names in their listing order; elsewhere the listing
    // order is compared as it comes.
    if (sortForWindows)
      std::stable_sort(copy.begin(), copy.end(), [](const TTask& a, const TTask& b) {
        return FileNameOrderLess(a.FileName, b.FileName);
      });
#else
    (void)sortForWindows;
#endif
    std::vector<std::string> result;
    for (const TTask& t : copy)
      result.push_back(Show(t));
    return result;
  }

  test::TScratchDir dir_;
};

// "-a *|c, <in>*.fsh" lists files only, hidden ones included, and names each task after its match
// with escape words decoded, so data[slash]a.fsh is stored as data/a.fsh; a second "-a x" whose
// only match is refused as a duplicate also reports "File not found", while -r and -ar of the same
// name are other kinds and pass.
TEST_F(TaskLines, LinesMakeTasks) {
  struct Case {
    const char* Title;
    std::vector<std::string> Lines;
    // Archive numbers: "$0A" reads as 10, and a refused number still makes the task, with
    // BigNumber -1 and a warning; an extract destination that ends in a separator or names an
    // existing directory leaves FileName empty.
    std::vector<std::string> Tasks;
    // For "-a y|c, ..., nobig" the split is reported before the id is refused, while with nothing
    // mounted the refusal comes first and no split is reported; ids compare exactly, so Big1 is
    // refused, and extract tasks take no FSH hash.
    std::vector<std::string> Messages;
    bool OneWildcardLine = false;  // the tasks come from one line's listing
  } cases[] = {
      {"one file under a name with a directory",
       {"mountfs <game>", "-a data/a.fsh, <in>a.fsh"},
       {"1|data/a.fsh|a.fsh|<in>|0|2||-1|"},
       {}},
      {"wildcard target and source, compressed: files only, hidden ones included",
       {"mountfs <game>", "-a *|c, <in>*.fsh"},
       {"1|.hidden.fsh|.hidden.fsh|<in>|1|2||-1|", "1|a.fsh|a.fsh|<in>|1|2||-1|",
        "1|b.fsh|b.fsh|<in>|1|2||-1|", "1|data/a.fsh|data[slash]a.fsh|<in>|1|2||-1|"},
       {"2:*|c SPLIT: *-c"},
       true},
      {"another flag stays in the name",
       {"mountfs <game>", "-r x|z, <in>a.fsh"},
       {"0|x|z|a.fsh|<in>|0|2||-1|"},
       {"2:x|z SPLIT: x-z"}},
      {"the flag is trimmed",
       {"mountfs <game>", "-ar x | c , <in>a.fsh"},
       {"2|x|a.fsh|<in>|1|2||-1|"},
       {"2:x | c SPLIT: x-c"}},
      {"the flag is compared exactly",
       {"mountfs <game>", "-a x|C, <in>a.fsh"},
       {"1|x|C|a.fsh|<in>|0|2||-1|"},
       {"2:x|C SPLIT: x-C"}},
      {"a directory as source matches nothing; with * it matches every file",
       {"mountfs <game>", "-a x, <indir>", "-ar *, <indir>/*"},
       {"2|.hidden.fsh|.hidden.fsh|<in>|0|2||-1|", "2|a.fsh|a.fsh|<in>|0|2||-1|",
        "2|b.fsh|b.fsh|<in>|0|2||-1|", "2|c.txt|c.txt|<in>|0|2||-1|",
        "2|data/a.fsh|data[slash]a.fsh|<in>|0|2||-1|"},
       {"4:File not found: <in>"},
       true},
      {"a missing source, and none at all",
       {"mountfs <game>", "-a x, <in>none.fsh", "-a x", "-a x, <in>none*"},
       {},
       {"4:File not found: <in>none.fsh", "4:File not found: ", "4:File not found: <in>none*"}},
      {"a duplicate of the same kind is refused, another kind is not",
       {"mountfs <game>", "-a x, <in>a.fsh", "-a x, <in>b.fsh", "-r x, <in>b.fsh",
        "-ar x, <in>b.fsh"},
       {"1|x|a.fsh|<in>|0|2||-1|", "0|x|b.fsh|<in>|0|2||-1|", "2|x|b.fsh|<in>|0|2||-1|"},
       {"4:Operation for x was already defined", "4:File not found: <in>b.fsh"}},
      {"escape words are decoded, and the decoded name is the duplicate",
       {"mountfs <game>", "-r data[slash]a.fsh, <in>a.fsh", "-r data/a.fsh, <in>b.fsh",
        "-r data[slash]a.fsh, <in>b.fsh", "-r d[colon]x[backslash]y[slash]z, <in>a.fsh"},
       {"0|data/a.fsh|a.fsh|<in>|0|2||-1|", "0|d:x\\y/z|a.fsh|<in>|0|2||-1|"},
       {"4:Operation for data/a.fsh was already defined", "4:File not found: <in>b.fsh",
        "4:Operation for data[slash]a.fsh was already defined", "4:File not found: <in>b.fsh"}},
      {"names are compared exactly",
       {"mountfs <game>", "-a X, <in>a.fsh", "-a x, <in>a.fsh"},
       {"1|X|a.fsh|<in>|0|2||-1|", "1|x|a.fsh|<in>|0|2||-1|"},
       {}},
      {"archive numbers, valid and not",
       {"mountfs <game>", "-a|07 x, <in>a.fsh", "-a|$0A y, <in>a.fsh", "-a|100 z, <in>a.fsh",
        "-a|x w, <in>a.fsh", "-a|-1 v, <in>a.fsh", "-e|99 n, <out>", "-del|0 n"},
       {"1|x|a.fsh|<in>|0|2||7|", "1|y|a.fsh|<in>|0|2||10|", "1|z|a.fsh|<in>|0|2||-1|",
        "1|w|a.fsh|<in>|0|2||-1|", "1|v|a.fsh|<in>|0|2||-1|", "3|n||<out>|0|0||99|",
        "4|n|||0|0||0|"},
       {"4:Invalid big number: zdata_100.big", "4:Invalid big number: zdata_x.big",
        "4:Invalid big number: zdata_-1.big"}},
      {"ids of mounted archives; unknown ids warn",
       {"mountbig <in>c.txt, big1", "-a x, <in>a.fsh, big1", "-a y|c, <in>a.fsh, nobig",
        "-e y, <out>, nobig", "-del y, nobig", "-e y, <out>, big1", "-del z, big1",
        "-a x, <in>a.fsh, Big1"},
       {"1|x|a.fsh|<in>|0|2||-1|big1", "3|y||<out>|0|0||-1|big1", "4|z|||0|0||-1|big1"},
       {"2:y|c SPLIT: y-c", "4:Invalid ID: nobig", "4:Invalid ID: nobig", "4:Invalid ID: nobig",
        "4:Invalid ID: Big1"}},
      {"nothing mounted: checked before the flag is split",
       {"-a x|c, <in>a.fsh", "-r x, <in>a.fsh", "-ar x, <in>a.fsh", "-e x, <out>",
        "-del data/a.fsh"},
       {},
       {"4:No file or FS mounted for this operation", "4:No file or FS mounted for this operation",
        "4:No file or FS mounted for this operation", "4:No file or FS mounted for this operation",
        "4:No file or FS mounted for this operation"}},
      {"extract: the name as written, the destination split",
       {"mountfs <game>", "fshhash 0123456789abcdefgh", "-e data/a.fsh, <out>b.fsh",
        "-e data/*.fsh, <indir>", "-e data[slash]a.fsh, <in>", "-e data/a.fsh, <out>b.fsh"},
       {"3|data/a.fsh|b.fsh|<out>|0|0||-1|", "3|data/*.fsh||<in>|0|0||-1|",
        "3|data[slash]a.fsh||<in>|0|0||-1|", "3|data/a.fsh|b.fsh|<out>|0|0||-1|"},
       {}},
      {"delete: the name as written, no duplicate test",
       {"mountfs <game>", "-del data/*.fsh", "-del data/*.fsh", "-del a[slash]b"},
       {"4|data/*.fsh|||0|0||-1|", "4|data/*.fsh|||0|0||-1|", "4|a[slash]b|||0|0||-1|"},
       {}},
      {"FSH settings as they were when the line ran, hash cut to 15 characters",
       {"mountfs <game>", "fshhashing random_only", "fshhash 0123456789abcdefXYZ",
        "-a x, <in>a.fsh", "fshhashing off", "fshhash short", "-r x, <in>a.fsh"},
       {"1|x|a.fsh|<in>|0|3|0123456789abcde|-1|", "0|x|a.fsh|<in>|0|0|short|-1|"},
       {}},
      {"placeholders in the argument are expanded, undefined ones stay",
       {"mountfs <game>", "set $src$, <in>", "-a $name$/x, $src$a.fsh"},
       {"1|$name$/x|a.fsh|<in>|0|2||-1|"},
       {}},
      {"switches are compared exactly",
       {"mountfs <game>", "-A x, <in>a.fsh", "-Del x", "-R x, <in>a.fsh", "-ee x, <out>",
        "-a\tx, <in>a.fsh"},
       {},
       {"4:Unknown command '-A'", "4:Unknown command '-Del'", "4:Unknown command '-R'",
        "4:Unknown command '-ee'", "4:Unknown command '-a\tx,'"}},
  };
  // Each case starts from a fresh parser, so mounts, variables and tasks of one case never reach
  // the next.
  for (const Case& c : cases) {
    TRecordingParser r;
    for (const std::string& line : SubstAll(c.Lines))
      r.Parser.InterpretLine(line);
    // Shown sorts only for cases flagged OneWildcardLine, and only on Windows.
    EXPECT_EQ(Shown(r.Parser.Tasks.Items(), c.OneWildcardLine), SubstAll(c.Tasks)) << c.Title;
    EXPECT_EQ(r.Messages(), SubstAll(c.Messages)) << c.Title;
    // Every event of every case must name the parser as sender.
    for (const test::TRecordedEvent& e : r.Events)
      EXPECT_EQ(e.Sender, &r.Parser);
  }
}

TEST_F(TaskLines, FixedTargetWithAWildcardSourceTakesTheFirstMatch) {
  TRecordingParser r;
  // "?.fsh" matches a.fsh and b.fsh but not c.txt or .hidden.fsh; the first match becomes task x,
  // the second is refused as a duplicate of x, and no "File not found" is reported.
  for (const std::string& line : SubstAll({"mountfs <game>", "-a x|c, <in>?.fsh"}))
    r.Parser.InterpretLine(line);
  ASSERT_EQ(r.Parser.Tasks.size(), 1u);
  const TTask& task = r.Parser.Tasks[0];
  EXPECT_EQ(task.Name, "x");
  EXPECT_EQ(task.Compress, 1);
#ifdef _WIN32
  EXPECT_TRUE(task.FileName == "a.fsh" || task.FileName == "b.fsh") << task.FileName;
#else
  EXPECT_EQ(task.FileName, "a.fsh");
#endif
  EXPECT_EQ(r.Messages(), (std::vector<std::string>{"2:x|c SPLIT: x-c",
                                                    "4:Operation for x was already defined"}));
}

TEST_F(TaskLines, ExistingDirectoryDestinationLeavesTheNameToTheArchive) {
  TRecordingParser r;
  // "<indir>" names an existing directory without a separator: FileName stays empty and Directory
  // is "<in>"; "<indir>/a.fsh" gives a.fsh in the same directory.
  for (const std::string& line :
       SubstAll({"mountfs <game>", "-e data/a.fsh, <indir>", "-e data/a.fsh, <indir>/a.fsh"}))
    r.Parser.InterpretLine(line);
  ASSERT_EQ(r.Parser.Tasks.size(), 2u);
  EXPECT_EQ(r.Parser.Tasks[0].FileName, "");
  EXPECT_EQ(r.Parser.Tasks[0].Directory, Subst("<in>"));
  EXPECT_EQ(r.Parser.Tasks[1].FileName, "a.fsh");
  EXPECT_EQ(r.Parser.Tasks[1].Directory, Subst("<in>"));
}

// The engine-facing calls take their arguments as given: commas, "$", a
// defined variable's name and the "|c" of task lines are part of the names.
TEST_F(TaskLines, EngineFacingCallsTakeArgumentsAsGiven) {
  // The directory name holds a comma, a "$v$" that is defined below and an escape word, none of
  // which these calls may change.
  const std::string odd = dir_.File("odd, $v$ [slash] x");
  fs::create_directories(odd);
  test::WriteFileBytes(odd + kSep + "f, 1.txt", test::Bytes{'y'});
  test::WriteFileBytes(odd + kSep + "g.txt", test::Bytes{'z'});
  test::WriteFileBytes(odd + kSep + "x, $v$.big", test::Bytes{'b'});
  TRecordingParser r;
  // $v$ is defined so that any expansion would show up in the names.
  r.Parser.SetVariable("$v$", "expanded", kVariableOrdinary);
  r.Parser.MountFileSystem(odd);
  r.Parser.MountBig(odd + kSep + "x, $v$.big", "id, $v$");
  r.Parser.CreateBig(odd + kSep + "new, $v$.big", "");
  // "f*" matches only "f, 1.txt", which keeps its own name, compression and archive 3; below, "n,
  // $v$|c" stays the name with no compression, and the missing "out, $v$" becomes the extract's
  // file name.
  r.Parser.AddTasks({tkAdd, "*", odd + kSep + "f*", true, 3, ""});
  r.Parser.AddTasks({tkReplace, "n, $v$|c", odd + kSep + "g.txt", false, -1, "id, $v$"});
  r.Parser.AddTasks({tkExtract, "e, $v$", odd + kSep + "out, $v$", false, -1, ""});
  r.Parser.AddTasks({tkDelete, "d, $v$", "", false, 7, "id, $v$"});
  // No message at all: every id given matches the mounted "id, $v$" exactly.
  EXPECT_EQ(r.Messages(), std::vector<std::string>{});
  EXPECT_EQ(r.Parser.RootDir, odd + kSep);
  // MountBig of an existing file records IsNew false; CreateBig of a file not yet there records
  // IsNew true.
  ASSERT_EQ(r.Parser.BigMounts.size(), 2u);
  EXPECT_EQ(r.Parser.BigMounts[0].FileName, odd + kSep + "x, $v$.big");
  EXPECT_EQ(r.Parser.BigMounts[0].Id, "id, $v$");
  EXPECT_FALSE(r.Parser.BigMounts[0].IsNew);
  EXPECT_EQ(r.Parser.BigMounts[1].FileName, odd + kSep + "new, $v$.big");
  EXPECT_TRUE(r.Parser.BigMounts[1].IsNew);
  const std::string d = odd + kSep;
  EXPECT_EQ(
      Shown(r.Parser.Tasks.Items(), false),
      (std::vector<std::string>{
          "1|f, 1.txt|f, 1.txt|" + d + "|1|2||3|", "0|n, $v$|c|g.txt|" + d + "|0|2||-1|id, $v$",
          "3|e, $v$|out, $v$|" + d + "|0|0||-1|", "4|d, $v$|||0|0||7|id, $v$"}));

  // Refusals report as the commands do.
  TRecordingParser n;
  // Without a mount AddTasks refuses; MountBig of a missing file fails, so "m" stays unknown and
  // the delete is refused as an invalid id; the failed folder mount is reported with a trailing
  // separator.
  n.Parser.AddTasks({tkAdd, "*", odd + kSep + "f*", false, -1, ""});
  n.Parser.MountBig(odd + kSep + "missing.big", "m");
  n.Parser.AddTasks({tkDelete, "x", "", false, -1, "m"});
  n.Parser.MountFileSystem(odd + kSep + "none");
  EXPECT_EQ(n.Messages(),
            (std::vector<std::string>{
                "4:No file or FS mounted for this operation",
                "4:" + odd + kSep + "missing.big not found", "4:Invalid ID: m",
                "4:Mounting failed: folder " + odd + kSep + "none" + kSep + " not found"}));
  EXPECT_TRUE(n.Parser.Tasks.empty());
}

// Only replace, add and add-or-replace tasks are found; extract and delete tasks in the list are
// never reported, kind and name must both match, names case-sensitively, and tkSetAside or 200
// give false.
TEST(TaskList, IsTaskDefinedByKindAndExactName) {
  scnparser parser;
  const TTaskKind kinds[] = {tkReplace, tkAdd, tkAddOrReplace, tkExtract, tkDelete};
  for (TTaskKind kind : kinds) {
    TTask task;
    task.Kind = kind;
    task.Name = "name" + std::to_string(kind);
    parser.AddTask(task);
  }
  for (TTaskKind kind : kinds) {
    for (TTaskKind other : kinds) {
      // E.g. task "name3" has the extract kind, so it is false even when asked with tkExtract.
      const bool expected = kind == other && kind <= tkAddOrReplace;
      EXPECT_EQ(parser.IsTaskDefined("name" + std::to_string(kind), other), expected)
          << int(kind) << " " << int(other);
    }
    EXPECT_FALSE(parser.IsTaskDefined("Name" + std::to_string(kind), kind));
  }
  EXPECT_FALSE(parser.IsTaskDefined("name0", tkSetAside));
  EXPECT_FALSE(parser.IsTaskDefined("name0", 200));
  EXPECT_EQ(parser.Tasks.size(), 5u);
}

TEST(TaskList, ManyTasksAndChangesMadeToTheList) {
  scnparser parser;
  constexpr int kCount = 20000;
  // Kinds cycle 0, 1, 2 and every name is new, so none is defined before it is added.
  for (int i = 0; i < kCount; ++i) {
    TTask task;
    task.Kind = static_cast<TTaskKind>(i % 3);
    task.Name = "file" + std::to_string(i);
    ASSERT_FALSE(parser.IsTaskDefined(task.Name, task.Kind));
    parser.AddTask(task);
  }
  // Every 97th task is sampled: file97 has kind 1, so it is found as kind 1 and not as kind 2.
  for (int i = 0; i < kCount; i += 97) {
    const std::string name = "file" + std::to_string(i);
    EXPECT_TRUE(parser.IsTaskDefined(name, static_cast<TTaskKind>(i % 3))) << name;
    EXPECT_FALSE(parser.IsTaskDefined(name, static_cast<TTaskKind>((i + 1) % 3))) << name;
  }
  // Added to the list itself: seen as well.
  TTask direct;
  direct.Kind = tkAdd;
  direct.Name = "direct";
  // A task added straight to the list, not through AddTask, is found too.
  parser.Tasks.Add(direct);
  EXPECT_TRUE(parser.IsTaskDefined("direct", tkAdd));
  // Emptied and refilled: only what is there now counts.
  parser.Tasks.Clear();
  // After Clear no earlier task is found; each later lookup sees only the list as it stands.
  EXPECT_TRUE(parser.Tasks.empty());
  EXPECT_FALSE(parser.IsTaskDefined("direct", tkAdd));
  EXPECT_FALSE(parser.IsTaskDefined("file1", tkAdd));
  direct.Name = "other";
  parser.Tasks.Add(direct);
  EXPECT_TRUE(parser.IsTaskDefined("other", tkAdd));
  EXPECT_FALSE(parser.IsTaskDefined("direct", tkAdd));
  // Replaced by a longer list between two questions.
  TTaskArray replacement(3, direct);
  replacement[0].Name = "first";
  replacement[2].Name = "third";
  // Assigning a whole array replaces what the lookup sees; the middle element is the copied
  // "other".
  parser.Tasks = replacement;
  EXPECT_EQ(parser.Tasks.size(), 3u);
  EXPECT_TRUE(parser.IsTaskDefined("first", tkAdd));
  EXPECT_TRUE(parser.IsTaskDefined("third", tkAdd));
  EXPECT_TRUE(parser.IsTaskDefined("other", tkAdd));  // the middle one
  EXPECT_FALSE(parser.IsTaskDefined("file1", tkAdd));
}

// Whatever these lines make or refuse, every task must stay in range: kind up to tkDelete, hash at
// most kMaxTaskFshHash long, archive -1 or 0..99, and no stream; the number in "-ar|99999999999"
// lies outside int32.
TEST_F(TaskLines, HostileArgumentsMakeNoTaskOutOfBounds) {
  const std::string lines[] = {
      "-a |c, <in>a.fsh",
      "-a \"x, <in>a.fsh",
      "-a ', ',', <in>a.fsh",
      "-a ||||, <in>a.fsh",
      "-e ,,,,,,",
      "-del ,,,,",
      "-a x, ../../../../..",
      "-r x, <in>\x01\x02",
      "-a x, <in>*, , , , , y",
      "-ar|99999999999 x, <in>a.fsh",
  };
  TRecordingParser r;
  r.Parser.InterpretLine(Subst("mountfs <game>"));
  for (const std::string& line : lines)
    r.Parser.InterpretLine(Subst(line));
  for (const TTask& task : r.Parser.Tasks) {
    EXPECT_LE(task.Kind, tkDelete);
    EXPECT_LE(task.FshHash.size(), kMaxTaskFshHash);
    EXPECT_TRUE(task.BigNumber == -1 || (task.BigNumber >= 0 && task.BigNumber <= 99));
    EXPECT_EQ(task.Stream, nullptr);
  }
}

// The one reading of a task word's archive number, for script lines and for
// the batch modes' words (-ar:05 read as -ar|05).
TEST(TaskWord, SplitsTheWordFromItsArchiveNumber) {
  struct TCase {
    std::string Text, Word;
    int32_t BigNumber;
    std::string Warning;
  } const cases[] = {
      {"-ar|05", "-ar", 5, ""},
      {"-a|0", "-a", 0, ""},
      {"-r | 99 ", "-r", 99, ""},
      {"-a", "-a", -1, ""},
      {" -a ", " -a ", -1, ""},  // no "|": the word as it is
      {"-a|100", "-a", -1, "Invalid big number: zdata_100.big"},
      {"-a|-1", "-a", -1, "Invalid big number: zdata_-1.big"},
      {"-a|", "-a", -1, "Invalid big number: zdata_.big"},
      {"-ar|05|x", "-ar", -1, "Invalid big number: zdata_05|x.big"},
      {"-r|1 2", "-r", -1, "Invalid big number: zdata_1 2.big"},
  };
  // "-ar|05|x" parses "05|x" after the first bar, which is no number, so the warning quotes it
  // whole; "-r|1 2" keeps its inner blank and is refused the same way.
  for (const TCase& c : cases) {
    const TTaskWord word = SplitTaskWord(c.Text);
    EXPECT_EQ(word.Word, c.Word) << c.Text;
    EXPECT_EQ(word.BigNumber, c.BigNumber) << c.Text;
    EXPECT_EQ(word.Warning, c.Warning) << c.Text;
  }
}

}  // namespace
}  // namespace kelofs
