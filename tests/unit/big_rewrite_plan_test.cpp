/*
 * Checks PlanBigRewrite, which takes an archive's directory, header size and file size, a list of
 * changes (entry index and new size, or kBigDeletedSize) and a list of additions, and returns a
 * mode, slot writes, moves, the new directory, the new file size and the ranges it overwrites. A
 * table of layouts compares every planned field against expected numbers. A second table checks
 * that bad input raises a TError with an exact message. A last test carries two plans out with
 * WriteSlotsInPlace and WriteCopy on memory streams and compares the bytes with archives built by
 * test::StandardBig.
 */
#include "formats/big_rewrite_plan.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "tests/unit/big_fixtures.h"

namespace kelofs {
namespace {

using test::Bytes;

// An old directory entry; Directory turns a list of them into the TBigEntry values the planner
// takes.
struct TPlacedEntry {
  std::string Name;
  int64_t Offset;
  int64_t Size;
};

std::vector<TBigEntry> Directory(const std::vector<TPlacedEntry>& placed) {
  std::vector<TBigEntry> entries;
  for (const auto& p : placed) {
    TBigEntry e;
    e.Name = p.Name;
    e.Offset = p.Offset;
    e.Size = p.Size;
    entries.push_back(e);
  }
  return entries;
}

// 16 header bytes plus, per entry, 8 bytes of offset and size, the name and its zero byte: for
// kAbc 16 + 3 × 10 = 46.
int64_t HeaderSizeOf(const std::vector<TPlacedEntry>& placed) {
  int64_t size = 16;
  for (const auto& p : placed)
    size += static_cast<int64_t>(p.Name.size()) + 9;
  return size;
}

// a at 256 (slot 256), b at 512 (slot 512), c at 1024; directory 46 bytes.
const std::vector<TPlacedEntry> kAbc = {{"a", 256, 100}, {"b", 512, 300}, {"c", 1024, 50}};
// With "a", the directory becomes 16 + 10 + 259 = 285 bytes, past the first 256, so data must
// start at 512.
const std::string kLongName(250, 'n');

// Space is the room from Offset to the next entry, or Align256(Size) for the last entry; Fill is
// the Space - Size zero bytes written after the data.
struct TExpectedSlot {
  size_t Change;
  int32_t Index;
  int64_t Offset, Size, Space, Fill;
  bool CutsFile;
};
// Change is the position in the case's Changes list and Index the entry's position in the old
// directory; OldEnd is where the entry's old slot ends.
struct TExpectedMove {
  size_t Change;
  int32_t Index;
  int64_t Size, OldOffset, OldEnd, NewOffset;
};

struct TLayoutCase {
  const char* What;
  std::vector<TPlacedEntry> Entries;
  int64_t FileSize;
  std::vector<TBigChange> Changes;
  std::vector<TBigNewEntry> Additions;
  TBigRewriteMode Mode;
  std::vector<TExpectedSlot> Slots;
  std::vector<TExpectedMove> Moves;
  std::vector<TPlacedEntry> After;
  int64_t NewFileSize;
  std::vector<TByteRange> Overwritten;
};

TEST(BigRewritePlan, Layouts) {
  using enum TBigRewriteMode;
  // Worked example for the growth case: a grows to 400, Align256(400) = 512, so b moves from 512
  // to 768 and c to 1280, x lands at 1536 and the file ends at 1536 + 256 = 1792. The "d[slash]e"
  // addition is expected back as "d/e".
  const std::vector<TLayoutCase> cases = {
      {"nothing to change", kAbc, 1280, {}, {}, DirectoryOnly, {}, {}, kAbc, 1280, {{0, 46}}},
      {"last entry grows within its aligned size: the file grows",
       kAbc,
       1280,
       {{2, 600}},
       {},
       InPlace,
       {{0, 2, 1024, 600, 768, 168, true}},
       {},
       {{"a", 256, 100}, {"b", 512, 300}, {"c", 1024, 600}},
       1792,
       {{0, 46}, {1024, 256}}},
      {"middle entry shrinks: zero fill to the next entry",
       kAbc,
       1280,
       {{1, 3}},
       {},
       InPlace,
       {{0, 1, 512, 3, 512, 509, false}},
       {},
       {{"a", 256, 100}, {"b", 512, 3}, {"c", 1024, 50}},
       1280,
       {{0, 46}, {512, 512}}},
      {"last entry shrinks: the tail beyond its slot is cut",
       kAbc,
       1400,
       {{2, 10}},
       {},
       InPlace,
       {{0, 2, 1024, 10, 256, 246, true}},
       {},
       {{"a", 256, 100}, {"b", 512, 300}, {"c", 1024, 10}},
       1280,
       {{0, 46}, {1024, 376}}},
      {"changes in any order are planned by index",
       kAbc,
       1280,
       {{2, 10}, {0, 256}},
       {},
       InPlace,
       {{1, 0, 256, 256, 256, 0, false}, {0, 2, 1024, 10, 256, 246, true}},
       {},
       {{"a", 256, 256}, {"b", 512, 300}, {"c", 1024, 10}},
       1280,
       {{0, 46}, {256, 256}, {1024, 256}}},
      {"deletion: later data moves down",
       kAbc,
       1280,
       {{1, kBigDeletedSize}},
       {},
       ThroughCopy,
       {},
       {{0, 1, kBigDeletedSize, 512, 1024, 512}},
       {{"a", 256, 100}, {"c", 512, 50}},
       768,
       {}},
      {"a file too big for its slot and an addition",
       kAbc,
       1280,
       {{0, 400}},
       {{"x", 70}},
       ThroughCopy,
       {},
       {{0, 0, 400, 256, 512, 256}},
       {{"a", 256, 400}, {"b", 768, 300}, {"c", 1280, 50}, {"x", 1536, 70}},
       1792,
       {}},
      {"a slot write kept in the copy; the addition behind the cut end",
       kAbc,
       1400,
       {{2, 10}, {1, kBigDeletedSize}},
       {{"d[slash]e", 0}},
       ThroughCopy,
       {{0, 2, 1024, 10, 256, 246, true}},
       {{1, 1, kBigDeletedSize, 512, 1024, 512}},
       {{"a", 256, 100}, {"c", 512, 10}, {"d/e", 768, 0}},
       768,
       {}},
      {"the directory outgrows the first slot: everything shifts",
       {{"a", 256, 10}},
       512,
       {},
       {{kLongName, 5}},
       ThroughCopy,
       {},
       {},
       {{"a", 512, 10}, {kLongName, 768, 5}},
       1024,
       {}},
  };
  for (const auto& c : cases) {
    // Names the failing case in gtest's output.
    SCOPED_TRACE(c.What);
    // The header size comes from HeaderSizeOf, not from any archive bytes.
    const TBigRewritePlan plan = PlanBigRewrite(
        "t.big", Directory(c.Entries), HeaderSizeOf(c.Entries), c.FileSize, c.Changes, c.Additions);
    EXPECT_EQ(plan.Mode, c.Mode);
    EXPECT_EQ(plan.ReplacesArchive(), c.Mode == ThroughCopy);
    EXPECT_EQ(plan.OldFileSize, c.FileSize);
    // An ASSERT failure returns from the whole test, so the cases after it are not run either.
    ASSERT_EQ(plan.SlotWrites.size(), c.Slots.size());
    for (size_t i = 0; i < c.Slots.size(); ++i) {
      const TBigSlotWrite& got = plan.SlotWrites[i];
      const TExpectedSlot& want = c.Slots[i];
      EXPECT_EQ(got.Change, want.Change);
      EXPECT_EQ(got.Index, want.Index);
      EXPECT_EQ(got.Offset, want.Offset);
      EXPECT_EQ(got.Size, want.Size);
      EXPECT_EQ(got.Space, want.Space);
      EXPECT_EQ(got.Fill, want.Fill);
      EXPECT_EQ(got.CutsFile, want.CutsFile);
    }
    ASSERT_EQ(plan.Moves.size(), c.Moves.size());
    for (size_t i = 0; i < c.Moves.size(); ++i) {
      const TBigMove& got = plan.Moves[i];
      const TExpectedMove& want = c.Moves[i];
      EXPECT_EQ(got.Change, want.Change);
      EXPECT_EQ(got.Index, want.Index);
      // A move's name is expected to be the one at its index in the old directory.
      EXPECT_EQ(got.Name, c.Entries[want.Index].Name);
      EXPECT_EQ(got.Size, want.Size);
      EXPECT_EQ(got.OldOffset, want.OldOffset);
      EXPECT_EQ(got.OldEnd, want.OldEnd);
      EXPECT_EQ(got.NewOffset, want.NewOffset);
    }
    ASSERT_EQ(plan.Entries.size(), c.After.size());
    for (size_t i = 0; i < c.After.size(); ++i) {
      EXPECT_EQ(plan.Entries[i].Name, c.After[i].Name);
      EXPECT_EQ(plan.Entries[i].Offset, c.After[i].Offset) << c.After[i].Name;
      EXPECT_EQ(plan.Entries[i].Size, c.After[i].Size) << c.After[i].Name;
    }
    EXPECT_EQ(plan.NewFileSize, c.NewFileSize);
    // A slot that cuts the file reaches to the old end: in the "last entry shrinks" case, c at
    // 1024 in a 1400-byte file gives {1024, 376}, not its 256 bytes of Space.
    EXPECT_EQ(plan.OverwrittenRanges(), c.Overwritten);
    if (c.Mode == ThroughCopy) {
      // The copy starts its data at the aligned end of the new directory and reads old data from
      // the first old entry on.
      EXPECT_EQ(plan.DataStart, static_cast<int64_t>(test::Align256(HeaderSizeOf(c.After))));
      EXPECT_EQ(plan.CopyFrom, c.Entries.front().Offset);
    }
  }
}

// Each case must throw a TError; the message is compared whole, so any change of wording fails the
// case.
TEST(BigRewritePlan, RefusesBeforeAnythingIsPlanned) {
  const struct {
    const char* What;
    std::vector<TPlacedEntry> Entries;
    int64_t FileSize;
    std::vector<TBigChange> Changes;
    std::vector<TBigNewEntry> Additions;
    const char* Message;
  } cases[] = {
      {"negative index", kAbc, 1280, {{-1, 5}}, {}, "t.big: no entry with index -1"},
      {"index past the end", kAbc, 1280, {{3, 5}}, {}, "t.big: no entry with index 3"},
      {"index twice, apart in the list",
       kAbc,
       1280,
       {{1, 5}, {0, 5}, {1, 6}},
       {},
       "t.big: entry index 1 given twice"},
      {"zero byte in a new name",
       kAbc,
       1280,
       {},
       {{std::string("a\0b", 3), 1}},
       "t.big: an entry name holds a zero byte"},
      {"data out of order",
       {{"a", 512, 10}, {"b", 256, 10}},
       768,
       {{0, 5}},
       {},
       "t.big cannot be rewritten: its entries are not in the order of their data"},
      {"data over the directory",
       {{"a", 20, 10}},
       512,
       {{0, 5}},
       {},
       "t.big cannot be rewritten: the data of a overlaps the directory"},
      {"data beyond the end",
       {{"a", 256, 10}, {"b", 1024, 10}},
       512,
       {{0, 5}},
       {},
       "t.big cannot be rewritten: the data of b starts beyond the end of the file"},
      {"new data of 4 GiB",
       kAbc,
       1280,
       {{1, int64_t{1} << 32}},
       {},
       "t.big cannot be written: the new data of b of 4294967296 bytes does not fit the "
       "format's 32-bit fields (4 GiB)"},
      {"result of 4 GiB",
       kAbc,
       1280,
       {},
       {{"big", 0xFFFFFF00}},
       "t.big cannot be written: the archive of 4294968320 bytes does not fit the format's "
       "32-bit fields (4 GiB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    try {
      PlanBigRewrite("t.big", Directory(c.Entries), HeaderSizeOf(c.Entries), c.FileSize, c.Changes,
                     c.Additions);
      // Reached only when PlanBigRewrite returned instead of throwing.
      ADD_FAILURE() << "no error";
    } catch (const TError& error) {
      EXPECT_EQ(std::string(error.Message()), c.Message);
    }
  }
}

// The writers carry a plan out on streams; the expected archives are spelt
// out by the fixture builder.
TEST(BigRewritePlan, WritersProduceThePlannedBytes) {
  // The differing second arguments give each entry different content, so data that lands at the
  // wrong offset shows up.
  const Bytes a = test::RandomBytes(100, 1), b = test::RandomBytes(300, 2),
              c = test::RandomBytes(50, 3);
  const Bytes original = test::StandardBig({{"a", a}, {"b", b}, {"c", c}});
  const std::vector<TPlacedEntry>& placed = kAbc;
  // 46 header bytes align to 256; a, b and c take 256, 512 and 256, so 1280 in all.
  ASSERT_EQ(original.size(), 1280u);

  // In place: b shrinks to 20 bytes, its slot's rest is zeroed.
  const Bytes b2 = test::RandomBytes(20, 4);
  TMemoryStream archive(original);
  TMemoryStream newB(b2);
  std::vector<TStream*> streams = {&newB};
  const TBigRewritePlan inPlace =
      PlanBigRewrite("t.big", Directory(placed), 46, 1280, {{1, 20}}, {});
  ASSERT_EQ(inPlace.Mode, TBigRewriteMode::InPlace);
  // Starts at 99 so that the check shows WriteSlotsInPlace sets the count; one slot write is
  // expected.
  size_t written = 99;
  WriteSlotsInPlace(archive, inPlace, streams, written);
  EXPECT_EQ(written, 1u);
  archive.Seek(0);
  Bytes expected = original;
  std::copy(b2.begin(), b2.end(), expected.begin() + 512);
  // b's new 20 bytes end at 532; its slot up to c at 1024 must be zero.
  std::fill(expected.begin() + 532, expected.begin() + 1024, 0);
  EXPECT_EQ(ReadRemainder(archive), expected);

  // Through a copy: a grows to 300 bytes and x is added; the copy's data is
  // what a compact archive of the new files holds from its first slot on.
  const Bytes a2 = test::RandomBytes(300, 5), x = test::RandomBytes(70, 6);
  TMemoryStream source(original), newA(a2), newX(x), copy;
  streams = {&newA};
  TBigAdditions additions = {{"x", &newX}};
  const TBigRewritePlan copyPlan =
      PlanBigRewrite("t.big", Directory(placed), 46, 1280, {{0, 300}}, {{"x", 70}});
  ASSERT_EQ(copyPlan.Mode, TBigRewriteMode::ThroughCopy);
  std::vector<std::string> lines;
  // Fills the first DataStart bytes (Align256(56) = 256) with zeros, so WriteCopy writes its data
  // after the header area.
  copy.Write(Bytes(static_cast<size_t>(copyPlan.DataStart), 0));
  WriteCopy(source, copyPlan, streams, additions, copy,
            [&lines](const std::string& line) { lines.push_back(line); });
  // One log line per replaced or added entry, in that order.
  EXPECT_EQ(lines, (std::vector<std::string>{"Replacing: a", "Adding: x"}));
  const Bytes want = test::StandardBig({{"a", a2}, {"b", b}, {"c", c}, {"x", x}});
  copy.Seek(0);
  const Bytes got = ReadRemainder(copy);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(static_cast<int64_t>(got.size()), copyPlan.NewFileSize);
  // Only bytes from 256 on are compared, because the copy's first 256 bytes are the zero filler
  // and not a directory.
  EXPECT_EQ(Bytes(got.begin() + 256, got.end()), Bytes(want.begin() + 256, want.end()));
}

}  // namespace
}  // namespace kelofs
