/*
 * Tests RunProgram from end to end. Each test builds a fresh TRun through the DriverRun fixture,
 * which captures the output and error lines in vectors. Unless told otherwise, the fixture uses an
 * engine pass that only records the plan it is handed and returns a set list. A test checks its
 * result through the TRunResult, the recorded plans, the files left in the scratch directory, and
 * the log kelofs0.log read from the command-line summary on. Tests that pass withEngine=false let
 * the program's own pass run against small FAT and archive files built with the test helpers.
 * DriverProgress also points KFSPBAR_RECORD at a file and reads the progress calls recorded there,
 * one per line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/batch_modes.h"
#include "driver/engine_pass.h"
#include "driver/run_flow.h"
#include "driver/run_log.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/library.h"
#include "script/paths.h"
#include "tests/unit/kfs_test_support.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using Lines = std::vector<std::string>;
using S = TEngineStep;

// Cuts the bytes at every occurrence of end. For example "a\r\nb\r\n" and "a\r\nb" both give {"a",
// "b"}. An empty line in the middle stays as "", and empty input gives no lines.
Lines SplitLines(const test::Bytes& bytes, const std::string& end) {
  const std::string text(bytes.begin(), bytes.end());
  Lines lines;
  size_t start = 0;
  // Each search restarts just past the separator last found, so a separator of two characters is
  // consumed whole.
  for (size_t at = text.find(end); at != std::string::npos; at = text.find(end, start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  // When the text ends with the separator, start equals text.size() and no empty last line is
  // added.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Each test runs the program in a fresh working directory, each run with a
// run object of its own, with an engine pass that records the plans it is
// given.
class DriverRun : public ::testing::Test {
 protected:
  // Runs write their log and files relative to the working directory, so the scratch directory
  // becomes the working directory before any run.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    SetRecordPath("");
  }
  // The run is freed first, while the scratch directory is still current, which releases any log
  // file it still holds; the environment and the previous directory are restored after.
  void TearDown() override {
    run_.reset();
    SetRecordPath("");
    std::filesystem::current_path(previous_);
  }

  // SetUp and TearDown both set it empty, so a run records progress calls only when a test sets a
  // path itself.
  static void SetRecordPath(const std::string& path) {
    test::SetEnvironment("KFSPBAR_RECORD", path);
  }

  // Replaces the previous TRun, freeing it, and sets argument 0 to "kelofs" as the program path.
  // output_ and errors_ keep growing over the runs of one test, so tests with several runs clear
  // them or check them after the first run.
  TRunResult Run(const Lines& arguments, bool withEngine = true) {
    run_ = std::make_unique<TRun>();
    run_->Arguments = {"kelofs"};
    run_->Arguments.insert(run_->Arguments.end(), arguments.begin(), arguments.end());
    run_->Output = [this](const std::string& line) { output_.push_back(line); };
    run_->ErrorOutput = [this](const std::string& line) { errors_.push_back(line); };
    // With withEngine false, EnginePass stays empty and the run uses KfsEnginePass, the real
    // engine.
    if (withEngine)
      run_->EnginePass = [this](TRun& run, const TEnginePassPlan& plan) {
        plans_.push_back(plan);
        parserRootDirs_.push_back(run.Parser->RootDir);
        return fileList_;
      };
    return RunProgram(*run_);
  }

  // Closes the last run's log, which a run that ends at once leaves open.
  void CloseLog() {
    // Close only resets the stream and the name, so this also works on a log that the statistics
    // block has already closed.
    if (run_) run_->Log.Close();
  }

  // The log's lines from the command-line summary on; closes the log first.
  Lines LogAfterConfiguration() {
    CloseLog();
    // The run log ends its lines with "\r\n".
    const Lines all = SplitLines(test::ReadFileBytes(dir_.File("kelofs0.log")), "\r\n");
    // The summary starts with a note written as "     (" + text + ")". The first note whose
    // seventh character is a digit and that holds ": " is taken as its start, as in "     (1:
    // [s.txt])". The configuration's lines before it are dropped.
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].rfind("     (", 0) == 0 && all[i].find(": ") != std::string::npos &&
          all[i].size() > 6 && all[i][6] >= '0' && all[i][6] <= '9')
        return Lines(all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
    // No such line, as after -info: no lines.
    return {};
  }

  // Matches the exact title line that TRunLog::WriteStatistics writes, trailing space included.
  static bool HasStatistics(const Lines& lines) {
    for (const std::string& line : lines)
      if (line == "Statisics ") return true;
    return false;
  }

  // Paths the run reports are normalised, with true for a directory and false for a file, so the
  // expectations compare equal to the run's text.
  std::string Dir(const std::string& name = "") const {
    return NormalizePath(name.empty() ? dir_.Path().string() : dir_.File(name), true);
  }
  std::string File(const std::string& name) const { return NormalizePath(dir_.File(name), false); }

  // A directory holding only a four-byte fifa.fat. This is enough for the modes to hand a plan to
  // the recording pass, while the real engine rejects it as no valid FAT.
  void MakeFileSystem(const std::string& name) {
    ForceDirectories(dir_.File(name));
    test::WriteFileBytes(dir_.File(name + "/fifa.fat"), test::FromHex("42 46 41 54"));
  }

  test::TScratchDir dir_;
  std::filesystem::path previous_;
  std::unique_ptr<TRun> run_;
  // One entry per engine pass. Tests that run several times clear them between runs.
  std::vector<TEnginePassPlan> plans_;
  Lines errors_;
  Lines parserRootDirs_;
  // What the recording pass returns as the engine's list lines; -l and -ld print them or write
  // them to a file.
  Lines fileList_;
  Lines output_;
};

// Even without arguments the log is opened and the parser initialised. The run stops before any
// statistics, and ShowUsage tells the caller to print the usage.
TEST_F(DriverRun, WithoutArgumentsTheRunFailsWithUsageAndNoStatistics) {
  const TRunResult result = Run({});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_TRUE(result.ShowUsage);
  EXPECT_FALSE(result.AtOnce);
  CloseLog();
  const Lines log = SplitLines(test::ReadFileBytes(dir_.File("kelofs0.log")), "\r\n");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Initalizing parser");
  EXPECT_FALSE(HasStatistics(log));
  EXPECT_NE(UsageText().find("Exit codes"), std::string::npos);
}

// Only the first argument counts and only the exact words match. A different letter case, a
// single-dash long form, extra letters or a match in a later position all give nullopt, while
// arguments after a match are ignored.
TEST(HelpOrVersion, TheFirstArgumentAsksForUsageOrVersion) {
  struct Case {
    Lines Arguments;
    std::optional<std::string> Answer;
  };
  const Case cases[] = {
      {{"--help"}, UsageText()},
      {{"-h"}, UsageText()},
      {{"-h", "more", "-showprogress"}, UsageText()},
      {{"--version"}, VersionText()},
      {{"-v"}, VersionText()},
      {{"-v", "script.txt"}, VersionText()},
      {{}, std::nullopt},
      {{"script.txt", "--help"}, std::nullopt},
      {{"-fix", "-v"}, std::nullopt},
      {{"--HELP"}, std::nullopt},
      {{"-H"}, std::nullopt},
      {{"-V"}, std::nullopt},
      {{"-help"}, std::nullopt},
      {{"-version"}, std::nullopt},
      {{"--versions"}, std::nullopt},
      {{"-hv"}, std::nullopt},
  };
  // Argument 0 is the program path, as on a real command line, so the words under test sit at
  // index 1.
  for (const Case& c : cases) {
    Lines arguments = {"kelofs"};
    arguments.insert(arguments.end(), c.Arguments.begin(), c.Arguments.end());
    SCOPED_TRACE(testing::PrintToString(arguments));
    EXPECT_EQ(HelpOrVersion(arguments), c.Answer);
  }
  EXPECT_EQ(VersionText(), "kelofs " + ProgramVersion() + "\n");
  EXPECT_EQ(UsageText().rfind("Usage: kelofs", 0), 0u);
  EXPECT_NE(UsageText().find("--version"), std::string::npos);
}

// Each word runs as an ordinary command line. The summary then lists it as the only argument,
// which shows that it reached the run instead of being answered as help or version.
TEST_F(DriverRun, OnlyTheExactHelpAndVersionWordsAreTakenAsSuch) {
  // Anything else in their place is a script name or a mode word as before.
  for (const std::string word : {"--HELP", "-H", "-V", "-help", "-version", "--versions", "-hv"}) {
    SCOPED_TRACE(word);
    Run({word});
    const Lines log = LogAfterConfiguration();
    ASSERT_GE(log.size(), 1u);
    EXPECT_EQ(log[0], "     (1: [" + word + "])");
  }
}

TEST(ProgramVersion, AgreesWithTheBuiltInVersionConstants) {
  scnparser parser;
  parser.LoadConfiguration();
  // The configuration's three version variables, joined with dots, must give the same text as
  // ProgramVersion.
  const std::string configured = parser.ExpandVariables("$kelofs_ver_major$") + "." +
                                 parser.ExpandVariables("$kelofs_ver_minor$") + "." +
                                 parser.ExpandVariables("$kelofs_ver_build$");
  EXPECT_EQ(ProgramVersion(), configured);
}

TEST_F(DriverRun, InfoEndsWithExitCodeZeroAndNoSummary) {
  const TRunResult result = Run({"-info", "-fix"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_FALSE(result.ShowUsage || result.AtOnce);
  // A log with no summary note makes LogAfterConfiguration return no lines.
  EXPECT_TRUE(LogAfterConfiguration().empty());
  EXPECT_EQ(run_->FatFileName, "fifa.fat");  // the default game's
}

// The switch is reported together with the nearest known one. No log file is created and no engine
// pass runs.
TEST_F(DriverRun, AnUnknownSwitchEndsTheRunBeforeTheLogIsOpened) {
  MakeFileSystem("game");
  const TRunResult result = Run({"-fix", "game", "-gametyp=fifa10"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_FALSE(result.AtOnce || result.ShowUsage);
  EXPECT_EQ(errors_,
            Lines{"kelofs: error: unknown option -gametyp=fifa10 (did you mean -gametype=?)"});
  EXPECT_TRUE(plans_.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_.File("kelofs0.log")));
}

// A script that only sets a variable gives no task. The run still writes its summary, the Loading
// line and the statistics, but never calls the engine pass.
TEST_F(DriverRun, AScriptWithoutTasksNeverStartsTheEngine) {
  test::WriteFileBytes(dir_.File("s.txt"),
                       test::FromHex("73 65 74 20 24 41 24 2C 20 31"));  // set $A$, 1
  const TRunResult result = Run({"s.txt"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(plans_.empty());
  const Lines log = LogAfterConfiguration();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "     (1: [s.txt])");
  EXPECT_EQ(log[1], "Loading " + File("s.txt"));
  EXPECT_TRUE(HasStatistics(log));
}

TEST_F(DriverRun, ErrorVariableEndsTheRunAtOnce) {
  const std::string line = "set $ERROR$, 1";
  test::WriteFileBytes(dir_.File("s.txt"), test::Bytes(line.begin(), line.end()));
  const TRunResult result = Run({"s.txt"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_TRUE(result.AtOnce);
  // LogAfterConfiguration first closes the log that the stopped run left open.
  EXPECT_FALSE(HasStatistics(LogAfterConfiguration()));
}

// The missing archive gives one FATAL line, yet the run ends normally and writes statistics. In
// that block log[2] is the empty line, log[3] the title, log[4] WARNINGS and log[5] the count of
// 1, so exit code 1 comes from the counted fatal error while AtOnce stays false.
TEST_F(DriverRun, ANormalEndWithACountedFatalErrorFails) {
  const TRunResult result = Run({"-makeover", "none.big"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_FALSE(result.AtOnce);
  const Lines log = LogAfterConfiguration();
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[1], "     FATAL File not found: " + File("none.big"));
  EXPECT_EQ(log[5], "FATAL ERRORS: 1");
}

// ScriptEnginePlan copies the parser's RootDir and lists all seven steps. Clearing WriteBhFiles
// drops only the last one, WriteHeaderFiles.
TEST_F(DriverRun, ScriptPlanWritesHeaderFilesOnlyWhileEnabled) {
  scnparser parser;
  parser.RootDir = "root/";
  TEnginePassPlan plan = ScriptEnginePlan(parser);
  EXPECT_EQ(plan.RootDir, "root/");
  const std::vector<TEngineStep> all = {S::CopyGame,        S::MountFileSystem, S::MountBigs,
                                        S::ProcessTasks,    S::BigWork,         S::RebuildFat,
                                        S::WriteHeaderFiles};
  EXPECT_EQ(plan.Steps, all);
  parser.WriteBhFiles = false;
  plan = ScriptEnginePlan(parser);
  EXPECT_EQ(plan.Steps, std::vector<TEngineStep>(all.begin(), all.end() - 1));
}

// Each mode hands on exactly one plan. -fix uses the game directory as its root, while -e, -del
// and -ar use the script engine's RootDir. -e and -del mount the file system before copying the
// game, and -fix and -ar copy first.
TEST_F(DriverRun, FileSystemModesHandTheirPlansToTheEngine) {
  MakeFileSystem("game");
  struct TCase {
    Lines Arguments;
    bool ParserRoot;  // the root is the script engine's RootDir, else the game
    std::vector<TEngineStep> Steps;
  } const cases[] = {
      {{"-fix", "game"},
       false,
       {S::CopyGame, S::MountFileSystem, S::RebuildFat, S::WriteHeaderFiles}},
      {{"-e", "game", "*.fsh", "out"},
       true,
       {S::MountFileSystem, S::CopyGame, S::MountBigs, S::ProcessTasks, S::BigWork}},
      {{"-del", "game", "*.fsh"},
       true,
       {S::MountFileSystem, S::CopyGame, S::MountBigs, S::ProcessTasks, S::BigWork, S::RebuildFat,
        S::WriteHeaderFiles}},
      {{"-ar:05", "game", "src", "x", "-c"},
       true,
       {S::CopyGame, S::MountFileSystem, S::MountBigs, S::ProcessTasks, S::BigWork, S::RebuildFat,
        S::WriteHeaderFiles}},
  };
  for (const TCase& c : cases) {
    plans_.clear();
    parserRootDirs_.clear();
    CloseLog();
    Run(c.Arguments);
    SCOPED_TRACE(c.Arguments[0]);
    ASSERT_EQ(plans_.size(), 1u);
    // parserRootDirs_[0] is read during the pass, so it holds whatever RootDir the mode set before
    // handing its plan on.
    EXPECT_EQ(plans_[0].RootDir, c.ParserRoot ? parserRootDirs_[0] : Dir("game"));
    EXPECT_EQ(plans_[0].Steps, c.Steps);
  }
}

// Where the named file system does not exist, each mode stops with a FATAL line before any engine
// pass. The result is exit code 1, AtOnce set, and a log of just the summary and that line.
TEST_F(DriverRun, ModesStopBeforeTheEngineWhenThereIsNothingToWorkOn) {
  for (const Lines& arguments :
       {Lines{"-fix", "nothing"}, Lines{"-depackfs", "nothing", "out"}, Lines{"-e", "nothing", "*"},
        Lines{"-del", "nothing", "*"}, Lines{"-r", "nothing", "*"}, Lines{"-l", "nothing"}}) {
    plans_.clear();
    CloseLog();
    const TRunResult result = Run(arguments);
    SCOPED_TRACE(arguments[0]);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(result.AtOnce);
    EXPECT_TRUE(plans_.empty());
    const Lines log = LogAfterConfiguration();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("     FATAL ", 0), 0u) << log[1];
  }
}

// The missing nested output directory is created after a WARNING line, and the plan mounts the
// game and unpacks into it with Decompress off.
TEST_F(DriverRun, DepackFsCreatesTheOutputDirectoryAndUnpacksStoredData) {
  MakeFileSystem("game");
  const TRunResult result = Run({"-depackfs", "game", "out/deep"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(DirectoryExists(dir_.File("out/deep")));
  ASSERT_EQ(plans_.size(), 1u);
  EXPECT_EQ(plans_[0].RootDir, Dir("game"));
  EXPECT_EQ(plans_[0].Steps, (std::vector<TEngineStep>{S::MountFileSystem, S::UnpackFileSystem}));
  EXPECT_EQ(plans_[0].UnpackDirectory, Dir("out/deep"));
  EXPECT_FALSE(plans_[0].Decompress);
  const Lines log = LogAfterConfiguration();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1],
            "     WARNING Directory " + Dir("out/deep") + " does not exist. Trying to create");
}

// For both modes the engine's list lines reach standard output unchanged, and AllFiles is set only
// for -l. The log line after the summary is empty.
TEST_F(DriverRun, ListOfAFileSystemComesFromTheEngine) {
  MakeFileSystem("game");
  fileList_ = {"header line", "a.fsh; 12"};
  for (const std::string mode : {"-l", "-ld"}) {
    plans_.clear();
    output_.clear();
    CloseLog();
    EXPECT_EQ(Run({mode, "game"}).ExitCode, 0);
    ASSERT_EQ(plans_.size(), 1u);
    EXPECT_EQ(plans_[0].Steps,
              (std::vector<TEngineStep>{S::CopyGame, S::MountFileSystem, S::FileList}));
    EXPECT_EQ(plans_[0].AllFiles, mode == "-l");
    // Without a list file the list is data on standard output.
    EXPECT_EQ(output_, fileList_);
    const Lines log = LogAfterConfiguration();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "");
  }
  output_.clear();
  plans_.clear();
  CloseLog();
  // Given a list file, the same lines are written to it instead of standard output.
  EXPECT_EQ(Run({"-l", "game", "list.txt"}).ExitCode, 0);
  EXPECT_EQ(
      test::ReadFileBytes(dir_.File("list.txt")),
      test::FromHex("68 65 61 64 65 72 20 6C 69 6E 65 0D 0A 61 2E 66 73 68 3B 20 31 32 0D 0A"));
  EXPECT_TRUE(output_.empty());
}

// The empty FAT of the default game is written before the pass. The source matches no file, so one
// task is not carried out and the exit code is 2.
TEST_F(DriverRun, CreateFsWritesAnEmptyFatBeforeTheEnginePass) {
  // The source matches no file: its task line is not carried out.
  const TRunResult result = Run({"-createfs", "new/fs", "src"});
  EXPECT_EQ(result.ExitCode, 2);
  // The empty table of the default game: 100 archive names, no entries.
  EXPECT_EQ(test::ReadFileBytes(dir_.File("new/fs/fifa.fat")).size(), 1628u);
  ASSERT_EQ(plans_.size(), 1u);
  EXPECT_EQ(plans_[0].Steps,
            (std::vector<TEngineStep>{S::CopyGame, S::MountFileSystem, S::ProcessTasks, S::BigWork,
                                      S::RebuildFat, S::WriteHeaderFiles}));
  const Lines log = LogAfterConfiguration();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "     WARNING " + Dir("new/fs") + " does not exist. Trying to create");
  EXPECT_EQ(log[2], "Creating filelist");
}

// Without a source, -createbig writes the empty 256-byte archive itself and no engine pass runs.
// With a source it hands on a plan with an empty RootDir.
TEST_F(DriverRun, CreateBigWithASourceFillsTheNewArchiveWithoutAFileSystem) {
  EXPECT_EQ(Run({"-createbig", "new.big"}).ExitCode, 0);
  EXPECT_TRUE(plans_.empty());
  // "BIGF", size 256 (little-endian), no entries, header size 16, zero fill.
  test::Bytes empty = test::FromHex("42 49 47 46 00 01 00 00 00 00 00 00 00 00 00 10");
  empty.resize(256);
  EXPECT_EQ(test::ReadFileBytes(dir_.File("new.big")), empty);

  CloseLog();
  // The source matches no file: its task line is not carried out.
  EXPECT_EQ(Run({"-createbig", "other.big", "src"}).ExitCode, 2);
  ASSERT_EQ(plans_.size(), 1u);
  EXPECT_EQ(plans_[0].RootDir, "");
  EXPECT_EQ(plans_[0].Steps, (std::vector<TEngineStep>{S::MountFileSystem, S::MountBigs,
                                                       S::ProcessTasks, S::BigWork}));
}

// The program's own pass: the engine's errors leave the run uncaught and
// the log keeps no statistics block.
TEST_F(DriverRun, AFatThatIsNoFatEndsTheRunWithTheEnginesError) {
  MakeFileSystem("game");
  try {
    // With the real engine the four-byte FAT is rejected. The error passes through RunProgram to
    // the test instead of becoming a FATAL line.
    Run({"-fix", "game"}, false);
    FAIL() << "no error";
  } catch (const TError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(Dir("game") + "fifa.fat is not a valid FAT file", 0),
              0u)
        << error.what();
  }
  EXPECT_FALSE(HasStatistics(LogAfterConfiguration()));
}

// The FAT records 3 bytes for a.txt while the archive holds 5. -fix rewrites the FAT with size 5,
// writes zdata_00.bh and leaves the archive's bytes as they were.
TEST_F(DriverRun, TheProgramsPassCarriesOutThePlanWithTheEngine) {
  ForceDirectories(dir_.File("game"));
  // One archive holding a.txt (5 bytes); the FAT records 3 bytes.
  test::WriteFileBytes(dir_.File("game/fifa.fat"),
                       test::FatBytes(test::ZdataNames(1), {{"a.txt", 0, 0, 3, 0}}));
  const test::Bytes archive = test::StandardBig({{"a.txt", test::FromHex("31 32 33 34 35")}});
  test::WriteFileBytes(dir_.File("game/zdata_00.big"), archive);

  EXPECT_EQ(Run({"-fix", "game"}, false).ExitCode, 0);
  EXPECT_EQ(test::ReadFileBytes(dir_.File("game/fifa.fat")),
            test::FatBytes(test::ZdataNames(1), {{"a.txt", 0, 0, 5, 0}}));
  EXPECT_TRUE(FileExists(dir_.File("game/zdata_00.bh")));
  EXPECT_EQ(test::ReadFileBytes(dir_.File("game/zdata_00.big")), archive);
  EXPECT_TRUE(HasStatistics(LogAfterConfiguration()));

  // FileList's lines come back to the mode: header line, then one per file.
  CloseLog();
  // The real engine's list of the same game has one header line and one line for a.txt, read back
  // by its "\r\n" ends.
  EXPECT_EQ(Run({"-l", "game", "list.txt"}, false).ExitCode, 0);
  const Lines list = SplitLines(test::ReadFileBytes(dir_.File("list.txt")), "\r\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], "BigNo ; FileName ; Size ; FAT Size ; Compr ; FAT Compr ; FSH Hash");
  EXPECT_NE(list[1].find("a.txt"), std::string::npos) << list[1];
}

// The FAT file name is the default game's, for the modes' own look-up and
// for every engine pass, and a game chosen afterwards keeps it.
TEST_F(DriverRun, TheDefaultGamesFatNameServesTheWholeRun) {
  const std::string xml =
      "<k><games><game><codename>mine</codename><title>Mine</title>"
      "<filesystem><fatFilename>mine.fat</fatFilename></filesystem></game></games>"
      "<defaultgame>mine</defaultgame></k>";
  test::WriteFileBytes(dir_.File("mine.xml"), test::Bytes(xml.begin(), xml.end()));
  MakeFileSystem("game");  // fifa.fat only
  ForceDirectories(dir_.File("mine"));
  test::WriteFileBytes(dir_.File("mine/mine.fat"), test::FromHex("42 46 41 54"));
  struct TCase {
    Lines Arguments;
    std::string FatFileName;  // the run's
    std::string Fatal;        // the mode's fatal line; empty: it hands a plan on
  };
  // The game directory holds only fifa.fat and mine holds only mine.fat, so a run finds its FAT
  // only when its name matches. For example, -fix game with mine.xml carries mine.fat and stops
  // with "mine.fat not found". A -gametype switch leaves the name at mine.fat.
  const TCase cases[] = {
      {{"-fix", "mine", "-config=mine.xml"}, "mine.fat", ""},
      {{"-fix", "mine", "-config=mine.xml", "-gametype=fifa09"}, "mine.fat", ""},
      {{"-l", "mine", "-config=mine.xml"}, "mine.fat", ""},
      {{"-fix", "game"}, "fifa.fat", ""},
      {{"-fix", "game", "-config=mine.xml"}, "mine.fat", Dir("game") + ": mine.fat not found"},
      {{"-fix", "mine"}, "fifa.fat", Dir("mine") + ": fifa.fat not found"},
      {{"-depackfs", "game", "out", "-config=mine.xml"},
       "mine.fat",
       Dir("game") + "mine.fat not found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Arguments));
    plans_.clear();
    // Gives -l one header line to print.
    fileList_ = {"header line"};
    Run(c.Arguments);
    // Checked in every case, including those that stop, because the name is set once the
    // configuration is loaded.
    EXPECT_EQ(run_->FatFileName, c.FatFileName);
    const Lines log = LogAfterConfiguration();
    if (c.Fatal.empty()) {
      ASSERT_EQ(plans_.size(), 1u);
      EXPECT_EQ(plans_[0].FatFileName, c.FatFileName);
    } else {
      EXPECT_TRUE(plans_.empty());
      ASSERT_GE(log.size(), 2u);
      EXPECT_EQ(log[1], "     FATAL " + c.Fatal);
    }
  }
}

// The engine itself reads and rewrites the FAT of the run's name.
TEST_F(DriverRun, TheProgramsPassUsesTheRunsFatName) {
  const std::string xml =
      "<k><games><game><codename>mine</codename><title>Mine</title>"
      "<filesystem><fatFilename>mine.fat</fatFilename></filesystem></game></games>"
      "<defaultgame>mine</defaultgame></k>";
  test::WriteFileBytes(dir_.File("mine.xml"), test::Bytes(xml.begin(), xml.end()));
  ForceDirectories(dir_.File("game"));
  test::WriteFileBytes(dir_.File("game/mine.fat"),
                       test::FatBytes(test::ZdataNames(1), {{"a.txt", 0, 0, 3, 0}}));
  test::WriteFileBytes(dir_.File("game/zdata_00.big"),
                       test::StandardBig({{"a.txt", test::FromHex("31 32 33 34 35")}}));
  EXPECT_EQ(Run({"-fix", "game", "-config=mine.xml", "-gametype=fifa09"}, false).ExitCode, 0);
  EXPECT_EQ(test::ReadFileBytes(dir_.File("game/mine.fat")),
            test::FatBytes(test::ZdataNames(1), {{"a.txt", 0, 0, 5, 0}}));
  EXPECT_FALSE(FileExists(dir_.File("game/fifa.fat")));
  const Lines log = LogAfterConfiguration();
  EXPECT_NE(std::find(log.begin(), log.end(), "  Loading mine.fat"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "Creating new mine.fat"), log.end());
}

// The progress library recorder (kfspbar_recorder.cpp) lies beside the test
// program, where the run looks for it.
class DriverProgress : public DriverRun {
 protected:
  // The recorder ends its lines with "\n". When there is no record file, there are no calls.
  Lines Calls() {
    const std::string record = dir_.File("calls.txt");
    if (!FileExists(record)) return {};
    return SplitLines(test::ReadFileBytes(record), "\n");
  }
  // Turns the progress bar on with title T. As config.xml in the working directory, it is read
  // without a -config switch.
  void ShowProgressByConfiguration() {
    const std::string xml =
        "<kelofs><progressbar><visible>1</visible><title>T</title></progressbar></kelofs>";
    test::WriteFileBytes(dir_.File("config.xml"), test::Bytes(xml.begin(), xml.end()));
  }
};

// A -fix with nothing to work on stops at once, so the last recorded call is not close(). The
// version constants arrive at setVersion as separate numbers.
TEST_F(DriverProgress, ConfigurationStartsTheLibraryWithTheVersionAndTheEndClosesIt) {
  ASSERT_TRUE(FileExists(ProgramDirectory() + SharedLibraryName("kfspbar")));
  ShowProgressByConfiguration();
  SetRecordPath(dir_.File("calls.txt"));
  EXPECT_EQ(Run({"-fix"}).ExitCode, 1);  // nothing found: a stop, library left open
  Lines calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "setTitle(T)");
  EXPECT_EQ(calls[1], "setVersion(5,2,64,ALPHA)");
  EXPECT_NE(calls.back(), "close()");

  // Freeing the stopped run and deleting the record lets the second run's calls be read on their
  // own. The configuration file is still present, so the library starts again.
  run_.reset();
  std::filesystem::remove(dir_.File("calls.txt"));
  CloseLog();
  // A script that does not exist fails, after the normal end of the run.
  EXPECT_EQ(Run({"-nomode"}).ExitCode, 1);
  calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "close()");
}

// With no configuration file, the switch alone starts the library. It sends an empty title and the
// version, and the normal end of -info closes it: three calls in all.
TEST_F(DriverProgress, FlagStartsTheLibraryBeforeTheConfiguration) {
  SetRecordPath(dir_.File("calls.txt"));
  EXPECT_EQ(Run({"-info", "-ShowProgress"}).ExitCode, 0);
  const Lines calls = Calls();
  // The title is sent before the configuration gives one.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "setTitle()");
  EXPECT_EQ(calls[1], "setVersion(5,2,64,ALPHA)");
  EXPECT_EQ(calls[2], "close()");
}

}  // namespace
}  // namespace kelofs
