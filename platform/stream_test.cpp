/*
 * Runs one shared contract check against memory, file, write-behind and deferred streams, then
 * tests each class's own behaviour. It covers the write-behind buffer's late and direct writes,
 * CopyStream and TFileStream::CopyFrom ranges including the cross-file-system path, WriteParts,
 * open modes and share-mode refusals. The deferred file stream tests cover when the file is held
 * open, how Release restamps after this program's own writes, and how a change made while the file
 * is let go is refused at the next use. Files live in a TScratchDir per test or per case.
 */
#include "platform/stream.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/error.h"
#include "platform/files.h"
#include "tests/unit/test_support.h"

namespace kelofs {
namespace {

using test::Bytes;

// The same contract for both kinds of stream.
void CheckStreamContract(TStream& s) {
  s.Write(Bytes{1, 2, 3, 4, 5});
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(s.Position(), 5);
  // Writing 9 at position 8 makes the size 9, and positions 5 to 7 must then read as zeros.
  s.Seek(8);  // beyond the end: the gap reads as zeros after a write
  s.Write(Bytes{9});
  EXPECT_EQ(s.Size(), 9);
  s.Seek(3);
  uint8_t buffer[10] = {};
  // From position 3 only six of the ten bytes asked for exist, so Read returns fewer and stops at
  // the end.
  EXPECT_EQ(s.Read(buffer, 10), 6u);
  EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{4, 5, 0, 0, 0, 9}));
  EXPECT_EQ(s.Read(buffer, 1), 0u);
  s.Seek(7);
  // Two bytes remain after position 7, so asking for exactly three must throw rather than return a
  // short count.
  EXPECT_THROW(s.ReadExact(buffer, 3), TError);
  // The position is 9 after the failed ReadExact, so cutting to 4 must pull it back to the new
  // end.
  s.SetSize(4);
  EXPECT_EQ(s.Size(), 4);
  EXPECT_EQ(s.Position(), 4);
  // Extending from 4 to 6 adds zero bytes, which is why the remainder ends in two zeros.
  s.SetSize(6);
  s.Seek(0);
  EXPECT_EQ(ReadRemainder(s), (Bytes{1, 2, 3, 4, 0, 0}));
  EXPECT_THROW(s.Seek(-1), TError);
}

TEST(Streams, MemoryAndFileKeepTheSameContract) {
  TMemoryStream memory;
  CheckStreamContract(memory);
  test::TScratchDir dir;
  TFileStream file(dir.File("f.bin"), TFileMode::Create);
  CheckStreamContract(file);
}

TEST(Streams, WriteBehindKeepsTheContractAndWritesLate) {
  // Capacity 1 still gathers single-byte writes (0 + 1 is not over 1) but sends the five-byte
  // write straight through. Capacity 3 does the same for five bytes, and capacity 64 gathers
  // everything until a Seek or Read hands it on.
  for (size_t capacity : {1u, 3u, 64u}) {
    TMemoryStream target;
    TWriteBehindStream s(target, capacity);
    CheckStreamContract(s);
  }
  TMemoryStream target;
  // The target is left at position 2, so the write-behind stream starts writing there and not at
  // 0.
  target.Write(Bytes{9, 9});  // starts at the target's position
  {
    TWriteBehindStream s(target, 4);
    s.Write(Bytes{1, 2});
    s.Write(Bytes{3});
    EXPECT_EQ(target.Data(), (Bytes{9, 9}));  // gathered, not yet written
    // Size is the larger of the target's 2 bytes and the pending end, 2 + 3 = 5.
    EXPECT_EQ(s.Size(), 5);
    // Pending 3 + 2 exceeds capacity 4, so the three go out. Since 2 < 4, the two new bytes are
    // gathered again, starting at 5.
    s.Write(Bytes{4, 5});  // would overflow: the first three go out
    EXPECT_EQ(target.Data(), (Bytes{9, 9, 1, 2, 3}));
    // Pending 2 + 5 exceeds 4, so {4, 5} are flushed first. Five bytes are at least the capacity,
    // so they are written directly at position 7.
    s.Write(Bytes{6, 7, 8, 9, 10});  // larger than the buffer: straight through
    EXPECT_EQ(target.Data(), (Bytes{9, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // The position is 12, so this Seek flushes the (empty) buffer. The one-byte write is then
    // gathered with its start at 0, and FlushBuffer writes it there.
    s.Seek(0);
    s.Write(Bytes{0});
    s.FlushBuffer();
    EXPECT_EQ(target.Data()[0], 0);
    // The byte written at 12 stays pending, so only the destructor's drop can decide the final
    // size.
    s.Seek(12);
    s.Write(Bytes{11});
  }
  // Dropped by the destructor: never flushed.
  EXPECT_EQ(target.Data().size(), 12u);
}

TEST(Streams, CopyStreamCopiesCountOrRest) {
  // Three 1 MiB copy buffers' worth, so CopyStream must loop and not copy in one piece.
  Bytes data = test::RandomBytes(3 << 20, 5);  // more than one copy buffer
  TMemoryStream source(data), target;
  source.Seek(10);
  EXPECT_EQ(CopyStream(source, target, 100), 100);
  EXPECT_EQ(Bytes(target.Data()), Bytes(data.begin() + 10, data.begin() + 110));
  EXPECT_EQ(CopyStream(source, target), static_cast<int64_t>(data.size() - 110));
  EXPECT_EQ(target.Data().size(), data.size() - 10);
  // The source is at its end: Remaining is 0, so the buffer is clamped to 1 byte and the first
  // Read returns 0.
  EXPECT_EQ(CopyStream(source, target, 5), 0);
}

// A range of one file copied to another's position: as far as the source
// reaches, the position moved past it, nothing for no count; the same bytes
// whether the system copies them or the buffered copy does.
TEST(FileStreams, CopyFromCopiesARangeAsFarAsTheSourceReaches) {
  test::TScratchDir dir;
  const Bytes data = test::RandomBytes((3 << 20) + 17, 9);  // several buffers
  test::WriteFileBytes(dir.File("source"), data);
  struct TCase {
    int64_t Position;
    int64_t Count;
    int64_t Copied;
  };
  const int64_t size = static_cast<int64_t>(data.size());
  // The cases are: a whole file; a short range; a range cut by the end (10 of 100); positions at
  // and past the end (0); a zero count; and a 2 MiB range starting just past the first 1 MiB.
  const TCase cases[] = {{0, size, size},
                         {5, 100, 100},
                         {size - 10, 100, 10},
                         {size, 100, 0},
                         {size + 50, 7, 0},
                         {100, 0, 0},
                         {(1 << 20) + 3, 2 << 20, 2 << 20}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Position) + " " + std::to_string(c.Count));
    TFileStream source(dir.File("source"), TFileMode::OpenRead);
    TFileStream target(dir.File("target"), TFileMode::Create);
    target.Write(Bytes{1, 2, 3});
    EXPECT_EQ(target.CopyFrom(source, c.Position, c.Count), c.Copied);
    EXPECT_EQ(target.Position(), 3 + c.Copied);
    Bytes expected{1, 2, 3};
    // Clamping to size keeps the iterator valid for the position beyond the end, where Copied is 0
    // anyway.
    const auto from = data.begin() + std::min(c.Position, size);
    expected.insert(expected.end(), from, from + c.Copied);
    EXPECT_EQ(test::ReadFileBytes(dir.File("target")), expected);
  }
}

#ifndef _WIN32
// Across file systems the system refuses its own copy: the buffered copy
// does the work, with the same result.
TEST(FileStreams, CopyFromAnotherFileSystemFallsBackToTheBufferedCopy) {
  // The process id keeps concurrent test runs from sharing the same file in /dev/shm.
  const std::string shared = "/dev/shm/kelofs-copy-from-" + std::to_string(::getpid());
  if (!DirectoryExists("/dev/shm")) GTEST_SKIP() << "no second file system at /dev/shm";
  const Bytes data = test::RandomBytes((2 << 20) + 5, 3);
  test::WriteFileBytes(shared, data);
  test::TScratchDir dir;
  {
    TFileStream source(shared, TFileMode::OpenRead);
    TFileStream target(dir.File("target"), TFileMode::Create);
    // Asking for the whole size from position 1 yields one byte fewer, since the source ends
    // first.
    EXPECT_EQ(target.CopyFrom(source, 1, static_cast<int64_t>(data.size())),
              static_cast<int64_t>(data.size()) - 1);
  }
  RemoveFile(shared);
  EXPECT_EQ(test::ReadFileBytes(dir.File("target")), Bytes(data.begin() + 1, data.end()));
}
#endif

// Parts written as one write land one after another at the position.
TEST(FileStreams, PartsWrittenTogetherLandInOrder) {
  test::TScratchDir dir;
  TFileStream file(dir.File("f"), TFileMode::Create);
  const Bytes a{1, 2, 3}, b = test::RandomBytes(5000, 4), none;
  file.Seek(2);
  // The empty part in the middle must add nothing, and the Seek to 2 leaves two zero bytes before
  // the parts.
  const std::span<const uint8_t> parts[] = {a, none, b};
  file.WriteParts(parts);
  EXPECT_EQ(file.Position(), 2 + 3 + 5000);
  Bytes expected{0, 0, 1, 2, 3};
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_EQ(test::ReadFileBytes(dir.File("f")), expected);
}

TEST(FileStreams, OpenModesAndErrors) {
  test::TScratchDir dir;
  std::string name = dir.File("a.bin");
  try {
    TFileStream missing(name, TFileMode::OpenRead);
    FAIL() << "opened a missing file";
  } catch (const TError& e) {
    // rfind at 0 checks that the message starts with the documented prefix, whatever system
    // message follows.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + name + "\". ", 0), 0u)
        << e.what();
  }
  test::WriteFileBytes(name, Bytes{1, 2, 3});
  EXPECT_TRUE(FileExists(name));
  EXPECT_FALSE(FileExists(dir.Path().string()));
  {
    TFileStream read(name, TFileMode::OpenRead);
    EXPECT_EQ(read.Size(), 3);
    EXPECT_THROW(read.Write(Bytes{1}), TError);
  }
  { TFileStream create(name, TFileMode::Create); }
  EXPECT_EQ(test::ReadFileBytes(name).size(), 0u);
  EXPECT_THROW(TFileStream(dir.Path().string(), TFileMode::OpenRead), TError);
}

TEST(FileStreams, ShareModesDecideWhoElseMayOpen) {
  test::TScratchDir dir;
  std::string name = dir.File("shared.bin");
  test::WriteFileBytes(name, Bytes{1, 2, 3});
  using M = TFileMode;
  using S = TShareMode;
  struct {
    M firstMode;
    S firstShare;
    M secondMode;
    S secondShare;
    bool allowed;
  } cases[] = {
      // An archive held for writing, others may read: readers that allow
      // writing get in, writers and readers that deny writing do not.
      {M::OpenReadWrite, S::DenyWrite, M::OpenRead, S::DenyNone, true},
      {M::OpenReadWrite, S::DenyWrite, M::OpenRead, S::DenyWrite, false},
      {M::OpenReadWrite, S::DenyWrite, M::OpenReadWrite, S::DenyWrite, false},
      {M::OpenReadWrite, S::DenyWrite, M::Create, S::DenyNone, false},
      {M::OpenRead, S::DenyWrite, M::OpenRead, S::DenyWrite, true},
      {M::OpenRead, S::DenyWrite, M::OpenReadWrite, S::DenyNone, false},
      {M::OpenRead, S::DenyNone, M::OpenReadWrite, S::DenyNone, true},
      {M::OpenRead, S::Exclusive, M::OpenRead, S::DenyNone, false},
      {M::OpenRead, S::DenyNone, M::OpenRead, S::Exclusive, false},
  };
  // Each iteration's streams close at the end of the loop body, so one case's locks never reach
  // the next.
  for (const auto& c : cases) {
    TFileStream first(name, c.firstMode, c.firstShare);
    bool allowed = true;
    try {
      TFileStream second(name, c.secondMode, c.secondShare);
    } catch (const TError&) {
      allowed = false;
    }
    EXPECT_EQ(allowed, c.allowed) << static_cast<int>(c.firstMode) << "/"
                                  << static_cast<int>(c.firstShare) << " then "
                                  << static_cast<int>(c.secondMode) << "/"
                                  << static_cast<int>(c.secondShare);
  }
  // A refused Create must not have cut the file.
  {
    TFileStream holder(name, M::OpenReadWrite, S::DenyWrite);
    holder.Seek(0);
    holder.Write(Bytes{7, 7, 7});
    // The refused Create must be rejected before truncation, so the holder's 7, 7, 7 survive
    // below.
    EXPECT_THROW(TFileStream(name, M::Create, S::DenyNone), TError);
  }
  EXPECT_EQ(test::ReadFileBytes(name), (Bytes{7, 7, 7}));
}

namespace deferred {

namespace fs = std::filesystem;

// Returns the TError message, or an empty string when the action throws nothing, so the cases can
// compare text.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const TError& e) {
    return e.what();
  }
  return "";
}

TEST(DeferredFileStreams, OpenOnlyWhileUsedAndKeepTheContract) {
  test::TScratchDir dir;
  const std::string name = dir.File("d.bin");
  test::WriteFileBytes(name, Bytes{1, 2, 3, 4});
  // The constructor opens the file to check it and record its stamp, then closes it at once.
  TDeferredFileStream s(name, TFileMode::OpenRead, TShareMode::DenyWrite);
  EXPECT_FALSE(s.IsOpen());  // checked at construction, then let go
  EXPECT_EQ(s.Size(), 4);
  EXPECT_FALSE(s.IsOpen());  // the size needs no descriptor
  s.Seek(1);
  uint8_t buffer[2] = {};
  EXPECT_EQ(s.Read(buffer, 2), 2u);
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{2, 3}));
  s.Release();
  EXPECT_FALSE(s.IsOpen());
  EXPECT_EQ(s.Position(), 3);  // the position outlives the descriptor
  EXPECT_EQ(ReadRemainder(s), Bytes{4});
  // Released: another stream may write the file again.
  s.Release();
  // With the descriptor given back, DenyWrite no longer blocks a writer.
  EXPECT_NO_THROW(TFileStream(name, TFileMode::OpenReadWrite, TShareMode::DenyWrite));

  // A file this program creates and writes, released between its uses.
  auto created = std::make_unique<TFileStream>(dir.File("c.bin"), TFileMode::Create);
  TDeferredFileStream own(std::move(created), TShareMode::DenyWrite);
  EXPECT_TRUE(own.IsOpen());
  // This leaves c.bin as {1, 2, 3, 4, 0, 0}. Because written_ is set, the Release below takes a
  // fresh stamp and the reopen for reading matches it.
  CheckStreamContract(own);
  own.Release();
  own.Seek(0);
  EXPECT_EQ(ReadRemainder(own), (Bytes{1, 2, 3, 4, 0, 0}));
  // Reopening compares against the stamp taken at the last Release, which still matches. This
  // Write sets written_ again, so the next Release restamps to include the seventh byte.
  own.Write(Bytes{7});  // writes of its own stay its own
  own.Release();
  // The stream's mode is OpenReadWrite, so a closed CheckUnchanged compares stamps only and opens
  // nothing.
  EXPECT_NO_THROW(own.CheckUnchanged());
  EXPECT_FALSE(own.IsOpen());
  EXPECT_EQ(test::ReadFileBytes(dir.File("c.bin")), (Bytes{1, 2, 3, 4, 0, 0, 7}));

  // Opening at construction gives TFileStream's errors.
  EXPECT_EQ(ErrorOf([&] {
              TDeferredFileStream missing(dir.File("none"), TFileMode::OpenRead,
                                          TShareMode::DenyWrite);
            }).rfind("Cannot open file \"" + dir.File("none") + "\". ", 0),
            0u);
}

TEST(DeferredFileStreams, AChangeWhileLetGoIsRefusedAtTheNextUse) {
  const std::string changed = "has changed since it was loaded";
  struct {
    const char* what;
    std::function<void(const std::string&)> change;
    std::string error;  // part of the message; empty: no error
  } cases[] = {
      {"untouched", [](const std::string&) {}, ""},
      {"rewritten longer",
       [](const std::string& n) {
         test::WriteFileBytes(n, Bytes{1, 2, 3, 4, 5});
       },
       changed},
      {"rewritten shorter", [](const std::string& n) { test::WriteFileBytes(n, Bytes{1}); },
       changed},
      {"same size, written later",
       [](const std::string& n) {
         test::WriteFileBytes(n, Bytes{9, 9, 9, 9});
         // Same size and new content, with the time moved 5 seconds so that the stamp differs even
         // on a coarse clock.
         fs::last_write_time(n, fs::last_write_time(n) + std::chrono::seconds(5));
       },
       changed},
      {"deleted", [](const std::string& n) { fs::remove(n); }, "Cannot open file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each change is tried on a file opened by name and on one this program created and released
    // itself.
    for (bool ownFile : {false, true}) {
      test::TScratchDir dir;
      const std::string name = dir.File("x.bin");
      std::unique_ptr<TDeferredFileStream> s;
      if (ownFile) {
        s = std::make_unique<TDeferredFileStream>(
            std::make_unique<TFileStream>(name, TFileMode::Create), TShareMode::DenyWrite);
        s->Write(Bytes{1, 2, 3, 4});
        s->Release();
      } else {
        test::WriteFileBytes(name, Bytes{1, 2, 3, 4});
        s = std::make_unique<TDeferredFileStream>(name, TFileMode::OpenRead, TShareMode::DenyWrite);
      }
      c.change(name);
      // For a deleted file, CheckUnchanged's reopen throws the open error and not the changed
      // message.
      const std::string checkError = ErrorOf([&] { s->CheckUnchanged(); });
      const std::string readError = ErrorOf([&] {
        s->Seek(0);
        ReadRemainder(*s);
      });
      if (c.error.empty()) {
        EXPECT_EQ(checkError, "");
        EXPECT_EQ(readError, "");
        continue;
      }
      EXPECT_NE(checkError.find(c.error), std::string::npos) << checkError;
      EXPECT_NE(readError.find(c.error), std::string::npos) << readError;
      // File() throws before assigning file_, so a refused reopen leaves the stream closed.
      EXPECT_FALSE(s->IsOpen());  // nothing of a changed file is read
      if (c.error == changed) {
        EXPECT_EQ(readError, "File \"" + name + "\" has changed since it was loaded");
      }
    }
  }
}

TEST(DeferredFileStreams, TheShareModeHoldsWhileOpenOnly) {
  test::TScratchDir dir;
  const std::string name = dir.File("s.bin");
  test::WriteFileBytes(name, Bytes{1, 2});
  TDeferredFileStream s(name, TFileMode::OpenRead, TShareMode::DenyWrite);
  s.Seek(0);
  uint8_t b = 0;
  s.Read(&b, 1);
  // While s holds the file open with DenyWrite, a read-write open is refused.
  EXPECT_THROW(TFileStream(name, TFileMode::OpenReadWrite, TShareMode::DenyNone), TError);
  s.Release();
  {
    // Held for writing by someone else: the next use is refused with the
    // sharing error, not read.
    TFileStream writer(name, TFileMode::OpenReadWrite, TShareMode::DenyWrite);
    // The reopen for reading with DenyWrite clashes with the writer's open for writing, so the
    // read fails and the stream stays closed.
    EXPECT_THROW(s.Read(&b, 1), TError);
    EXPECT_FALSE(s.IsOpen());
  }
  // The writer wrote nothing, so the stamp still matches. The failed read left the position at 1,
  // which holds the byte 2.
  EXPECT_EQ(s.Read(&b, 1), 1u);
  EXPECT_EQ(b, 2);
}

TEST(DeferredFileStreams, OtherStreamsIgnoreReleaseAndNeverChange) {
  // TMemoryStream keeps TStream's empty Release and CheckUnchanged, so both leave its data and
  // position alone.
  TMemoryStream memory(Bytes{1, 2});
  memory.Release();
  EXPECT_NO_THROW(memory.CheckUnchanged());
  EXPECT_EQ(ReadRemainder(memory), (Bytes{1, 2}));
}

}  // namespace deferred

}  // namespace
}  // namespace kelofs
