// Extraction in steps: read in order, decoded anywhere, written in order.
#include <algorithm>

#include "codec/refpack.h"
#include "fs/kfs.h"
#include "platform/files.h"
#include "platform/interrupt.h"

namespace kelofs {

namespace {

// Entries larger than this are extracted as a stream, never held whole.
constexpr int64_t kMaxHeldEntry = int64_t{32} << 20;
// A room that grew beyond this for one large entry lets its memory go once
// the entry is written: rooms are kept for the many small entries.
constexpr size_t kKeptRoom = size_t{4} << 20;

// DecompressFile's test: the first two bytes are a block's.
bool LooksCompressed(std::span<const uint8_t> bytes) {
  TMemoryStream head(std::vector<uint8_t>(
      bytes.begin(), bytes.begin() + std::min<std::ptrdiff_t>(std::ssize(bytes), 2)));
  return IsCompressedStream(head);
}

// The decompressed size a block's header declares; 0 for no block.
size_t DeclaredSize(std::span<const uint8_t> bytes) {
  if (bytes.size() < 5 || !LooksCompressed(bytes)) return 0;
  return size_t{bytes[2]} << 16 | size_t{bytes[3]} << 8 | bytes[4];
}

// The same test on the entry's first stored bytes in the archive, so that
// an entry written as it is never passes through memory.
bool StartsCompressed(TkeloBIG& archive, int32_t index) {
  if (!archive.Stream) return false;
  archive.SeekToFile(index);
  return IsCompressedStream(*archive.Stream);
}

// Runs f with the archive's messages going to x's buffer.
template <class F>
void Captured(TExtraction& x, F f) {
  TEventer capture;
  capture.OnEvent = [&x](const void* sender, TLevel level, const std::string& text) {
    x.ReadEvents.Event(sender, level, text);
  };
  TEventer* const hub = x.Archive->Eventer;
  if (hub) x.Archive->Eventer = &capture;
  try {
    f();
  } catch (...) {
    x.Archive->Eventer = hub;
    throw;
  }
  x.Archive->Eventer = hub;
}

}  // namespace

TFileStream& TExtractionRooms::Source(size_t worker, const std::string& fileName) {
  std::unique_ptr<TFileStream>& source = sources_.at(worker);
  if (!source || source->FileName() != fileName) {
    source.reset();
    source = std::make_unique<TFileStream>(fileName, TFileMode::OpenRead, TShareMode::DenyNone);
  }
  return *source;
}

size_t ReadExtraction(TExtraction& x) {
  const bool valid = x.Index >= 0 && static_cast<size_t>(x.Index) < x.Archive->Entries().size();
  const bool held =
      valid && x.Room && x.Archive->Entries()[static_cast<size_t>(x.Index)].Size <= kMaxHeldEntry;
  x.Direct = !(x.Decompress && held && StartsCompressed(*x.Archive, x.Index));
  if (x.Direct) {
    // Written as it is stored (what DecompressFile would leave as it is):
    // a plain copy, which a worker may make. The path is made here, in
    // entry order, its note kept for the entry's turn.
    if (x.CopyAnywhere && valid && (!x.Decompress || held) && x.Archive->Stream) {
      try {
        Captured(x, [&x] { x.Path = x.Archive->ExtractPath(x.Index, x.Directory, x.FileName); });
        x.CopyOnWorker = true;
      } catch (const TError&) {
        x.ReadEvents = {};  // ExtractFile says it again at the entry's turn
      }
    }
    return 0;
  }
  try {
    Captured(x, [&x] { x.Archive->ReadStoredBytes(x.Index, x.Room->Stored); });
    x.Bytes = x.Room->Stored;
  } catch (...) {
    x.ReadError = std::current_exception();
  }
  return x.Bytes.size() + DeclaredSize(x.Bytes);
}

bool NeedsWork(const TExtraction& x) {
  return x.CopyOnWorker || (!x.Direct && !x.ReadError && LooksCompressed(x.Bytes));
}

void WorkOnExtraction(TExtraction& x, TExtractionRooms& rooms, size_t worker) {
  if (x.CopyOnWorker) {
    try {
      // Before every extracted file, as at its turn.
      ThrowIfInterrupted();
      TFileStream& source = rooms.Source(worker, x.Archive->Stream->FileName());
      x.Copied = x.Archive->CopyEntry(x.Index, x.Path, source);
    } catch (...) {
      x.CopyError = std::current_exception();
    }
    return;
  }
  if (!NeedsWork(x)) return;
  try {
    x.Bytes = DecompressBuffer(x.Bytes, x.Room->Decoded);
  } catch (...) {
    // The stored bytes are written, as DecompressFile leaves a file it
    // cannot decode.
    x.DecodeError = std::current_exception();
  }
}

void WriteExtraction(TExtraction& x) {
  if (x.CopyOnWorker) {
    x.ReadEvents.SendTo(x.Archive->Eventer);
    if (x.CopyError) std::rethrow_exception(x.CopyError);
    if (x.Copied < x.Archive->Entries()[static_cast<size_t>(x.Index)].Size)
      x.Archive->ReportCutShort(x.Index, x.Copied);
    return;
  }
  if (x.Direct) {
    x.Archive->ExtractFile(x.Index, x.Directory, x.Decompress, x.FileName);
    return;
  }
  // A failed decode may have grown the room without leaving a block in it.
  struct TRoomKeeper {
    TExtraction& X;
    ~TRoomKeeper() {
      TExtractionRoom& room = *X.Room;
      if (X.DecodeError || room.Stored.capacity() > kKeptRoom ||
          room.Decoded.Bytes().size() > kKeptRoom)
        room = TExtractionRoom();
    }
  } keeper{x};
  const std::string path = x.Archive->ExtractPath(x.Index, x.Directory, x.FileName);
  if (FileExists(path)) ClearReadOnly(path);
  {
    TFileStream target(path, TFileMode::Create);
    if (x.ReadError) std::rethrow_exception(x.ReadError);
    target.Write(x.Bytes.data(), x.Bytes.size());
  }
  x.Bytes = {};
  x.ReadEvents.SendTo(x.Archive->Eventer);
  if (x.DecodeError) std::rethrow_exception(x.DecodeError);
}

}  // namespace kelofs
