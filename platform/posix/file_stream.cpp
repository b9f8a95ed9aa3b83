#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/interrupt.h"
#include "platform/posix/file_stamp.h"
#include "platform/posix/share_lock.h"
#include "platform/stream.h"

namespace kelofs {

namespace {
std::string OpenFailure(TFileMode mode, const std::string& name, const std::string& why) {
  const char* verb = mode == TFileMode::Create ? "Cannot create file \"" : "Cannot open file \"";
  return verb + name + "\". " + why;
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode, TShareMode share)
    : fileName_(fileName) {
  if (mode == TFileMode::Create) FaultPoint("creating", fileName);
  bool write = mode != TFileMode::OpenRead;
  int flags = (write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (mode == TFileMode::Create) flags |= O_CREAT;
  fd_ = open(fileName.c_str(), flags, 0666);
  if (fd_ < 0) throw TError(OpenFailure(mode, fileName, LastOsErrorMessage()));
  struct stat info;
  const bool known = fstat(fd_, &info) == 0;
  if (known) opened_ = posix::StampOf(info);
  if (known && S_ISDIR(info.st_mode)) {
    close(fd_);
    throw TError(OpenFailure(mode, fileName, OsErrorMessage(EISDIR)));
  }
  // The share check comes before truncation, so that a file another
  // instance holds is never cut.
  if (!posix::AcquireShareLocks(fd_, write, share)) {
    close(fd_);
    throw TError(OpenFailure(mode, fileName, posix::kSharingViolationMessage));
  }
  // An empty file is not cut: on some file systems (ext4) cutting marks the
  // file for a flush when it is closed, which costs every temporary file a
  // disk write.
  const bool empty = known && info.st_size == 0;
  if (mode == TFileMode::Create && !empty && ftruncate(fd_, 0) != 0) {
    std::string why = LastOsErrorMessage();
    close(fd_);
    throw TError(OpenFailure(mode, fileName, why));
  }
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) close(fd_);
}

int64_t TFileStream::Size() const {
  struct stat info;
  if (fstat(fd_, &info) != 0) throw TError(LastOsErrorMessage());
  return info.st_size;
}

TFileStamp TFileStream::Stamp() const {
  struct stat info;
  if (fstat(fd_, &info) != 0) throw TError(LastOsErrorMessage());
  return posix::StampOf(info);
}

TFileStamp TFileStream::OpenedStamp() const {
  return opened_;
}

void TFileStream::Seek(int64_t position) {
  if (position < 0) throw TError("Stream seek error");
  position_ = position;
}

size_t TFileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = pread(fd_, bytes + done, count - done, position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw TError("Error reading " + fileName_ + ": " + LastOsErrorMessage());
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
    position_ += n;
  }
  return done;
}

void TFileStream::WriteAll(const uint8_t* data, size_t count, bool killed) {
  for (size_t done = 0; done < count;) {
    const ssize_t n = pwrite(fd_, data + done, count - done, position_);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (killed) EndProcessAbruptly();
      throw TError("Error writing " + fileName_ + ": " + LastOsErrorMessage());
    }
    done += static_cast<size_t>(n);
    position_ += n;
  }
}

int64_t TFileStream::CopyFrom(TFileStream& source, int64_t position, int64_t count) {
  if (count <= 0) return 0;
  // The bytes do not pass through here: the whole range counts as changed.
  Touched(position_, count);
  int64_t copied = 0;
#ifdef __linux__
  // Pieces of this size: a stop request waits for one at most.
  constexpr int64_t kPiece = int64_t{64} << 20;
  while (copied < count) {
    ThrowIfInterrupted();
    size_t piece = static_cast<size_t>(std::min(kPiece, count - copied));
    const TFaultAction fault = NextFaultPoint("writing", fileName_);
    if (fault == TFaultAction::Fail) throw TError(InjectedFailureMessage("writing", fileName_));
    // Killed: half of the piece reaches the file, as when the power fails.
    if (fault == TFaultAction::Kill) piece /= 2;
    loff_t from = position + copied;
    loff_t to = position_;
    ssize_t n;
    do {
      n = copy_file_range(source.fd_, &from, fd_, &to, piece, 0);
    } while (n < 0 && errno == EINTR);
    if (fault == TFaultAction::Kill) EndProcessAbruptly();
    // Refused (another file system, a kernel or file system without it):
    // the buffered copy below does the rest and reports real errors.
    if (n < 0) break;
    if (n == 0) return copied;  // source ends here
    copied += n;
    position_ += n;
  }
#endif
  if (copied == count) return copied;
  source.Seek(position + copied);
  return copied + CopyStream(source, *this, count - copied);
}

void TFileStream::SetSize(int64_t size) {
  FaultPoint("sizing", fileName_);
  if (watcher_ && size >= 0) Touched(std::min(size, Size()), INT64_MAX);
  if (size < 0 || ftruncate(fd_, size) != 0)
    throw TError("Error sizing " + fileName_ + ": " + LastOsErrorMessage());
  if (position_ > size) position_ = size;
}

void TFileStream::Flush() {
  FaultPoint("flushing", fileName_);
  SyncData();
}

void TFileStream::SyncData() {
  if (fdatasync(fd_) != 0)
    throw TError("Error flushing " + fileName_ + ": " + LastOsErrorMessage());
}

void TFileStream::ForgetContent(int64_t from, int64_t to) {
#ifdef __linux__
  if (from < to) (void)fallocate(fd_, FALLOC_FL_ZERO_RANGE | FALLOC_FL_KEEP_SIZE, from, to - from);
#else
  (void)from;
  (void)to;
#endif
}

void TFileStream::StartFlush() {
#ifdef __linux__
  (void)sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

}  // namespace kelofs
