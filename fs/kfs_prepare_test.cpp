/*
 * Checks the stage of ProcessTasks that follows grouping: external files are loaded into task
 * streams, FSH images get a hash written into a temporary copy, and files marked for compression
 * get a compressed temporary copy, each listed in TempFiles. The fixture mounts a file system
 * whose archive 1 holds img/old.fsh and provides a source x.fsh with a different hash, so a test
 * can tell which hash ended up in a stored stream. Tests read the grouped streams in BigTasks and
 * MountedBigTasks, the temporary names, the log and the process's descriptor count. BigWork then
 * consumes the temporary copies.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "codec/refpack.h"
#include "fs/kfs.h"
#include "platform/files.h"
#include "platform/library.h"
#include "tests/unit/kfs_test_support.h"

namespace kelofs {
namespace {

using test::Bytes;
using test::WriteFileBytes;

// Rewinds before reading the rest, so the whole stream comes back whatever position earlier reads
// left it at.
Bytes StreamBytes(TStream& stream) {
  stream.Seek(0);
  return ReadRemainder(stream);
}

// regex_match must cover the whole string, so only "0x" followed by exactly eight lowercase hex
// digits passes; "0xAAAAAAAA" or a longer hash fails.
bool IsRandomHash(const std::string& hash) {
  return std::regex_match(hash, std::regex("0x[0-9a-f]{8}"));
}

class KfsPrepare : public test::KfsFixture {
 protected:
  // Archive 1 holds img/old.fsh with the hash 0xaaaaaaaa.
  void SetUp() override {
    // Archive 1 is the only archive written, and it holds img/old.fsh, so replace tasks on that
    // name are grouped into BigTasks[1].
    WriteBig("zdata_01.big", {{"img/old.fsh", test::FshImage("0xaaaaaaaa")}});
    // The row reads name, archive 1, index 0, size 44, uncompressed, which is the order
    // ReadFatRows in the rebuild tests also uses.
    WriteFat(test::ZdataNames(3), {{"img/old.fsh", 1, 0, 44, 0}});
    // The source's hash differs from the archived one, so a stored stream still carrying
    // 0x11111111 shows that nothing was hashed.
    WriteSource("x.fsh", test::FshImage("0x11111111"));
  }
};

// Descriptors this process holds; -1 where the system does not list them.
int OpenDescriptors() {
  // The listing may include the iterator's own descriptor, but every call counts it the same way,
  // so only differences between calls are compared.
  std::error_code error;
  std::filesystem::directory_iterator it("/proc/self/fd", error);
  if (error) return -1;
  int count = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// Loaded, hashed and compressed files keep no descriptor while they wait
// for their archive: the count after preparation does not follow the
// number of files.
TEST_F(KfsPrepare, PreparedFilesHoldNoDescriptors) {
#ifdef _WIN32
  // Under an emulator the list shows the emulator's own descriptors, not
  // the program's handles.
  GTEST_SKIP() << "descriptors are counted on POSIX";
#endif
  // Returns -1 when /proc/self/fd cannot be opened, and nothing can be measured then.
  if (OpenDescriptors() < 0) GTEST_SKIP() << "no descriptor list on this system";
  std::vector<int> afterPrepare;
  std::vector<int> afterWork;
  // Runs 12 and then 600 files. If each prepared file held a descriptor, the second count would be
  // hundreds higher than the first.
  for (int files : {12, 600}) {
    // Rewrites the archive and the FAT so that the second run does not start from what the first
    // run's BigWork wrote.
    SetUp();  // the same file system for both runs
    test::TScratchDir sources;
    TTaskArray tasks;
    for (int i = 0; i < files; ++i) {
      // Every third file (i % 3 == 2) is an FSH image to be hashed, i % 3 == 1 is compressed, and
      // i % 3 == 0 is only loaded.
      const std::string name = "f" + std::to_string(i) + (i % 3 == 2 ? ".fsh" : ".bin");
      WriteFileBytes(sources.File(name), i % 3 == 2 ? test::FshImage() : Bytes(40, uint8_t(i)));
      TTask t = Task(tkAdd, "new/" + name, name);
      // The source names are relative, so the task's directory must end with a separator for the
      // two to join.
      t.Directory = test::WithSeparator(sources.Path());
      t.Compress = i % 3 == 1;
      t.FshHashing = TFshHashing::RandomOnly;
      tasks.push_back(t);
    }
    auto kfs = Mounted();
    // The baseline is taken after mounting, so descriptors held by the mounted archives are not
    // counted.
    const int mounted = OpenDescriptors();
    kfs->ProcessTasks(tasks);
    afterPrepare.push_back(OpenDescriptors() - mounted);
    // One temporary copy per hashed image or compressed file: 4 + 4 = 8 for 12 files and 200 + 200
    // = 400 for 600, both 2 * files / 3.
    EXPECT_EQ(kfs->TempFiles.size(), static_cast<size_t>(2 * files / 3));
    // Writes the groups into the archives and consumes the temporary copies.
    kfs->BigWork();
    afterWork.push_back(OpenDescriptors() - mounted);
    // Everything arrived: 501 files in archive 1 (its one old file
    // included), the rest in archive 2, made new.
    EXPECT_EQ(kfs->Bigs[1]->Count() + (kfs->Bigs[2] ? kfs->Bigs[2]->Count() : 0),
              static_cast<uint32_t>(files + 1));
  }
  // The run's journal, which notes the temporary files, holds one; the
  // prepared files none, however many they are.
  EXPECT_EQ(afterPrepare[0], 1);
  // Still one at 600 files, equal to the 12-file run, so the count does not follow the number of
  // prepared files.
  EXPECT_EQ(afterPrepare[1], 1);
  // Besides, only the archive created for the second run stays open.
  EXPECT_EQ(afterWork[0], 1);
  // The first run fits in archive 1, so no archive is created; the second adds archive 2's
  // descriptor to the journal's.
  EXPECT_EQ(afterWork[1], 2);
}

// By the table: mode 0 never hashes; 1 takes the archived hash only when the name exists; 2 takes
// it when it exists and uses a random one otherwise; 3 is random even when the name exists; 4 uses
// the task's FshHash; 5 uses the archived hash when present and the task's otherwise.
TEST_F(KfsPrepare, FshHashingModes) {
  struct TCase {
    uint8_t Mode;
    bool InArchive;
    const char* Expected;  // "" none, "random", or the hash
  };
  const TCase cases[] = {
      {0, true, ""},           {1, true, "0xaaaaaaaa"},
      {1, false, ""},          {2, true, "0xaaaaaaaa"},
      {2, false, "random"},    {3, true, "random"},
      {4, true, "0xbbbbbbbb"}, {4, false, "0xbbbbbbbb"},
      {5, true, "0xaaaaaaaa"}, {5, false, "0xbbbbbbbb"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Mode) + (c.InArchive ? " present" : " new"));
    // Clears the log so that Logged sees only this case's lines.
    log_.Lines.clear();
    // Mounts afresh for each case so that BigTasks and TempFiles start empty and index 0 and
    // "~fsh1_0" refer to this case.
    auto kfs = Mounted();
    // Both kinds land in archive 1: the replace because img/old.fsh is there, the add because it
    // names archive 1.
    TTask t = c.InArchive ? Task(tkReplace, "img/old.fsh", "x.fsh")
                          : Task(tkAdd, "img/new.fsh", "x.fsh", 1);
    t.FshHashing = static_cast<TFshHashing>(c.Mode);
    // The script engine gives a task an FshHash in the group modes.
    t.FshHash = c.Mode >= 4 ? "0xbbbbbbbb" : "";
    kfs->ProcessTasks({t});
    ASSERT_EQ(kfs->BigTasks[1].size(), 1u);
    const TTask& got = kfs->BigTasks[1][0];
    ASSERT_TRUE(got.Stream);
    const std::string expected = c.Expected;
    if (expected.empty()) {
      // No hash: stored from the external file's own stream.
      EXPECT_EQ(got.FshHash, "");
      EXPECT_TRUE(kfs->TempFiles.empty());
      // No copy was made, so the stream still shows the source's own hash.
      EXPECT_EQ(test::FshHashOf(StreamBytes(*got.Stream)), "0x11111111");
      continue;
    }
    if (expected == "random") {
      EXPECT_TRUE(IsRandomHash(got.FshHash)) << got.FshHash;
      // Rules out the archived hash, which separates a random hash from a retrieved one in mode 3.
      EXPECT_NE(got.FshHash, "0xaaaaaaaa");
    } else {
      EXPECT_EQ(got.FshHash, expected);
    }
    ASSERT_EQ(kfs->TempFiles.size(), 1u);
    // One copy per hashed task, named after its archive group and a running number, as
    // CompressionAndTemporaryNames also shows.
    EXPECT_EQ(kfs->TempFiles[0].Name, "~fsh1_0");
    // The hash inside the stored bytes equals the reported one, so the modified copy, not the
    // source, is what is stored.
    EXPECT_EQ(test::FshHashOf(StreamBytes(*got.Stream)), got.FshHash);
    EXPECT_TRUE(Logged(lvNote, "x.fsh hashing: " + got.FshHash));
    // The retrieval note appears only when the hash came from the archived file.
    if (c.InArchive && expected == "0xaaaaaaaa") {
      EXPECT_TRUE(Logged(lvNote, "img/old.fsh: hash retrieved 0xaaaaaaaa"));
    }
  }
  // The external file is never changed.
  EXPECT_EQ(test::FshHashOf(test::ReadFileBytes(source_.File("x.fsh"))), "0x11111111");
}

TEST_F(KfsPrepare, CompressedImageIsHashedAndStoredDecompressed) {
  // The source holds the image in compressed form, so it must be decompressed before it can be
  // hashed.
  WriteSource("packed.fsh", CompressBuffer(test::FshImage("0x11111111")));
  auto kfs = Mounted();
  TTask t = Task(tkReplace, "img/old.fsh", "packed.fsh");
  t.FshHashing = TFshHashing::RandomOnly;
  kfs->ProcessTasks({t});
  const TTask& got = kfs->BigTasks[1][0];
  const Bytes stored = StreamBytes(*got.Stream);
  // The stored stream must not open with these two bytes, the same two the corrupt compressed
  // sample below begins with, so the decompressed image is what is stored.
  EXPECT_FALSE(stored.size() > 1 && stored[0] == 0x10 && stored[1] == 0xFB);
  EXPECT_EQ(test::FshHashOf(stored), got.FshHash);
  EXPECT_TRUE(Logged(lvNote, "Decompressing packed.fsh"));
}

// Each of the three hashing failures yields a warning rather than an error, and every task keeps a
// stream in archive 1's group, in task order.
TEST_F(KfsPrepare, HashingFailuresAreWarningsAndTheCopyIsStored) {
  // A hash given to a file that is no FSH image; and an image whose record
  // would have to grow.
  WriteSource("plain.txt", Bytes{'h', 'i'});
  WriteSource("short.fsh", test::FshImage("0x11111111"));
  auto kfs = Mounted();
  // No hashing mode is set, yet a given FshHash makes preparation try to hash the text and fail
  // with "Not a FSH file".
  TTask plain = Task(tkAdd, "plain.txt", "plain.txt", 1);
  plain.FshHash = "0xcccccccc";
  TTask longer = Task(tkAdd, "short.fsh", "short.fsh", 1);
  longer.FshHashing = TFshHashing::GroupRandomOnly;
  // A hash longer than the image's record makes hashing fail, and the stored copy keeps
  // 0x11111111.
  longer.FshHash = "0xcccccccccccc";
  // Compressed data that does not decode: stored as it came.
  const Bytes corrupt{0x10, 0xFB, 0x00, 0x10, 0x00, 0xFF, 0xFF};
  WriteSource("corrupt.fsh", corrupt);
  TTask broken = Task(tkAdd, "corrupt.fsh", "corrupt.fsh", 1);
  broken.FshHashing = TFshHashing::RandomOnly;
  kfs->ProcessTasks({plain, longer, broken});
  EXPECT_EQ(CountLevel(lvWarning), 3u);
  EXPECT_EQ(StreamBytes(*kfs->BigTasks[1][2].Stream), corrupt);
  bool corruptReported = false;
  for (const std::string& l : log_.Lines)
    corruptReported |= l.rfind("4|Error hashing corrupt.fsh: Corrupt compressed data", 0) == 0;
  EXPECT_TRUE(corruptReported);
  EXPECT_TRUE(Logged(lvWarning, "Error hashing plain.txt: Not a FSH file"));
  EXPECT_EQ(StreamBytes(*kfs->BigTasks[1][0].Stream), (Bytes{'h', 'i'}));
  EXPECT_EQ(test::FshHashOf(StreamBytes(*kfs->BigTasks[1][1].Stream)), "0x11111111");
  // Each failed hashing still leaves its temporary copy, so there are three.
  EXPECT_EQ(kfs->TempFiles.size(), 3u);
}

// Hashing applies only to data being stored. An extract keeps no hash, makes no copy and raises no
// warning, even in a hashing mode.
TEST_F(KfsPrepare, ExtractOfAnImageIsNeitherCopiedNorHashed) {
  auto kfs = Mounted();
  TTask t = Task(tkExtract, "img/old.fsh", "out.fsh");
  t.FshHashing = TFshHashing::RetrieveAndRandom;
  kfs->ProcessTasks({t});
  ASSERT_EQ(kfs->BigTasks[1].size(), 1u);
  EXPECT_TRUE(kfs->BigTasks[1][0].FshHash.empty());
  EXPECT_TRUE(kfs->TempFiles.empty());
  EXPECT_EQ(CountLevel(lvWarning), 0u);
}

TEST_F(KfsPrepare, CompressionAndTemporaryNames) {
  // 3000 pseudo-random bytes from seed 7, used for the task stored without compression.
  const Bytes data = test::RandomBytes(3000, 7);
  Bytes text(4000, 'a');
  WriteSource("d.bin", data);
  WriteSource("t.txt", text);
  WriteSource("c.bin", CompressBuffer(text));
  // A separate archive mounted under the id "own"; it becomes MountedBigs[0], whose tasks go to
  // MountedBigTasks[0].
  WriteFileBytes(source_.File("own.big"), test::StandardBig({{"q", Bytes{1}}}));
  // Engine with explicit mounting is used instead of Mounted so that a separately mounted archive
  // can be added next to the file system.
  auto kfs = Engine();
  kfs->MountFileSystem();
  kfs->MountBigs({{source_.File("own.big"), "own", 0}});
  // Hashed and then compressed, yet it gives only one copy, "~fsh1_0", which holds the compressed
  // hashed image.
  TTask hashed = Task(tkAdd, "h.fsh", "x.fsh", 1);
  hashed.FshHashing = TFshHashing::RandomOnly;
  hashed.Compress = 1;
  TTask plain = Task(tkAdd, "t", "t.txt", 2);
  plain.Compress = 1;
  TTask twice = Task(tkAdd, "c", "c.bin", 2);
  twice.Compress = 1;
  // Archive number -1 with the id "own" sends the task to the mounted archive instead of the file
  // system.
  TTask separate = Task(tkAdd, "s", "t.txt", -1, "own");
  separate.Compress = 1;
  separate.FshHashing = TFshHashing::RandomOnly;  // never hashed in a separate archive
  TTask uncompressed = Task(tkAdd, "u", "d.bin", 2);
  kfs->ProcessTasks({hashed, plain, twice, separate, uncompressed});

  std::vector<std::string> names;
  for (const TTempFile& f : kfs->TempFiles)
    names.push_back(f.Name);
  // Five tasks give four names: the uncompressed one makes no copy, and the hashed and compressed
  // one makes a single copy.
  EXPECT_EQ(names, (std::vector<std::string>{"~fsh1_0", "~fsc2_0", "~fsc2_1", "~bc0_0"}));
  const TTask& h = kfs->BigTasks[1][0];
  const Bytes hashedImage = DecompressBuffer(StreamBytes(*h.Stream));
  EXPECT_EQ(test::FshHashOf(hashedImage), h.FshHash);
  EXPECT_EQ(DecompressBuffer(StreamBytes(*kfs->BigTasks[2][0].Stream)), text);
  // Compressed a second time.
  EXPECT_EQ(DecompressBuffer(DecompressBuffer(StreamBytes(*kfs->BigTasks[2][1].Stream))), text);
  // A task without Compress or hashing is stored straight from its source bytes.
  EXPECT_EQ(StreamBytes(*kfs->BigTasks[2][2].Stream), data);
  EXPECT_EQ(DecompressBuffer(StreamBytes(*kfs->MountedBigTasks[0][0].Stream)), text);
  EXPECT_TRUE(kfs->MountedBigTasks[0][0].FshHash.empty());
  EXPECT_TRUE(Logged(lvDetail, "c.bin"));
  // External files untouched.
  EXPECT_EQ(test::ReadFileBytes(source_.File("t.txt")), text);

  // BigWork removes every temporary copy from disk and empties the list.
  kfs->BigWork();
  EXPECT_TRUE(TempFilesLeft().empty());
  EXPECT_TRUE(kfs->TempFiles.empty());
}

TEST_F(KfsPrepare, TemporaryCopyThatCannotBeMadeStopsTheRunBeforeTheGameChanges) {
  WriteSource("t.txt", Bytes{1, 2, 3});
  // Directories of the names the copies would take.
  std::filesystem::create_directory(work_.Path() / "~fsc2_0");
  const bool existed = std::filesystem::exists(root_.File("zdata_02.big"));
  {
    auto kfs = Mounted();
    TTask t = Task(tkAdd, "t", "t.txt", 2);
    t.Compress = 1;
    // Failing to create a copy throws instead of warning, which ends ProcessTasks before any
    // archive work.
    try {
      kfs->ProcessTasks({t, Task(tkAdd, "v", "t.txt", 2)});
      ADD_FAILURE() << "no error";
    } catch (const TError& e) {
      // rfind at position 0 tests that the message starts with this text; the rest of it may vary.
      EXPECT_EQ(std::string(e.Message()).rfind("Error creating temporary file: ", 0), 0u);
    }
  }
  // Unchanged presence of zdata_02.big shows that the aborted run did not create the archive, even
  // after kfs was destroyed at the end of the block.
  EXPECT_EQ(std::filesystem::exists(root_.File("zdata_02.big")), existed);
}

TEST_F(KfsPrepare, TooLargeToCompressIsStoredAsItIs) {
  // One byte over kRefPackMaxInput is too large to compress.
  WriteSource("big.bin", Bytes(kRefPackMaxInput + 1, 0x41));
  auto kfs = Mounted();
  TTask t = Task(tkAdd, "big", "big.bin", 2);
  t.Compress = 1;
  kfs->ProcessTasks({t});
  // No copy is made; the task's stream stays the full-sized source.
  EXPECT_TRUE(kfs->TempFiles.empty());
  EXPECT_EQ(kfs->BigTasks[2][0].Stream->Size(), static_cast<int64_t>(kRefPackMaxInput + 1));
  EXPECT_TRUE(
      Logged(lvWarning, "Storing big.bin uncompressed: 16777216 bytes are too many to compress"));
}

TEST_F(KfsPrepare, ProgressOfTheCompressionStep) {
  // The environment variable makes the progress library record its calls into calls.txt, which is
  // read back after Close.
  test::SetEnvironment("KFSPBAR_RECORD", work_.File("calls.txt"));
  WriteSource("t.txt", Bytes{1});
  WriteFileBytes(source_.File("own.big"), test::StandardBig({{"q", Bytes{1}}}));
  // Declares the compression section with weight 20, which appears again in the recorded
  // setSection call.
  log_.Hub.Sections = {{"compress", "Compressing files...", 20}};
  log_.Hub.LoadProgressLibraryFrom(ProgramDirectory() + SharedLibraryName("kfspbar"));
  ASSERT_TRUE(log_.Hub.Active());
  {
    auto kfs = Engine();
    kfs->MountFileSystem();
    kfs->MountBigs({{source_.File("own.big"), "own", 0}});
    TTaskArray tasks;
    // 3 tasks for archive 1, 2 for archive 2 and 4 for the mounted archive: 9 in all.
    for (int i = 0; i < 3; ++i)
      tasks.push_back(Task(tkAdd, "a" + std::to_string(i), "t.txt", 1));
    for (int i = 0; i < 2; ++i)
      tasks.push_back(Task(tkAdd, "b" + std::to_string(i), "t.txt", 2));
    for (int i = 0; i < 4; ++i)
      tasks.push_back(Task(tkAdd, "c" + std::to_string(i), "t.txt", -1, "own"));
    kfs->ProcessTasks(tasks);
  }
  // The engine is gone by now; closing the hub before reading lets the library finish its record,
  // and the variable is then removed so later tests do not record.
  log_.Hub.Close();
#ifdef _WIN32
  _putenv_s("KFSPBAR_RECORD", "");
#else
  unsetenv("KFSPBAR_RECORD");
#endif
  const Bytes bytes = test::ReadFileBytes(work_.File("calls.txt"));
  const std::string all(bytes.begin(), bytes.end());
  const size_t at = all.find("setSection(Compressing files...,20,0)\n");
  ASSERT_NE(at, std::string::npos);
  std::string expected;
  // Both file-system groups and the mounted archive are counted under one total: setProgress(0,9)
  // through setProgress(8,9).
  for (int i = 0; i < 9; ++i)
    expected += "setProgress(" + std::to_string(i) + ",9)\n";
  // 38 is the length of "setSection(Compressing files...,20,0)\n" (11 + 20 + 6 + 1), so the
  // progress calls must follow the section line directly.
  EXPECT_EQ(all.substr(at + 38, expected.size()), expected);
}

}  // namespace
}  // namespace kelofs
