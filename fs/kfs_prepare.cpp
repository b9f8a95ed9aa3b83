// File preparation: loading the external files, FSH hashes, compression.
#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "base/random.h"
#include "base/worker_pool.h"
#include "codec/fsh_image.h"
#include "codec/refpack.h"
#include "fs/kfs.h"
#include "fs/wildcard_match.h"
#include "platform/error.h"
#include "progress/event_buffer.h"

namespace kelofs {

namespace {

int32_t TaskTotal(const TBigTask& groups) {
  size_t total = 0;
  for (const TTaskArray& group : groups)
    total += group.size();
  return static_cast<int32_t>(total);
}

bool Stores(const TTask& task) {
  return task.Kind == tkReplace || task.Kind == tkAdd;
}

}  // namespace

void TKFS::SetAsideWithoutCopy(TTask& task) {
  NotCarriedOut("Skipping " + task.Name + ": no temporary copy of " + task.FileName);
  task.Kind = tkSetAside;
  task.Stream.reset();
}

void TKFS::LoadExternalFiles() {
  // Spelt so on purpose: the log format and the tools that read it rely on
  // this exact text.
  Report(lvMessage, "Prepairing files");
  Report(lvDetail, "Loading external files");
  Report(lvSection, "load_files");
  const int32_t total = TaskTotal(BigTasks) + TaskTotal(MountedBigTasks);
  int32_t c = 0;
  for (TBigTask* groups : {&BigTasks, &MountedBigTasks}) {
    for (TTaskArray& group : *groups) {
      for (TTask& t : group) {
        Progress(c++, total);
        if (t.Kind != tkReplace && t.Kind != tkAdd) continue;
        Report(lvNote, "Loading " + t.FileName);
        try {
          // Checked now, opened again when its bytes are needed: a run
          // holds no descriptor per file while it prepares.
          t.Stream = std::make_shared<TDeferredFileStream>(
              t.Directory + t.FileName, TFileMode::OpenRead, TShareMode::DenyWrite);
        } catch (const TError& e) {
          NotCarriedOut("Loading " + t.FileName + " failed: " + e.Message());
          t.Kind = tkSetAside;
        }
      }
    }
  }
}

std::string TKFS::RetrieveFshHash(TkeloBIG& archive, int32_t index, const std::string& name,
                                  TEventBuffer& log) {
  TkeloFSH fsh;
  archive.SeekToFile(index);
  fsh.LoadFromStream(*archive.Stream);
  std::string hash = fsh.Hashes.empty() ? std::string() : fsh.Hashes.front();
  log.Event(this, lvNote, name + ": hash retrieved " + hash);
  return hash;
}

// One task of the hashing pass. Its hash is chosen in task order on the
// calling thread (the random ones drawn there), its bytes read and hashed by
// a worker, and its temporary copy made at its turn.
struct TKFS::TFshItem {
  TFshItem(TTask* task, int32_t group, int32_t index) : Task(task), Group(group), Index(index) {}

  TTask* Task = nullptr;
  int32_t Group = 0;
  int32_t Index = 0;
  bool NeedsCopy = false;
  TEventBuffer Chosen;  // until the copy is made
  TEventBuffer Hashed;  // once it is made
  std::exception_ptr Error;
  std::string ReadError;
  bool ReadFailed = false;
  std::vector<uint8_t> Bytes;  // the copy's content
};

void TKFS::ChooseFshHash(TFshItem& item, const TWildcardMask& fshMask) {
  TTask& t = *item.Task;
  // Only what is stored gets a hash: an extract of an .fsh file must not be
  // copied or hashed.
  if (!Stores(t)) return;
  const size_t j = static_cast<size_t>(item.Group);
  TkeloBIG* archive = j < Bigs.size() ? Bigs[j].get() : nullptr;
  if (t.FshHashing != TFshHashing::Off && fshMask.Matches(t.FileName)) {
    const int32_t o = archive ? archive->IndexOfName(t.Name) : -1;
    using enum TFshHashing;
    const TFshHashing mode = t.FshHashing;
    std::string h;
    const bool retrieves =
        mode == RetrieveOnly || mode == RetrieveAndRandom || mode == GroupRetrieveAndRandom;
    if (retrieves && o != -1)
      h = RetrieveFshHash(*archive, o, t.Name, item.Chosen);
    else if (mode == RandomOnly || (mode == RetrieveAndRandom && o == -1))
      h = MakeRandomHash();
    else if (mode == GroupRandomOnly || (mode == GroupRetrieveAndRandom && o == -1))
      h = t.FshHash;
    t.FshHash = h.substr(0, kMaxTaskFshHash);
  }
  if (t.FshHash.empty()) return;
  item.NeedsCopy = true;
  item.Chosen.Event(this, lvNote, "Creating temporary file for " + t.FileName);
}

void TKFS::ReadAndHash(TFshItem& item) {
  TTask& t = *item.Task;
  try {
    if (t.Stream) {
      t.Stream->Seek(0);
      item.Bytes = ReadRemainder(*t.Stream);
      t.Stream->Release();
    }
  } catch (const TError& e) {
    item.ReadFailed = true;
    item.ReadError = e.Message();
    return;
  }
  HashCopy(t, item.Bytes, item.Hashed);
}

// The image is decoded and hashed in memory; bytes becomes what the copy is
// to hold.
void TKFS::HashCopy(TTask& t, std::vector<uint8_t>& bytes, TEventBuffer& log) {
  auto warn = [&](const TError& e) {
    log.Event(this, lvWarning, "Error hashing " + t.FileName + ": " + e.Message());
  };
  TMemoryStream image(bytes);
  try {
    if (IsCompressedStream(image)) {
      log.Event(this, lvNote, "Decompressing " + t.FileName);
      // Kept per thread, so that preparing many images reuses one room.
      thread_local TDecodeBuffer decodeBuffer;
      DecompressStream(image, &decodeBuffer);
    }
  } catch (const TError& e) {
    warn(e);
    return;
  }
  log.Event(this, lvNote, t.FileName + " hashing: " + t.FshHash);
  TkeloFSH fsh;
  try {
    fsh.LoadFromStream(image);
  } catch (const TError& e) {
    warn(e);
  }
  try {
    fsh.WriteHash(t.FshHash, image);
  } catch (const TError& e) {
    warn(e);
  }
  if (image.Data() != bytes) bytes = image.Data();
}

void TKFS::MakeHashedCopy(TFshItem& item) {
  TTask& t = *item.Task;
  std::shared_ptr<TStream> copy;
  // The program's own file failing (disk full, no temporary file) stops the
  // run before the game is touched; a source that could not be read sets its
  // task aside.
  bool ownFile = true;
  try {
    copy = NewPreparedCopy("fsh", item.Group, item.Index);
    ownFile = !item.ReadFailed;
    if (item.ReadFailed) throw TError(item.ReadError);
    ownFile = true;
    copy->Write(item.Bytes.data(), item.Bytes.size());
    copy->Seek(0);
  } catch (const TError& e) {
    // A copy that failed half-way is closed here and deleted with the rest.
    if (copy && !Plan) TempFiles.back().Stream.reset();
    if (t.Stream) t.Stream->Release();
    const std::string message = std::string("Error creating temporary file: ") + e.Message();
    if (ownFile) throw TError(message);
    Report(lvWarning, message);
    SetAsideWithoutCopy(t);
    return;
  }
  item.Bytes = {};
  item.Hashed.SendTo(Eventer);
  t.Stream = std::move(copy);
  t.Stream->Release();
}

void TKFS::WriteFshHashes() {
  Report(lvDetail, "Calculating FSH hashes");
  Report(lvSection, "fsh_hash");
  RandomizeFromClock();
  const TWildcardMask fshMask("*.fsh");
  std::vector<TFshItem> items;
  for (size_t j = 0; j < BigTasks.size(); ++j)
    for (size_t m = 0; m < BigTasks[j].size(); ++m)
      items.emplace_back(&BigTasks[j][m], static_cast<int32_t>(j), static_cast<int32_t>(m));
  const int32_t total = static_cast<int32_t>(items.size());
  TOrderedWork work;
  work.Count = items.size();
  work.Start = [&](size_t i) -> size_t {
    TFshItem& item = items[i];
    try {
      ChooseFshHash(item, fshMask);
    } catch (...) {
      item.Error = std::current_exception();
      return 0;
    }
    // The bytes read and the image made from them.
    return item.NeedsCopy && item.Task->Stream ? 2 * static_cast<size_t>(item.Task->Stream->Size())
                                               : 0;
  };
  work.HasWork = [&](size_t i) { return items[i].NeedsCopy && !items[i].Error; };
  work.Work = [&](size_t i, size_t) { ReadAndHash(items[i]); };
  work.Finish = [&](size_t i) {
    TFshItem& item = items[i];
    Progress(static_cast<int32_t>(i), total);
    item.Chosen.SendTo(Eventer);
    if (item.Error) std::rethrow_exception(item.Error);
    if (item.NeedsCopy) MakeHashedCopy(item);
  };
  TWorkerPool(Threads).RunOrdered(work);
}

// One task of the compression pass: read and compressed by a worker, its
// temporary file made or rewritten at its turn.
struct TKFS::TPackItem {
  TPackItem(TTask* task, const char* prefix, int32_t group, int32_t index, bool haveCopy)
      : Task(task),
        Prefix(prefix),
        Group(group),
        Index(index),
        HaveCopy(haveCopy),
        Compresses(Stores(*task) && task->Compress) {}

  TTask* Task = nullptr;
  const char* Prefix = "";
  int32_t Group = 0;
  int32_t Index = 0;
  bool HaveCopy = false;
  bool Compresses = false;
  bool Packed = false;
  TEventBuffer Log;
  std::vector<uint8_t> Bytes;  // the compressed file
};

void TKFS::PackTask(TPackItem& item, size_t worker) {
  TTask& t = *item.Task;
  item.Log.Event(this, lvDetail, t.FileName);
  const int64_t size = t.Stream ? t.Stream->Size() : 0;
  if (size > static_cast<int64_t>(kRefPackMaxInput)) {
    // The codec's 24-bit size field cannot describe it: stored as it is.
    item.Log.Event(this, lvWarning,
                   "Storing " + t.FileName + " uncompressed: " + std::to_string(size) +
                       " bytes are too many to compress");
    return;
  }
  // Without a copy yet, the copy is made of the compressed bytes directly:
  // the same temporary file as copying first and compressing it in place,
  // written once.
  if (!item.HaveCopy) item.Log.Event(this, lvNote, "Creating temporary file for " + t.FileName);
  // Buffers kept from file to file per worker: they only grow, so most
  // files reuse them without allocating or clearing.
  std::vector<uint8_t>& plain = plainBuffers_[worker];
  std::vector<uint8_t>& packed = packedBuffers_[worker];
  try {
    const auto n = static_cast<size_t>(size);
    if (plain.size() < n) plain.resize(n);
    if (packed.size() < CompressBound(n)) packed.resize(CompressBound(n));
    t.Stream->Seek(0);
    const size_t got = t.Stream->Read(plain.data(), n);
    const size_t packedSize = CompressBuffer(std::span(plain.data(), got), packed, Compression);
    item.Bytes.assign(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
  } catch (const TError& e) {
    item.Log.Event(this, lvWarning, "Storing " + t.FileName + " uncompressed: " + e.Message());
    return;
  }
  // The source is read: its descriptor goes before the copy's comes.
  if (!item.HaveCopy) t.Stream->Release();
  item.Packed = true;
}

void TKFS::StorePacked(TPackItem& item) {
  TTask& t = *item.Task;
  if (item.HaveCopy) {
    // The copy made for the hash is compressed in place.
    try {
      t.Stream->Seek(0);
      t.Stream->Write(item.Bytes.data(), item.Bytes.size());
      t.Stream->SetSize(static_cast<int64_t>(item.Bytes.size()));
    } catch (const TError& e) {
      Report(lvWarning, "Storing " + t.FileName + " uncompressed: " + e.Message());
    }
    return;
  }
  std::shared_ptr<TStream> copy;
  try {
    copy = NewPreparedCopy(item.Prefix, item.Group, item.Index);
    copy->Write(item.Bytes.data(), item.Bytes.size());
    copy->Seek(0);
  } catch (const TError& e) {
    // The program's own file failed: the run stops before the game changes.
    if (copy && !Plan) TempFiles.back().Stream.reset();
    throw TError(std::string("Error creating temporary file: ") + e.Message());
  }
  t.Stream = std::move(copy);
}

void TKFS::CompressFiles() {
  Report(lvMessage, "Compressing files");
  Report(lvSection, "compress");
  std::vector<TPackItem> items;
  for (size_t j = 0; j < BigTasks.size(); ++j)
    for (size_t m = 0; m < BigTasks[j].size(); ++m) {
      TTask& t = BigTasks[j][m];
      items.emplace_back(&t, "fsc", static_cast<int32_t>(j), static_cast<int32_t>(m),
                         !t.FshHash.empty());
    }
  for (size_t k = 0; k < MountedBigTasks.size(); ++k)
    for (size_t m = 0; m < MountedBigTasks[k].size(); ++m) {
      TTask& t = MountedBigTasks[k][m];
      items.emplace_back(&t, "bc", static_cast<int32_t>(k), static_cast<int32_t>(m), false);
    }
  const int32_t total = static_cast<int32_t>(items.size());
  const TWorkerPool pool(Threads);
  plainBuffers_.assign(pool.Threads(), {});
  packedBuffers_.assign(pool.Threads(), {});
  TOrderedWork work;
  work.Count = items.size();
  work.Start = [&](size_t i) -> size_t {
    const TTask& t = *items[i].Task;
    if (!items[i].Compresses || !t.Stream) return 0;
    return CompressBound(static_cast<size_t>(
        std::clamp<int64_t>(t.Stream->Size(), 0, static_cast<int64_t>(kRefPackMaxInput))));
  };
  work.HasWork = [&](size_t i) { return items[i].Compresses; };
  work.Work = [&](size_t i, size_t worker) { PackTask(items[i], worker); };
  work.Finish = [&](size_t i) {
    TPackItem& item = items[i];
    Progress(static_cast<int32_t>(i), total);
    if (!item.Compresses) return;
    item.Log.SendTo(Eventer);
    if (item.Packed) StorePacked(item);
    item.Bytes = {};
    if (item.Task->Stream) item.Task->Stream->Release();
  };
  pool.RunOrdered(work);
  // Up to 33 MiB per thread after a large file: not kept for the archive
  // work.
  plainBuffers_ = {};
  packedBuffers_ = {};
}

}  // namespace kelofs
