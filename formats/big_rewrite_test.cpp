/*
 * Tests drive TkeloBIG::ApplyChanges, Rebuild and the temporary-file path against archives built
 * in memory by the fixtures. They then compare the file's bytes with a freshly built standard
 * archive or with an expected image laid out byte by byte. The fixture writes each archive into a
 * scratch folder that is also the current directory, opens it with its event lines captured, and
 * turns lists of contents into memory streams, with a two-byte marker standing for a deletion. The
 * log lines show which path ran: "In-BIG replacing" lines for slot writes, and a "Creating
 * temporary file" line whenever a copy replaces the archive. Most tests end by checking that only
 * the archive is left in the folder and that the directory on disk equals the one held in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "durable/journal.h"
#include "formats/big_archive.h"
#include "platform/error.h"
#include "platform/files.h"
#include "tests/unit/big_fixtures.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::RandomBytes;
using test::ReadFileBytes;
using test::StandardBig;
using test::TFixtureFile;
using test::WriteFileBytes;

// Every test works in a scratch folder that is also the current directory,
// where the temporary copies are made.
class BigRewrite : public ::testing::Test {
 protected:
  // Declared before cwd, so the folder exists when it becomes the current directory, and it is
  // removed only after cwd has been restored, since members are destroyed in reverse order.
  test::TScratchDir dir;
  test::TCurrentDir cwd{dir.Path()};
  test::TLogCatcher log;
  std::string file = dir.File("zdata_00.big");
  // Declared last, so it is destroyed first: the archive is closed before the current directory is
  // restored and the scratch folder removed.
  std::unique_ptr<TkeloBIG> big;

  // Seeded random contents whose sizes of 100, 300 and 50 bytes give slots of 256, 512 and 256 in
  // a standard archive; the in-place and copy cases below depend on those slot sizes.
  const Bytes a = RandomBytes(100, 1);
  const Bytes b = RandomBytes(300, 2);
  const Bytes c = RandomBytes(50, 3);

  // a at 256 (slot 256), b at 512 (slot 512), c at 1024 (slot 256); 1280 bytes.
  void OpenAbc() { OpenBytes(StandardBig({{"a", a}, {"b", b}, {"c", c}})); }

  void OpenBytes(const Bytes& bytes) {
    big.reset();  // lets go of an archive opened before, which Windows would keep locked
    WriteFileBytes(file, bytes);
    big = std::make_unique<TkeloBIG>(file);
    big->Eventer = &log.Hub;
    big->Open();
    log.Lines.clear();
  }

  // indexes and contents pair up position by position, and each addition gets its own memory
  // stream; owned keeps every stream alive until ApplyChanges has returned.
  void Apply(std::vector<int32_t> indexes, std::vector<Bytes> contents,
             std::vector<TFixtureFile> adds = {}) {
    std::vector<std::unique_ptr<TMemoryStream>> owned;
    std::vector<TStream*> streams;
    for (auto& data : contents) {
      if (data == Bytes{0xDE, 0xAD}) {  // marks a deletion
        // The deletion marker becomes a null stream, which ApplyChanges takes as the deletion of
        // that index.
        streams.push_back(nullptr);
        continue;
      }
      owned.push_back(std::make_unique<TMemoryStream>(data));
      owned.back()->Seek(owned.back()->Size());  // streams are read from 0 whatever their position
      streams.push_back(owned.back().get());
    }
    TBigAdditions additions;
    for (auto& add : adds) {
      owned.push_back(std::make_unique<TMemoryStream>(add.Data));
      additions.push_back({add.Name, owned.back().get()});
    }
    big->ApplyChanges(indexes, streams, additions);
  }

  // Captured lines start with a number and a bar: details carry 1, and the warning in
  // RebuildCutsDataBeyondTheEnd carries 4.
  std::string Detail(const std::string& text) { return "1|" + text; }
  std::string Creating() { return Detail("Creating temporary file for " + file); }

  // Nothing but the archive is left in the folder.
  void ExpectNoLeftovers() {
    // Exactly one entry in the scratch folder, the archive itself, means no temporary file
    // survived either a success or a failure.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  }

  // The directory on disk, read by the fixture's own reader, is the one held
  // in memory, and the header states the file's size.
  void ExpectReopens() {
    const Bytes bytes = ReadFileBytes(file);
    const auto entries = test::ReadBigDirectory(bytes);
    ASSERT_EQ(entries.size(), big->Entries().size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].Name, big->Entries()[i].Name);
      EXPECT_EQ(entries[i].Offset, big->Entries()[i].Offset);
      EXPECT_EQ(entries[i].Size, big->Entries()[i].Size);
    }
    EXPECT_EQ(big->Count(), big->Entries().size());
    EXPECT_EQ(big->ArchiveSize, bytes.size());
    // The header's size field in bytes 4 to 7 is read little-endian. The top byte is widened to
    // uint32_t first because a byte of 128 or more, shifted left by 24 as an int, would overflow.
    EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t{bytes[7]} << 24, bytes.size());
  }
};

const Bytes kDelete = {0xDE, 0xAD};

// Name lookups go through an index: every change of the directory, by the
// archive's own calls or directly, must show in them.
TEST_F(BigRewrite, NameLookupsFollowEveryDirectoryChange) {
  OpenAbc();
  EXPECT_EQ(big->IndexOfName("c"), 2);  // the index is built here
  // Deleting a and adding d goes through a copy: c moves to index 1 and d lands at 2, so lookups
  // made before the change must not return stale positions.
  Apply({0}, {kDelete}, {{"d", Bytes{4}}});
  EXPECT_EQ(big->IndexOfName("a"), -1);
  EXPECT_EQ(big->IndexOfName("c"), 1);
  EXPECT_EQ(big->IndexOfName("d"), 2);
  Apply({2}, {kDelete});  // the last entry: dropped in place
  EXPECT_EQ(big->IndexOfName("d"), -1);
  std::vector<TBigEntry> entries = big->Entries();
  TBigEntry appended;
  appended.Name = "e";
  entries.push_back(appended);
  // SetEntries replaces the directory outside ApplyChanges, and the appended e must still be
  // found.
  big->SetEntries(entries);
  EXPECT_EQ(big->IndexOfName("e"), 2);
  entries[0].Name = "x";  // renamed: a hit that no longer fits
  big->SetEntries(entries);
  EXPECT_EQ(big->IndexOfName("b"), -1);
  EXPECT_EQ(big->IndexOfName("x"), 0);
  // CreateNew empties the directory, so every lookup misses.
  big->CreateNew();
  EXPECT_EQ(big->IndexOfName("x"), -1);
}

// c is the last entry, so its space is its new size aligned up: 768 for 600 bytes. It therefore
// grows without a copy, and the file ends at 1024 + 768 = 1792, just as StandardBig lays it out.
TEST_F(BigRewrite, LastFileGrowingIsWrittenInPlaceAndEndsAligned) {
  OpenAbc();
  const Bytes c2 = RandomBytes(600, 4);
  Apply({2}, {c2});
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"a", a}, {"b", b}, {"c", c2}}));
  EXPECT_EQ(log.Lines,
            (std::vector<std::string>{Detail("In-BIG replacing: c [space: 768, size: 600]")}));
  ExpectNoLeftovers();
  ExpectReopens();
}

// big's slot is [512, 2560). The 3 new bytes end the file at 512 + 256 = 768, and the old tail
// beyond that is cut.
TEST_F(BigRewrite, LastFileShrinkingCutsTheFile) {
  OpenBytes(StandardBig({{"a", a}, {"big", RandomBytes(2000, 5)}}));
  Apply({1}, {Bytes{1, 2, 3}});
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"a", a}, {"big", {1, 2, 3}}}));
}

TEST_F(BigRewrite, MiddleFileShrinkingKeepsOffsetsAndZeroesTheGap) {
  OpenAbc();
  Apply({1}, {Bytes{9, 8, 7}});
  test::TByteBuilder expected =
      test::BigHead("BIGF", 1280, {{256, 100, "a"}, {512, 3, "b"}, {1024, 50, "c"}});
  // The header runs up to 256, then a's 100 bytes and 156 zeros up to 512, then the 3 new bytes
  // and 509 zeros up to c at 1024. The 297 bytes that b no longer uses are zeroed, and the rest of
  // its slot was zero already. c and its 206 zeros end the file at 1280.
  expected.Zeros(256 - expected.Size())
      .Raw(a)
      .Zeros(156)
      .Raw({9, 8, 7})
      .Zeros(509)
      .Raw(c)
      .Zeros(206);
  EXPECT_EQ(ReadFileBytes(file), expected.Get());
  EXPECT_EQ(log.Lines,
            (std::vector<std::string>{Detail("In-BIG replacing: b [space: 512, size: 3]")}));
  ExpectNoLeftovers();
}

TEST_F(BigRewrite, GapWiderThanTheFillKeepsItsOldBytesBeyondIt) {
  const Bytes large = RandomBytes(140000, 6);
  OpenBytes(StandardBig({{"l", large}, {"c", c}}));
  // l's slot runs from 256 up to c's aligned offset. The 1-byte replacement is followed by 131,071
  // zeros, so data and fill end 131,072 bytes into the slot, and the slot keeps l's old bytes from
  // there on.
  Apply({0}, {Bytes{5}});
  const Bytes result = ReadFileBytes(file);
  EXPECT_EQ(result[256], 5);
  EXPECT_EQ(Bytes(result.begin() + 257, result.begin() + 257 + 131071), Bytes(131071, 0));
  EXPECT_EQ(Bytes(result.begin() + 257 + 131071, result.begin() + 256 + 140000),
            Bytes(large.begin() + 1 + 131071, large.end()));
}

// With a journal, a fill over bytes that the journal has just read as zero
// (in blocks of 4 KiB) is passed over instead of written: the archive comes
// out the same, and the journal still rolls the run back (its final state
// matches the archive).
TEST_F(BigRewrite, InPlaceFillOverSavedZerosIsPassedOverAndRollsBack) {
  // b's slot [512, 12800) before the run; the new b is 4,096 bytes, so its
  // fill is the slot's last 8,192.
  const auto slotOf = [](const Bytes& data, const Bytes& later) {
    // A slot image holds the given data, zeros up to 8,192, later's bytes, then zeros up to the
    // slot's 12,288. With 4,096 bytes of new data the fill covers [4096, 12288) of the slot: all
    // of it is zero when later is empty, and only its first 4 KiB block is zero when later holds
    // bytes.
    Bytes slot = data;
    slot.resize(8192, 0);
    slot.insert(slot.end(), later.begin(), later.end());
    slot.resize(12288, 0);
    return slot;
  };
  struct TCase {
    const char* Label;
    Bytes Slot;
  };
  const TCase cases[] = {
      {"old data under the fill", RandomBytes(12288, 8)},
      {"zeros under all of the fill", slotOf(RandomBytes(4096, 9), {})},
      {"zeros under part of the fill", slotOf(RandomBytes(4096, 10), RandomBytes(100, 11))},
  };
  const Bytes newB = RandomBytes(4096, 12);
  for (const TCase& one : cases) {
    SCOPED_TRACE(one.Label);
    // 13,056 is c's end, 12,800 + 50 = 12,850, aligned up to 256; c's 206 zeros fill the gap.
    test::TByteBuilder before =
        test::BigHead("BIGF", 13056, {{256, 100, "a"}, {512, 12288, "b"}, {12800, 50, "c"}});
    before.Zeros(256 - before.Size()).Raw(a).Zeros(156).Raw(one.Slot).Raw(c).Zeros(206);
    OpenBytes(before.Get());
    const std::string journalName = dir.File("fifa.fat.kfsjournal");
    {
      // The journal lives only for this run; big is reset inside the block, so the archive is
      // closed before the journal is destroyed.
      TJournal journal(journalName);
      big->Journal = &journal;
      Apply({1}, {newB});
      big.reset();
    }
    test::TByteBuilder expected =
        test::BigHead("BIGF", 13056, {{256, 100, "a"}, {512, 4096, "b"}, {12800, 50, "c"}});
    expected.Zeros(256 - expected.Size()).Raw(a).Zeros(156).Raw(newB).Zeros(8192).Raw(c);
    expected.Zeros(206);
    EXPECT_EQ(ReadFileBytes(file), expected.Get());
    // Recovery reports a rollback and restores the bytes from before the run in all three cases,
    // including blocks whose zeros were passed over rather than written.
    EXPECT_EQ(RecoverJournal(journalName).Outcome, TRecoveryOutcome::RolledBack);
    EXPECT_EQ(ReadFileBytes(file), before.Get());
  }
}

TEST_F(BigRewrite, MiddleFileGrowingMovesTheLaterFiles) {
  OpenAbc();
  const Bytes b2 = RandomBytes(700, 7);
  // b2's 700 bytes need 768, more than b's slot of 512, so c must move and a copy replaces the
  // archive; the log therefore has the temporary-file line and no in-place line.
  Apply({1}, {b2});
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"a", a}, {"b", b2}, {"c", c}}));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{Creating(), Detail("Replacing: b")}));
  ExpectNoLeftovers();
  ExpectReopens();
}

TEST_F(BigRewrite, DeletionsRemoveEntryAndSlot) {
  struct {
    int32_t index;
    std::vector<TFixtureFile> left;
  } cases[] = {
      {0, {{"b", b}, {"c", c}}},
      {1, {{"a", a}, {"c", c}}},
      {2, {{"a", a}, {"b", b}}},
  };
  // Each deletion, including that of the last entry, goes through a copy that drops the slot, and
  // the result equals an archive built from the remaining entries alone.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.index);
    OpenAbc();
    const std::string name = big->Entries()[k.index].Name;
    Apply({k.index}, {kDelete});
    EXPECT_EQ(ReadFileBytes(file), StandardBig(k.left));
    EXPECT_EQ(log.Lines, (std::vector<std::string>{Creating(), Detail("Deleting: " + name)}));
    ExpectNoLeftovers();
    ExpectReopens();
    big.reset();
  }
}

TEST_F(BigRewrite, DeletingEverythingLeavesAnEmptyArchive) {
  OpenAbc();
  // The indexes come out of order and are planned in index order; removing all three leaves a
  // header with no entries.
  Apply({2, 0, 1}, {kDelete, kDelete, kDelete});
  EXPECT_EQ(ReadFileBytes(file), StandardBig({}));
  EXPECT_EQ(big->Count(), 0u);
}

TEST_F(BigRewrite, AdditionsToAFreshEmptyArchive) {
  big = std::make_unique<TkeloBIG>(file);
  big->Eventer = &log.Hub;
  big->CreateNew();
  const Bytes x = RandomBytes(10, 8), z = RandomBytes(300, 9);
  // The first name is given in its encoded form. The archive stores it decoded, as the expected
  // bytes show, while the log line keeps it as given.
  Apply({}, {}, {{"data[slash]x.fsh", x}, {"z", z}});
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"data/x.fsh", x}, {"z", z}}));
  // The directory takes 16 header bytes plus, for each entry, 8 bytes of offset and size and the
  // name with its zero byte: 19 for data/x.fsh and 10 for z. That makes 45, rounded up to 256.
  EXPECT_EQ(big->Entries()[0].Offset, AlignSize(16 + 19 + 10));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{Creating(), Detail("Adding: data[slash]x.fsh"),
                                                 Detail("Adding: z")}));
  ExpectNoLeftovers();
  ExpectReopens();
}

TEST_F(BigRewrite, AdditionsAfterADeletedLastFileAndAGrowingDirectory) {
  OpenAbc();
  // Names long enough to push the data start from 256 to 512.
  const std::string longName(210, 'n');
  const Bytes d = RandomBytes(20, 10);
  Apply({2}, {kDelete}, {{longName, d}, {"e", {}}});
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"a", a}, {"b", b}, {longName, d}, {"e", {}}}));
  // The new directory takes 16 bytes, plus 10 for a, 10 for b, 219 for the 210-byte name and 10
  // for e, which is 265. That is past 256, so the data starts at 512 and a and b move as well.
  EXPECT_EQ(big->Entries()[0].Offset, 512);
  ExpectReopens();
}

TEST_F(BigRewrite, AdditionsPadAnUnalignedArchiveFirst) {
  // The last file's slot ends 10 bytes past a multiple of 256.
  test::TByteBuilder bytes = test::BigHead("BIGF", 0, {{256, 10, "a"}});
  bytes.Zeros(256 - bytes.Size()).Raw(RandomBytes(10, 11));
  OpenBytes(bytes.Get());
  // a's data ends at 266, so the addition starts at the next multiple of 256, which is 512, as in
  // an archive built from scratch.
  Apply({}, {}, {{"n", {1}}});
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"a", RandomBytes(10, 11)}, {"n", {1}}}));
}

TEST_F(BigRewrite, SeveralChangesInAnyOrderGoIntoOneCopy) {
  OpenAbc();
  const Bytes a2 = RandomBytes(400, 12), c2 = RandomBytes(600, 13);
  // Planned by index: a2 (400 bytes) outgrows a's slot of 256 and moves, b's 3 bytes fit its 512,
  // and c2 (600 bytes) is last and gets 768. Moving a shifts b to 768 and c to 1280, and the file
  // ends at 2048.
  Apply({2, 0, 1}, {c2, a2, Bytes{9, 8, 7}});
  // a moves (slot 256 -> 512); b fits its slot of 512 and keeps it; c ends aligned.
  test::TByteBuilder expected =
      test::BigHead("BIGF", 2048, {{256, 400, "a"}, {768, 3, "b"}, {1280, 600, "c"}});
  expected.Zeros(256 - expected.Size())
      .Raw(a2)
      .Zeros(112)
      .Raw({9, 8, 7})
      .Zeros(509)
      .Raw(c2)
      .Zeros(168);
  EXPECT_EQ(ReadFileBytes(file), expected.Get());
  // The slot writes for b and c are reported first, in index order, then the copy with a's move.
  EXPECT_EQ(log.Lines,
            (std::vector<std::string>{Detail("In-BIG replacing: b [space: 512, size: 3]"),
                                      Detail("In-BIG replacing: c [space: 768, size: 600]"),
                                      Creating(), Detail("Replacing: a")}));
  ExpectNoLeftovers();
  ExpectReopens();
}

TEST_F(BigRewrite, OrderOfTheListsDoesNotMatter) {
  const Bytes a2 = RandomBytes(10, 14), b2 = RandomBytes(900, 15);
  OpenAbc();
  Apply({0, 1, 2}, {a2, b2, kDelete});
  const Bytes first = ReadFileBytes(file);
  big.reset();
  OpenAbc();
  // Both lists are paired position by position, so reversing both gives the same changes and the
  // same file.
  Apply({2, 1, 0}, {kDelete, b2, a2});
  EXPECT_EQ(ReadFileBytes(file), first);
}

TEST_F(BigRewrite, EmptyListsWriteTheDirectoryBack) {
  OpenAbc();
  const Bytes before = ReadFileBytes(file);
  // With no change and no addition, only the directory is written again: the file comes out byte
  // for byte the same, and no detail line is logged.
  Apply({}, {});
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_TRUE(log.Lines.empty());
}

TEST_F(BigRewrite, RebuildClosesGaps) {
  const Bytes x = RandomBytes(100, 16), y = RandomBytes(300, 17);
  test::TByteBuilder bytes =
      test::BigHead("BIG4", 5000, {{1024, 100, "x"}, {2048, 300, "y"}, {2048, 0, "nil"}});
  bytes.Raw(RandomBytes(1024 - bytes.Size(), 18))
      .Raw(x)
      .Raw(RandomBytes(924, 19))
      .Raw(y)
      .Raw(RandomBytes(700, 20));
  OpenBytes(bytes.Get());
  big->Rebuild();
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"x", x}, {"y", y}, {"nil", {}}}, "BIG4"));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{Creating()}));
  ExpectNoLeftovers();
  ExpectReopens();
}

TEST_F(BigRewrite, RebuildCutsDataBeyondTheEnd) {
  test::TByteBuilder bytes = test::BigHead("BIGF", 0, {{256, 50, "x"}, {512, 1000, "y"}});
  // y claims 1000 bytes at 512, but the file ends 10 bytes in. The rebuild warns and keeps those
  // 10 bytes, and x keeps only the first 50 of the 256 bytes written at its offset.
  bytes.Zeros(256 - bytes.Size()).Raw(RandomBytes(256, 21)).Raw(RandomBytes(10, 22));
  OpenBytes(bytes.Get());
  big->Rebuild();
  EXPECT_EQ(ReadFileBytes(file),
            StandardBig({{"x", RandomBytes(50, 21)}, {"y", RandomBytes(10, 22)}}));
  EXPECT_EQ(log.Lines, (std::vector<std::string>{
                           "4|Entry y lies beyond the end of " + file + ": 10 of 1000 bytes kept",
                           Creating()}));
}

TEST_F(BigRewrite, RebuildOfAnEmptyArchiveOnlyWritesTheDirectory) {
  // An empty archive has nothing to copy, so no temporary file is made and no line is logged.
  OpenBytes(StandardBig({}));
  big->Rebuild();
  EXPECT_EQ(ReadFileBytes(file), StandardBig({}));
  EXPECT_TRUE(log.Lines.empty());
}

TEST_F(BigRewrite, FailureHalfWayLeavesTheArchiveAndTheObjectIntact) {
  OpenAbc();
  const Bytes before = ReadFileBytes(file);
  // failing is 5,000 bytes, larger than a's slot, so both changes go into one copy; the call
  // throws and the archive is not replaced.
  test::TFailingStream failing(5000, 3000);
  TMemoryStream fits(Bytes{1, 2});
  EXPECT_THROW(big->ApplyChanges({0, 1}, {&failing, &fits}, {}), TError);
  EXPECT_EQ(ReadFileBytes(file), before);  // the fitting change did not reach the archive either
  ExpectNoLeftovers();
  ExpectReopens();
  // The directory in memory is unchanged too: b keeps its 300 bytes.
  EXPECT_EQ(big->Entries()[1].Size, 300);
  // The same object goes on working.
  const Bytes a2 = RandomBytes(700, 23);
  // The failed call left no state behind, so a later copy works on the same object.
  Apply({0}, {a2});
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"a", a2}, {"b", b}, {"c", c}}));
}

// Sources that open their files on demand are let go once copied, and one
// that changed since it was checked stops an in-place write before it
// starts.
TEST_F(BigRewrite, FileSourcesAreReleasedAndCheckedBeforeWritingInPlace) {
  test::TScratchDir sources;
  auto source = [&](const std::string& name, const Bytes& data) {
    WriteFileBytes(sources.File(name), data);
    return std::make_unique<TDeferredFileStream>(sources.File(name), TFileMode::OpenRead,
                                                 TShareMode::DenyWrite);
  };
  const Bytes b2 = RandomBytes(700, 31);
  const Bytes d = RandomBytes(40, 32);
  OpenAbc();
  auto grows = source("b2", b2);
  auto added = source("d", d);
  // b2 outgrows b's slot, so b2 and the addition d both go through a copy; each deferred stream is
  // found closed afterwards.
  big->ApplyChanges({1}, {grows.get()}, {{"d", added.get()}});
  EXPECT_FALSE(grows->IsOpen());
  EXPECT_FALSE(added->IsOpen());
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"a", a}, {"b", b2}, {"c", c}, {"d", d}}));

  OpenAbc();
  const Bytes before = ReadFileBytes(file);
  auto first = source("a2", RandomBytes(200, 33));
  auto second = source("c2", RandomBytes(60, 34));
  // c2's file is rewritten with 61 bytes after its stream was made. Both a2 (200 bytes, within
  // 256) and c2 (the last entry) would be written in place, but the check before the first write
  // refuses the changed source.
  WriteFileBytes(sources.File("c2"), RandomBytes(61, 35));
  try {
    big->ApplyChanges({0, 2}, {first.get(), second.get()}, {});
    FAIL() << "a changed source was written";
  } catch (const TError& e) {
    EXPECT_NE(std::string(e.what()).find("has changed since it was loaded"), std::string::npos);
  }
  EXPECT_EQ(ReadFileBytes(file), before);
  // Nothing reached the archive, and first is not left open either.
  EXPECT_FALSE(first->IsOpen());
}

// A source that fails part-way through an in-place write: the directory
// names the files written before it, so they are found.
TEST_F(BigRewrite, InPlaceFailurePartWayKeepsTheFilesWrittenBeforeIt) {
  OpenAbc();
  const Bytes a2 = RandomBytes(200, 36);
  TMemoryStream fits(a2);
  test::TFailingStream failing(40, 20);
  // Both changes fit in place: a2 in a's 256-byte slot and failing in the last slot. a2 is written
  // before failing throws.
  EXPECT_THROW(big->ApplyChanges({0, 2}, {&fits, &failing}, {}), TError);
  ExpectReopens();
  const Bytes bytes = ReadFileBytes(file);
  // The directory on disk records a's new 200 bytes, which are present, and the old sizes of b and
  // c, whose write did not complete.
  const auto entries = test::ReadBigDirectory(bytes);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Size, 200u);
  EXPECT_EQ(Bytes(bytes.begin() + entries[0].Offset, bytes.begin() + entries[0].Offset + 200), a2);
  EXPECT_EQ(entries[1].Size, 300u);
  EXPECT_EQ(entries[2].Size, 50u);
}

TEST_F(BigRewrite, UnwritableTemporaryFileLeavesTheArchive) {
  OpenAbc();
  const Bytes before = ReadFileBytes(file);
  // A folder named ~tmp in the current directory occupies the name the temporary file needs, so
  // the copy that a deletion requires cannot start.
  std::filesystem::create_directory(dir.Path() / "~tmp");
  EXPECT_THROW(Apply({1}, {kDelete}), TError);
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_EQ(big->Entries().size(), 3u);
  std::filesystem::remove(dir.Path() / "~tmp");
  // Once the folder is gone, rebuilding the untouched standard archive writes the same bytes.
  big->Rebuild();
  EXPECT_EQ(ReadFileBytes(file), before);
}

TEST_F(BigRewrite, TemporaryNameSkipsFilesThatAreHeld) {
  OpenAbc();
  WriteFileBytes(dir.File("~tmp"), Bytes{1});
  // Holding ~tmp exclusively makes the first name unusable, and the next attempt appends 0.
  TFileStream holder(dir.File("~tmp"), TFileMode::OpenReadWrite, TShareMode::Exclusive);
  big->CreateTempFile();
  EXPECT_EQ(big->TempFileName, "~tmp0");
  EXPECT_TRUE(FileExists(dir.File("~tmp0")));
}

TEST_F(BigRewrite, RefusesBadListsWithoutWriting) {
  OpenAbc();
  const Bytes before = ReadFileBytes(file);
  TMemoryStream s(Bytes(900, 1));
  const std::vector<std::pair<std::vector<int32_t>, std::vector<TStream*>>> cases = {
      {{-1}, {&s}}, {{3}, {&s}}, {{1, 1}, {&s, nullptr}}, {{0}, {}}};
  for (const auto& [indexes, streams] : cases)
    EXPECT_THROW(big->ApplyChanges(indexes, streams, {}), TError);
  // An addition name with an embedded zero byte, which a directory of zero-terminated names cannot
  // hold.
  EXPECT_THROW(big->ApplyChanges({}, {}, {{std::string("a\0b", 3), &s}}), TError);
  EXPECT_EQ(ReadFileBytes(file), before);
  EXPECT_TRUE(log.Lines.empty());
  ExpectNoLeftovers();
}

TEST_F(BigRewrite, RefusesArchivesWhoseDataIsOutOfOrder) {
  const Bytes x = RandomBytes(10, 24);
  struct {
    const char* what;
    std::vector<test::TFixtureEntry> entries;
  } cases[] = {
      {"descending", {{512, 10, "p"}, {256, 10, "q"}}},
      {"inside the directory", {{20, 10, "p"}, {256, 10, "q"}}},
      {"beyond the end", {{256, 10, "p"}, {5000, 10, "q"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    test::TByteBuilder bytes = test::BigHead("BIGF", 0, k.entries);
    bytes.Zeros(768 - bytes.Size());
    OpenBytes(bytes.Get());
    // The new data for entry 0 is a single byte, yet the plan refuses the archive and leaves its
    // bytes as they were.
    EXPECT_THROW(Apply({0}, {Bytes{1}}), TError);
    EXPECT_EQ(ReadFileBytes(file), bytes.Get());
    big.reset();
  }
}

TEST_F(BigRewrite, RefusesResultsOf4GiBOrMore) {
  OpenAbc();
  const Bytes before = ReadFileBytes(file);
  // Its size is 256 bytes short of 4 GiB, so replacing the last entry, moving the first or adding
  // an entry each pushes the result to 4 GiB or more.
  test::TFailingStream huge(0xFFFFFF00LL, 0);  // never read: refused before any copy
  EXPECT_THROW(big->ApplyChanges({2}, {&huge}, {}), TError);
  EXPECT_THROW(big->ApplyChanges({0}, {&huge}, {}), TError);
  EXPECT_THROW(big->ApplyChanges({}, {}, {{"n", &huge}}), TError);
  EXPECT_EQ(ReadFileBytes(file), before);
  ExpectNoLeftovers();
}

#ifndef _WIN32
TEST_F(BigRewrite, FailedReplacementLeavesTheObjectClearlyClosed) {
  // The archive's folder vanishes while the copy is made: the rename cannot
  // land, the temporary file is removed, and the object says it is not open.
  const auto sub = dir.Path() / "game";
  std::filesystem::create_directory(sub);
  file = (sub / "zdata_00.big").string();
  OpenAbc();
  std::filesystem::remove_all(sub);
  EXPECT_THROW(Apply({1}, {kDelete}), TError);
  // After the failed replacement the object holds no stream, keeps its old directory, and refuses
  // further changes with a plain "is not open" error.
  EXPECT_EQ(big->Stream, nullptr);
  EXPECT_EQ(big->Entries().size(), 3u);
  // The scratch folder itself is left empty: the temporary copy made there was removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0);
  try {
    Apply({0}, {Bytes{1}});
    ADD_FAILURE() << "applied to a closed archive";
  } catch (const TError& error) {
    EXPECT_EQ(std::string(error.what()), file + " is not open");
  }
}

TEST_F(BigRewrite, CopyOnAnotherDeviceIsCompletedBesideTheArchive) {
  // /dev/shm is a memory file system, another device than the scratch folder.
  if (!DirectoryExists("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // The folder name is unique to this run and this fixture object, so repeated or parallel runs do
  // not collide.
  const std::filesystem::path shmDir =
      "/dev/shm/kelofs-big-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
      "-" + std::to_string(reinterpret_cast<uintptr_t>(this));
  std::filesystem::create_directory(shmDir);
  file = (shmDir / "zdata_00.big").string();
  OpenAbc();
  const Bytes b2 = RandomBytes(700, 25);
  Apply({1}, {b2});
  EXPECT_EQ(ReadFileBytes(file), StandardBig({{"a", a}, {"b", b2}, {"c", c}}));
  // The archive is replaced in its own folder, and the scratch folder, which is the current
  // directory, holds nothing afterwards.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shmDir), {}), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 0);
  big.reset();
  std::filesystem::remove_all(shmDir);
}
#endif

}  // namespace
}  // namespace kelofs
