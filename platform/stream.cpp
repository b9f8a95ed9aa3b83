#include "platform/stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/interrupt.h"

namespace kelofs {

namespace {
// Large enough to run at disk speed, small enough to stay off the heap's
// large-allocation path many times over.
constexpr size_t kCopyBufferSize = 1 << 20;
// Threads that FlushTogether waits on at most: the disk merges what they
// ask for, so more would only cost their start.
constexpr size_t kFlushThreads = 16;

std::string ChangedMessage(const std::string& fileName) {
  return "File \"" + fileName + "\" has changed since it was loaded";
}
}  // namespace

void FlushTogether(std::span<TFileStream* const> streams) {
  for (TFileStream* stream : streams)
    FaultPoint("flushing", stream->FileName());
  std::vector<std::exception_ptr> errors(streams.size());
  const size_t lanes = std::min(streams.size(), kFlushThreads);
  // Lane l flushes streams l, l + lanes, ...; lane 0 is the calling thread.
  auto lane = [&](size_t l) {
    for (size_t i = l; i < streams.size(); i += lanes) {
      try {
        streams[i]->SyncData();
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  size_t started = 1;
  for (; started < lanes; ++started) {
    try {
      threads.emplace_back(lane, started);
    } catch (const std::system_error&) {
      break;  // no more threads: the calling thread takes the rest
    }
  }
  lane(0);
  for (size_t l = started; l < lanes; ++l)
    lane(l);
  for (std::thread& thread : threads)
    thread.join();
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
}

void TStream::ReadExact(void* buffer, size_t count) {
  if (Read(buffer, count) != count) throw TError("Stream read error");
}

int64_t CopyStream(TStream& source, TStream& target, int64_t count) {
  if (count == 0) return 0;
  // Sized to the copy, since most files copied are small, and not
  // zero-filled: every byte written is read first.
  const int64_t planned = count > 0 ? count : source.Remaining();
  const auto bufferSize =
      static_cast<size_t>(std::clamp<int64_t>(planned, 1, static_cast<int64_t>(kCopyBufferSize)));
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[bufferSize]);
  int64_t copied = 0;
  while (count < 0 || copied < count) {
    // Long copies are where a stop request is noticed soonest.
    ThrowIfInterrupted();
    size_t want = bufferSize;
    if (count >= 0) want = static_cast<size_t>(std::min<int64_t>(count - copied, want));
    size_t got = source.Read(buffer.get(), want);
    if (got == 0) break;
    target.Write(buffer.get(), got);
    copied += static_cast<int64_t>(got);
  }
  return copied;
}

std::vector<uint8_t> ReadRemainder(TStream& stream) {
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.Remaining()));
  size_t got = stream.Read(bytes.data(), bytes.size());
  bytes.resize(got);
  return bytes;
}

void TMemoryStream::Seek(int64_t position) {
  if (position < 0) throw TError("Stream seek error");
  position_ = position;
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= Size()) return 0;
  size_t available = static_cast<size_t>(Size() - position_);
  size_t n = std::min(count, available);
  if (n) std::memcpy(buffer, data_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  size_t end = static_cast<size_t>(position_) + count;
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ = static_cast<int64_t>(end);
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw TError("Stream size error");
  data_.resize(static_cast<size_t>(size));
  if (position_ > size) position_ = size;
}

TWriteBehindStream::TWriteBehindStream(TStream& target, size_t capacity)
    : target_(target), capacity_(std::max<size_t>(capacity, 1)), position_(target.Position()) {
  pending_.reserve(capacity_);
}

void TWriteBehindStream::FlushBuffer() {
  if (pending_.empty()) return;
  target_.Seek(pendingStart_);
  target_.Write(pending_.data(), pending_.size());
  pending_.clear();
}

int64_t TWriteBehindStream::Size() const {
  const int64_t pendingEnd = pendingStart_ + static_cast<int64_t>(pending_.size());
  const int64_t size = target_.Size();
  return pending_.empty() ? size : std::max(size, pendingEnd);
}

void TWriteBehindStream::Seek(int64_t position) {
  if (position < 0) throw TError("Stream seek error");
  if (position != position_) FlushBuffer();
  position_ = position;
}

size_t TWriteBehindStream::Read(void* buffer, size_t count) {
  FlushBuffer();
  target_.Seek(position_);
  const size_t got = target_.Read(buffer, count);
  position_ += static_cast<int64_t>(got);
  return got;
}

void TWriteBehindStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  if (pending_.size() + count > capacity_) {
    FlushBuffer();
    if (count >= capacity_) {
      // Too large to gather: straight through.
      target_.Seek(position_);
      target_.Write(buffer, count);
      position_ += static_cast<int64_t>(count);
      return;
    }
  }
  if (pending_.empty()) pendingStart_ = position_;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  pending_.insert(pending_.end(), bytes, bytes + count);
  position_ += static_cast<int64_t>(count);
}

void TWriteBehindStream::SetSize(int64_t size) {
  FlushBuffer();
  target_.SetSize(size);
  if (position_ > size) position_ = size;
}

TDeferredFileStream::TDeferredFileStream(const std::string& fileName, TFileMode mode,
                                         TShareMode share)
    : fileName_(fileName), mode_(mode), share_(share) {
  TFileStream file(fileName, mode, share);
  stamp_ = file.OpenedStamp();
}

TDeferredFileStream::TDeferredFileStream(std::unique_ptr<TFileStream> open, TShareMode share)
    : fileName_(open->FileName()),
      mode_(TFileMode::OpenReadWrite),
      share_(share),
      file_(std::move(open)),
      position_(file_->Position()),
      written_(true) {}

TFileStream& TDeferredFileStream::File() {
  if (file_) return *file_;
  auto file = std::make_unique<TFileStream>(fileName_, mode_, share_);
  if (file->OpenedStamp() != stamp_) throw TError(ChangedMessage(fileName_));
  file_ = std::move(file);
  return *file_;
}

int64_t TDeferredFileStream::Size() const {
  return file_ ? file_->Size() : stamp_.Size;
}

void TDeferredFileStream::Seek(int64_t position) {
  if (position < 0) throw TError("Stream seek error");
  position_ = position;
}

size_t TDeferredFileStream::Read(void* buffer, size_t count) {
  TFileStream& file = File();
  file.Seek(position_);
  const size_t got = file.Read(buffer, count);
  position_ += static_cast<int64_t>(got);
  return got;
}

void TDeferredFileStream::Write(const void* buffer, size_t count) {
  TFileStream& file = File();
  written_ = true;
  file.Seek(position_);
  file.Write(buffer, count);
  position_ = file.Position();
}

void TDeferredFileStream::SetSize(int64_t size) {
  File().SetSize(size);
  written_ = true;
  if (position_ > size) position_ = size;
}

void TDeferredFileStream::Release() {
  if (!file_) return;
  file_.reset();
  // Taken from the closed file, so that a last-write time that the system
  // settles only at closing counts too. A file gone by then keeps a stamp
  // that no file matches.
  if (written_ && !GetFileStamp(fileName_, stamp_)) stamp_ = {-1, -1};
  written_ = false;
}

void TDeferredFileStream::CheckUnchanged() {
  if (file_) {
    if (!written_ && file_->Stamp() != stamp_) throw TError(ChangedMessage(fileName_));
    return;
  }
  // The stamp settles a file of this program's own; a file opened for
  // reading may also be held by someone else now, which only an open shows.
  // Whatever does not match is opened, for the exact error.
  TFileStamp now;
  if (mode_ != TFileMode::OpenRead && GetFileStamp(fileName_, now) && now == stamp_) return;
  File();
  file_.reset();
}

}  // namespace kelofs
