/*
 * Tests the hub against recorder libraries built beside the test program. Each test points
 * KFSPBAR_RECORD at a file in its own scratch folder and drives a TEventer. It then compares the
 * library calls, read and cleared by Calls(), and what reached OnEvent with what is expected. The
 * cases cover loading and reloading, exact codename matching, duplicate sections, pass-through of
 * other levels, missing and incomplete libraries, and closing once.
 */
#include "progress/eventer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/library.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using Lines = std::vector<std::string>;

// The test libraries built beside unit_tests (kfspbar_recorder.cpp) append
// one line per call to the file named by KFSPBAR_RECORD.
class Eventer : public ::testing::Test {
 protected:
  // Each test records into its own scratch file, so calls do not carry over between tests.
  void SetUp() override {
    record_ = dir_.File("calls.txt");
    SetRecordPath(record_);
  }
  void TearDown() override { SetRecordPath(""); }

  static void SetRecordPath(const std::string& path) {
    test::SetEnvironment("KFSPBAR_RECORD", path);
  }

  // The calls recorded since the last Calls().
  Lines Calls() {
    Lines lines;
    if (!FileExists(record_)) return lines;
    const test::Bytes bytes = test::ReadFileBytes(record_);
    std::string line;
    for (uint8_t b : bytes) {
      // A last line without a newline is not returned.
      if (b == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(b);
      }
    }
    // Removing the file makes each call return only what was recorded since the previous one; a
    // missing file means no calls.
    RemoveFile(record_);
    return lines;
  }

  static std::string Beside(const std::string& base) {
    // The platform's library file name for base, in the program's own folder.
    return ProgramDirectory() + SharedLibraryName(base);
  }

  // The sections of the built-in configuration.
  static TPBarSectionArr BuiltInSections() {
    // The weights add up to 100: 5+5+5+15+20+20+25+5.
    return {{"parse", "Parsing script...", 5},      {"mount", "Mounting...", 5},
            {"sort_tasks", "Sorting tasks...", 5},  {"load_files", "Loading files...", 15},
            {"fsh_hash", "Hashing images...", 20},  {"compress", "Compressing...", 20},
            {"big_work", "Importing files...", 25}, {"create_fat", "Creating FAT...", 5}};
  }

  struct TReceived {
    const void* Sender;
    TLevel Level;
    std::string Text;
    // Defaulted equality lets whole vectors of received events be compared with EXPECT_EQ.
    bool operator==(const TReceived&) const = default;
  };
  // Installs a handler that keeps what reaches OnEvent.
  void Listen(TEventer& hub) {
    hub.OnEvent = [this](const void* sender, TLevel level, const std::string& text) {
      received_.push_back({sender, level, text});
    };
  }

  test::TScratchDir dir_;
  std::string record_;
  std::vector<TReceived> received_;
};

TEST_F(Eventer, LoadsTheLibraryBesideTheProgramAndSendsTheTitle) {
  // Stops early, naming the expected path, when the recorder library is not beside the program.
  ASSERT_TRUE(FileExists(Beside("kfspbar"))) << Beside("kfspbar");
  TEventer hub;
  EXPECT_FALSE(hub.Active());
  hub.LoadProgressLibrary();  // before the configuration: the title is empty
  EXPECT_TRUE(hub.Active());
  EXPECT_NE(hub.LibraryHandle(), nullptr);
  EXPECT_EQ(Calls(), Lines{"setTitle()"});
  hub.Title = "Working";
  hub.LoadProgressLibrary();  // a second load binds again and sends the title
  EXPECT_TRUE(hub.Active());
  EXPECT_EQ(Calls(), Lines{"setTitle(Working)"});
  hub.Close();
  EXPECT_EQ(Calls(), Lines{"close()"});  // once, though loaded twice
}

TEST_F(Eventer, SectionStartsReachTheLibraryOnly) {
  TEventer hub;
  Listen(hub);
  hub.Sections = BuiltInSections();
  hub.Title = "Progress";
  hub.LoadProgressLibrary();
  ASSERT_TRUE(hub.Active());
  // Discards the setTitle sent by the load, so each case sees only its own calls.
  Calls();
  struct TCase {
    std::string Codename;
    Lines Sent;
  };
  // A match sends setTitle, then setSection with the section's text and weight. Anything but an
  // exact codename match sends nothing.
  const std::vector<TCase> cases = {
      {"big_work", {"setTitle(Progress)", "setSection(Importing files...,25,0)"}},
      {"create_fat", {"setTitle(Progress)", "setSection(Creating FAT...,5,0)"}},
      {"nosuch", {}},
      {"Big_Work", {}},  // codenames are compared exactly
      {"big_work ", {}},
      {"", {}},
  };
  int sender = 0;
  for (const TCase& c : cases) {
    hub.Event(&sender, lvSection, c.Codename);
    EXPECT_EQ(Calls(), c.Sent) << c.Codename;
  }
  EXPECT_TRUE(received_.empty());  // consumed: the log never sees them
}

TEST_F(Eventer, EveryMatchingSectionIsSentInOrder) {
  TEventer hub;
  hub.Sections = BuiltInSections();
  // compress now appears three times: first, in its built-in place, and last with a negative
  // weight, which is passed on unchanged.
  hub.Sections.insert(hub.Sections.begin(), {"compress", "First", 1});
  hub.Sections.push_back({"compress", "Last", -3});
  hub.LoadProgressLibrary();
  Calls();
  hub.Event(nullptr, lvSection, "compress");
  // Every match is sent in array order. The title is empty, so each pair starts with setTitle().
  EXPECT_EQ(Calls(),
            (Lines{"setTitle()", "setSection(First,1,0)", "setTitle()",
                   "setSection(Compressing...,20,0)", "setTitle()", "setSection(Last,-3,0)"}));
}

TEST_F(Eventer, OtherMessagesPassToTheHandlerUnchanged) {
  TEventer hub;
  hub.Event(nullptr, lvWarning, "no handler yet");  // dropped, no crash
  Listen(hub);
  hub.Sections = BuiltInSections();
  hub.LoadProgressLibrary();
  Calls();
  int sender = 0;
  // Levels 0 to 8 all pass through, plus one level with no named constant: 9 + 1 = 10 events.
  for (TLevel level = lvMessage; level < lvSection; ++level)
    hub.Event(&sender, level, "text " + std::to_string(level));
  hub.Event(nullptr, 200, "");
  ASSERT_EQ(received_.size(), 10u);
  for (TLevel level = lvMessage; level < lvSection; ++level)
    EXPECT_EQ(received_[level], (TReceived{&sender, level, "text " + std::to_string(level)}));
  EXPECT_EQ(received_[9], (TReceived{nullptr, 200, ""}));
  // None of them reaches the library.
  EXPECT_TRUE(Calls().empty());
}

TEST_F(Eventer, ProgressAndVersionAreForwarded) {
  TEventer hub;
  hub.Sections = BuiltInSections();
  hub.Title = "T";
  hub.LoadProgressLibrary();
  Calls();
  // setVersion is sent even before any section start.
  hub.SetVersion(5, 2, 64, "ALPHA");
  // A script of three lines.
  hub.Event(nullptr, lvSection, "parse");
  for (int32_t line = 0; line < 3; ++line)
    hub.SetProgress(line, 3);
  // Positions are not checked: -1 and the largest int32 reach the library as given.
  hub.SetProgress(-1, 2147483647);
  EXPECT_EQ(Calls(), (Lines{"setVersion(5,2,64,ALPHA)", "setTitle(T)",
                            "setSection(Parsing script...,5,0)", "setProgress(0,3)",
                            "setProgress(1,3)", "setProgress(2,3)", "setProgress(-1,2147483647)"}));
}

TEST_F(Eventer, WithoutALibrarySectionStartsReachTheHandler) {
  TEventer hub;
  Listen(hub);
  hub.Sections = BuiltInSections();
  // A library file that does not exist leaves the hub inactive with no handle.
  hub.LoadProgressLibraryFrom(dir_.File(SharedLibraryName("missing")));
  EXPECT_FALSE(hub.Active());
  EXPECT_EQ(hub.LibraryHandle(), nullptr);
  int sender = 0;
  hub.Event(&sender, lvSection, "big_work");
  hub.SetProgress(1, 2);
  hub.SetVersion(5, 2, 64, "ALPHA");
  hub.Close();
  // While inactive, the section start reaches OnEvent; progress, version and Close send nothing.
  EXPECT_EQ(received_, (std::vector<TReceived>{{&sender, lvSection, "big_work"}}));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(Eventer, ALibraryWithoutSetVersionStaysInactive) {
  ASSERT_TRUE(FileExists(Beside("kfspbar_incomplete")));
  TEventer hub;
  Listen(hub);
  hub.Sections = BuiltInSections();
  hub.LoadProgressLibraryFrom(Beside("kfspbar_incomplete"));
  EXPECT_FALSE(hub.Active());
  EXPECT_NE(hub.LibraryHandle(), nullptr);  // stays loaded until Close
  hub.Event(nullptr, lvSection, "big_work");
  hub.SetProgress(1, 2);
  hub.SetVersion(1, 2, 3, "x");
  EXPECT_TRUE(Calls().empty());  // not even the title
  // Only the section start arrives, passed to OnEvent because the hub is inactive.
  EXPECT_EQ(received_.size(), 1u);
  hub.Close();  // its close entry point is still called
  EXPECT_EQ(Calls(), Lines{"close()"});
  EXPECT_EQ(hub.LibraryHandle(), nullptr);
}

TEST_F(Eventer, ACompleteLibraryReplacesAnIncompleteOne) {
  TEventer hub;
  hub.LoadProgressLibraryFrom(Beside("kfspbar_incomplete"));
  ASSERT_FALSE(hub.Active());
  hub.LoadProgressLibrary();
  EXPECT_TRUE(hub.Active());
  hub.SetProgress(4, 5);
  hub.Close();
  // The record holds a single close(), after setProgress, so it comes from the Close at the end.
  EXPECT_EQ(Calls(), (Lines{"setTitle()", "setProgress(4,5)", "close()"}));
}

TEST_F(Eventer, CloseCallsTheLibraryOnce) {
  {
    TEventer hub;
    hub.LoadProgressLibrary();
    Calls();
    hub.Close();
    EXPECT_FALSE(hub.Active());
    EXPECT_EQ(hub.LibraryHandle(), nullptr);
    // A second Close, and progress or a section start after closing, send nothing.
    hub.Close();
    hub.SetProgress(1, 1);
    hub.Event(nullptr, lvSection, "parse");
  }  // the destructor finds nothing left to close
  EXPECT_EQ(Calls(), Lines{"close()"});
  {
    TEventer hub;
    hub.LoadProgressLibrary();
    Calls();
  }  // a hub freed without Close still closes its library
  // Exactly one close() again, this time from the destructor.
  EXPECT_EQ(Calls(), Lines{"close()"});
}

}  // namespace
}  // namespace kelofs
