// Seekable byte streams: the one I/O abstraction that all code above the
// platform layer uses. Positions and sizes are 64-bit byte counts.
//
// Contracts shared by every stream:
// - Read returns the number of bytes read; fewer than asked only at the end.
// - Write writes everything or throws TError; writing past the end extends
//   the stream (a gap left by Seek beyond the end reads as zero bytes).
// - Seek takes an absolute position >= 0; it may lie beyond the end.
// - SetSize cuts or extends (with zero bytes); a position beyond the new end
//   is moved to the new end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kelofs {

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  virtual void Seek(int64_t position) = 0;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual void SetSize(int64_t size) = 0;

  // The caller is done with the stream for now. A stream that opens its file
  // on demand gives the descriptor back and opens the file again on its next
  // use; other streams change nothing.
  virtual void Release() {}
  // Throws TError when the file under the stream has changed since this
  // program last let it go (see TDeferredFileStream) or cannot be opened any
  // more. Streams that hold their content themselves never change.
  virtual void CheckUnchanged() {}

  // Reads exactly count bytes or throws TError "Stream read error".
  void ReadExact(void* buffer, size_t count);
  void Write(std::span<const uint8_t> bytes) { Write(bytes.data(), bytes.size()); }
  void Skip(int64_t delta) { Seek(Position() + delta); }
  int64_t Remaining() const {
    int64_t left = Size() - Position();
    return left > 0 ? left : 0;
  }
};

// Copies count bytes (or, with count < 0, everything up to the end) from the
// current position of source to the current position of target through a
// bounded buffer; never holds the whole data in memory. Returns the number of
// bytes copied, which is smaller than count only when source ends first.
int64_t CopyStream(TStream& source, TStream& target, int64_t count = -1);

// Reads the whole remainder of a stream from its current position.
std::vector<uint8_t> ReadRemainder(TStream& stream);

class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

  int64_t Size() const override { return static_cast<int64_t>(data_.size()); }
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override;
  size_t Read(void* buffer, size_t count) override;
  using TStream::Write;
  void Write(const void* buffer, size_t count) override;
  void SetSize(int64_t size) override;

  const std::vector<uint8_t>& Data() const { return data_; }
  std::vector<uint8_t>& Data() { return data_; }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// A stream over another one that gathers writes in memory and hands them on
// in large pieces: for writing a long file sequentially in many small parts
// (an archive copy of thousands of entries). Reads, Size, SetSize and a Seek
// away from the write position hand on what is pending first. Pending bytes
// reach the target only through those calls or FlushBuffer: the destructor
// drops them, so that a copy abandoned after an error is not written further.
class TWriteBehindStream final : public TStream {
 public:
  explicit TWriteBehindStream(TStream& target, size_t capacity = size_t{1} << 20);

  int64_t Size() const override;
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override;
  size_t Read(void* buffer, size_t count) override;
  using TStream::Write;
  void Write(const void* buffer, size_t count) override;
  void SetSize(int64_t size) override;

  // Writes the pending bytes to the target (at the position they were
  // written at). The target's position is left unspecified.
  void FlushBuffer();

 private:
  TStream& target_;
  std::vector<uint8_t> pending_;
  size_t capacity_;
  int64_t pendingStart_ = 0;
  int64_t position_ = 0;
};

// How a file is opened.
enum class TFileMode {
  OpenRead,       // existing file, read only
  OpenReadWrite,  // existing file, read and write
  Create,         // created, or cut to 0 bytes if it exists; read and write
};

// What other openers of the same file are allowed to do while this stream
// lives. Windows enforces it; POSIX emulates it with advisory locks that every
// instance of this program honours (so a file held by another running
// instance counts as locked there too).
enum class TShareMode {
  DenyNone,   // others may read and write
  DenyWrite,  // others may read, not write
  Exclusive,  // others may neither read nor write
};

// Told of what is written through a file stream that it watches
// (TFileStream::Watch), so that the bytes need not be read back.
class TWriteWatcher {
 public:
  virtual ~TWriteWatcher() = default;
  // These bytes are now at position in the file.
  virtual void Written(int64_t position, std::span<const uint8_t> bytes) = 0;
  // [position, position + count) may have changed to bytes that did not
  // pass (a copy inside the system, a size change, a failed write); count
  // may run past the file's end.
  virtual void Changed(int64_t position, int64_t count) = 0;
};

class TFileStream final : public TStream {
 public:
  // Throws TError "Cannot open file \"<name>\". <system message>" (or
  // "Cannot create file ..." for TFileMode::Create) when the OS refuses, and
  // when the share modes of the holders of the file do not allow this open.
  TFileStream(const std::string& fileName, TFileMode mode,
              TShareMode share = TShareMode::DenyWrite);
  ~TFileStream() override;

  int64_t Size() const override;
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override;
  size_t Read(void* buffer, size_t count) override;
  using TStream::Write;
  void Write(const void* buffer, size_t count) override;
  void SetSize(int64_t size) override;
  // Writes the parts one after another as one write: one write point, and
  // when the process is killed at it half of their bytes reach the file.
  void WriteParts(std::span<const std::span<const uint8_t>> parts);

  // Copies count bytes of source, from position on, to this stream's
  // position and moves it past them: inside the system where it can (Linux
  // copy_file_range, no byte passing through this process), else through a
  // large buffer (Windows, and Linux where the system refuses, as across
  // file systems). Returns the bytes copied, fewer than count only where
  // source ends first. Throws TError as Read and Write do; a stop request
  // is noticed between pieces, as by CopyStream.
  int64_t CopyFrom(TFileStream& source, int64_t position, int64_t count);
  // Pushes written data to the disk and waits for it (POSIX fdatasync: the
  // data and what reading it back needs, such as the size; Windows
  // FlushFileBuffers).
  void Flush();
  // Asks the system to start writing the data written so far to the disk,
  // without waiting, so that a later Flush waits less; several files'
  // writes then share the disk's queue. A hint only: it may do nothing.
  void StartFlush();
  // The bytes in [from, to) are no longer needed and are about to be
  // written over: where the system can do it without writing them (Linux
  // FALLOC_FL_ZERO_RANGE) they read as zero bytes from now on, with their
  // room kept, so that writes over them neither read the old blocks first
  // nor give the room back. Elsewhere, and where the system refuses,
  // nothing changes: their content is unspecified after.
  void ForgetContent(int64_t from, int64_t to);
  const std::string& FileName() const { return fileName_; }
  // Tells watcher (null: nobody) of every write through this stream from
  // now on. Writes through other streams of the same file go unseen.
  void Watch(TWriteWatcher* watcher) { watcher_ = watcher; }
  // The file holds bytes at the position already: moves past them without
  // writing, telling the watcher as a write of them would.
  void PassOver(std::span<const uint8_t> bytes);
  // Size and last-write time of the open file. Throws TError.
  TFileStamp Stamp() const;
  // The same as it was when the file was opened (POSIX keeps it from the
  // open's own check; Windows asks).
  TFileStamp OpenedStamp() const;

 private:
  friend void FlushTogether(std::span<TFileStream* const> streams);
  // Flush without its write point.
  void SyncData();
  // Writes count bytes at the position and moves past them, without a write
  // point; killed: a failure ends the process as the kill would have.
  void WriteAll(const uint8_t* data, size_t count, bool killed);

  // Tells the watcher, if any, that [position, position + count) may have
  // changed.
  void Touched(int64_t position, int64_t count) {
    if (watcher_) watcher_->Changed(position, count);
  }

  std::string fileName_;
  int64_t position_ = 0;
  TWriteWatcher* watcher_ = nullptr;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
  TFileStamp opened_;
#endif
};

// Flushes every stream as TFileStream::Flush does, with the waits
// overlapping (a few threads share them), so that the disk serves them
// together instead of one after another. The write points are passed in the
// order given before any flush begins. Throws the first failure's TError
// once every flush has ended.
void FlushTogether(std::span<TFileStream* const> streams);

// A file stream that holds its file open only while it is in use: a run
// prepares thousands of files, and none of them may keep a descriptor while
// it waits for its archive. The stream remembers the file's stamp from when
// it last let the file go; every reopening compares it, so that content read
// after a change never passes for the file that was loaded and checked. The
// position is the stream's own and survives closing.
class TDeferredFileStream final : public TStream {
 public:
  // Opens the file as TFileStream does (same errors, share mode applied),
  // records its stamp and closes it again. Later opens use the same mode.
  TDeferredFileStream(const std::string& fileName, TFileMode mode, TShareMode share);
  // Takes over a stream open for reading and writing (a file this program
  // has just created); it stays open until Release. Later opens use
  // OpenReadWrite with share.
  TDeferredFileStream(std::unique_ptr<TFileStream> open, TShareMode share);

  // The recorded size while closed: asking for it opens nothing.
  int64_t Size() const override;
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override;
  size_t Read(void* buffer, size_t count) override;
  using TStream::Write;
  void Write(const void* buffer, size_t count) override;
  void SetSize(int64_t size) override;
  // Closes the file; after writes the stamp is taken anew first, since
  // those changes are this program's own.
  void Release() override;
  // TError with the open's message, or "File \"<name>\" has changed since it
  // was loaded". A closed file opened for reading is opened (and closed
  // again), so that the share modes of its other holders count too; one of
  // this program's own is compared by its stamp alone.
  void CheckUnchanged() override;

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& FileName() const { return fileName_; }

 private:
  TFileStream& File();

  std::string fileName_;
  TFileMode mode_;
  TShareMode share_;
  std::unique_ptr<TFileStream> file_;
  TFileStamp stamp_;
  int64_t position_ = 0;
  bool written_ = false;
};

}  // namespace kelofs
