/*
 * TFileStream over a Windows file handle. The constructor opens or creates the file with the
 * requested sharing and throws TError on failure, and the destructor closes the handle. Reads and
 * writes keep their own position_ and pass it in an OVERLAPPED on each call, so Seek only stores
 * the number. Transfers are split into chunks of at most 1 GiB, because the API counts in a DWORD.
 * Creating, sizing and flushing first pass through FaultPoint with a verb and the file name.
 */
#include <windows.h>

#include <algorithm>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/stream.h"
#include "platform/win32/file_stamp.h"
#include "platform/win32/wide.h"

namespace kelofs {

namespace {
HANDLE Handle(void* h) {
  return static_cast<HANDLE>(h);
}

// Where a read or write of the handle begins: each one names its offset.
OVERLAPPED OverlappedAt(int64_t position) {
  // Example: position 0x100000010 splits into Offset 0x10 and OffsetHigh 1.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(position);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

std::string OpenFailure(TFileMode mode, const std::string& name, const std::string& why) {
  const char* verb = mode == TFileMode::Create ? "Cannot create file \"" : "Cannot open file \"";
  return verb + name + "\". " + why;
}

DWORD ShareFlags(TShareMode share) {
  switch (share) {
    case TShareMode::DenyNone:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
    case TShareMode::DenyWrite:
      return FILE_SHARE_READ;
    case TShareMode::Exclusive:
      return 0;
  }
  // A value outside the enumeration gets no sharing.
  return 0;
}
}  // namespace

TFileStream::TFileStream(const std::string& fileName, TFileMode mode, TShareMode share)
    : fileName_(fileName) {
  if (mode == TFileMode::Create) FaultPoint("creating", fileName);
  DWORD access = mode == TFileMode::OpenRead ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  // OpenRead asks only for read access. Create empties or makes the file (CREATE_ALWAYS), and
  // every other mode needs the file to exist.
  DWORD disposition = mode == TFileMode::Create ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE h = CreateFileW(WidePath(fileName).c_str(), access, ShareFlags(share), nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw TError(OpenFailure(mode, fileName, LastOsErrorMessage()));
  handle_ = h;
}

TFileStream::~TFileStream() {
  if (handle_) CloseHandle(Handle(handle_));
}

int64_t TFileStream::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Handle(handle_), &size)) throw TError(LastOsErrorMessage());
  return size.QuadPart;
}

TFileStamp TFileStream::Stamp() const {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(Handle(handle_), &info)) throw TError(LastOsErrorMessage());
  return win32::StampOf(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

TFileStamp TFileStream::OpenedStamp() const {
  return Stamp();
}

void TFileStream::Seek(int64_t position) {
  if (position < 0) throw TError("Stream seek error");
  position_ = position;
}

size_t TFileStream::Read(void* buffer, size_t count) {
  size_t done = 0;
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (done < count) {
    OVERLAPPED at = OverlappedAt(position_);
    // Example: a 3 GiB request goes as three calls of 1 GiB each.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD n = 0;
    if (!ReadFile(Handle(handle_), bytes + done, chunk, &n, &at)) {
      // Reaching the end of the file ends the read short. The caller sees this only in the count
      // returned, as when n is zero.
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      throw TError("Error reading " + fileName_ + ": " + LastOsErrorMessage());
    }
    if (n == 0) break;
    done += n;
    position_ += n;
  }
  return done;
}

void TFileStream::WriteAll(const uint8_t* data, size_t count, bool killed) {
  for (size_t done = 0; done < count;) {
    OVERLAPPED at = OverlappedAt(position_);
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(count - done, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(Handle(handle_), data + done, chunk, &n, &at)) {
      // With killed set, a failed write calls EndProcessAbruptly before any TError is built.
      if (killed) EndProcessAbruptly();
      throw TError("Error writing " + fileName_ + ": " + LastOsErrorMessage());
    }
    done += n;
    position_ += n;
  }
}

int64_t TFileStream::CopyFrom(TFileStream& source, int64_t position, int64_t count) {
  // No copy inside the system for a range of a file: the buffered copy.
  if (count <= 0) return 0;
  source.Seek(position);
  return CopyStream(source, *this, count);
}

void TFileStream::SetSize(int64_t size) {
  FaultPoint("sizing", fileName_);
  // Before the size changes, Touched gets the range from the smaller of the new and old ends up to
  // INT64_MAX. Growing from 100 to 500 reports from 100; shrinking to 40 reports from 40.
  if (watcher_ && size >= 0) Touched(std::min(size, Size()), INT64_MAX);
  LARGE_INTEGER at;
  at.QuadPart = size;
  // SetEndOfFile cuts or extends the file at the pointer just moved to size.
  if (size < 0 || !SetFilePointerEx(Handle(handle_), at, nullptr, FILE_BEGIN) ||
      !SetEndOfFile(Handle(handle_)))
    throw TError("Error sizing " + fileName_ + ": " + LastOsErrorMessage());
  // The stream's position is pulled back inside a shrunken file, so the next read or write starts
  // no further than the new end.
  if (position_ > size) position_ = size;
}

void TFileStream::Flush() {
  FaultPoint("flushing", fileName_);
  SyncData();
}

void TFileStream::SyncData() {
  // FlushFileBuffers writes the file's cached data to disk; a failure throws.
  if (!FlushFileBuffers(Handle(handle_)))
    throw TError("Error flushing " + fileName_ + ": " + LastOsErrorMessage());
}

void TFileStream::ForgetContent(int64_t, int64_t) {
  // Zeroing a range here writes it (FSCTL_SET_ZERO_DATA on a file that is
  // not sparse): more than the reads it would spare.
}

void TFileStream::StartFlush() {
  // No asynchronous write-back request here; Flush does the whole job.
}

}  // namespace kelofs
