// File preparation: loading the external files, FSH hashes, compression.
#include <span>
#include <vector>

#include "codec/fsh_image.h"
#include "codec/refpack.h"
#include "fs/kfs.h"
#include "fs/wildcard_match.h"
#include "platform/error.h"
#include "platform/random.h"

namespace kelofs {

namespace {

enum : uint8_t {
  kFshOff = 0,
  kFshRetrieveOnly = 1,
  kFshRetrieveAndRandom = 2,
  kFshRandomOnly = 3,
  kFshGroupRandomOnly = 4,
  kFshGroupRetrieveAndRandom = 5,
};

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

std::string TKFS::RetrieveFshHash(TkeloBIG& archive, int32_t index, const std::string& name) {
  TkeloFSH fsh;
  archive.SeekToFile(index);
  fsh.LoadFromStream(*archive.Stream);
  std::string hash = fsh.Hashes.empty() ? std::string() : fsh.Hashes.front();
  Report(lvNote, name + ": hash retrieved " + hash);
  return hash;
}

void TKFS::WriteFshHashes() {
  Report(lvDetail, "Calculating FSH hashes");
  Report(lvSection, "fsh_hash");
  RandomizeFromClock();
  const TWildcardMask fshMask("*.fsh");
  const int32_t total = TaskTotal(BigTasks);
  int32_t c = 0;
  for (size_t j = 0; j < BigTasks.size(); ++j) {
    TkeloBIG* archive = j < Bigs.size() ? Bigs[j].get() : nullptr;
    TTaskArray& group = BigTasks[j];
    for (size_t m = 0; m < group.size(); ++m) {
      TTask& t = group[m];
      Progress(c++, total);
      // Only what is stored gets a hash: an extract of an .fsh file must
      // not be copied or hashed.
      if (!Stores(t)) continue;
      if (t.FshHashing != kFshOff && fshMask.Matches(t.FileName)) {
        const int32_t o = archive ? archive->IndexOfName(t.Name) : -1;
        const uint8_t mode = t.FshHashing;
        std::string h;
        const bool retrieves = mode == kFshRetrieveOnly || mode == kFshRetrieveAndRandom ||
                               mode == kFshGroupRetrieveAndRandom;
        if (retrieves && o != -1)
          h = RetrieveFshHash(*archive, o, t.Name);
        else if (mode == kFshRandomOnly || (mode == kFshRetrieveAndRandom && o == -1))
          h = MakeRandomHash();
        else if (mode == kFshGroupRandomOnly || (mode == kFshGroupRetrieveAndRandom && o == -1))
          h = t.FshHash;
        t.FshHash = h.substr(0, kMaxTaskFshHash);
      }
      if (t.FshHash.empty()) continue;
      t.Stream = MakeTempCopy("fsh", static_cast<int32_t>(j), t.FileName, t.Stream,
                              static_cast<int32_t>(m));
      if (!t.Stream) {
        SetAsideWithoutCopy(t);
        continue;
      }
      HashTempCopy(t);
      t.Stream->Release();
    }
  }
}

// The image is decoded and hashed in memory and written back once: walking
// it block by block on the file would cost a call for every small read and
// write.
void TKFS::HashTempCopy(TTask& t) {
  TStream& file = *t.Stream;
  std::vector<uint8_t> original;
  try {
    file.Seek(0);
    original = ReadRemainder(file);
    file.Seek(0);
  } catch (const TError& e) {
    Report(lvWarning, "Error hashing " + t.FileName + ": " + e.Message());
    return;
  }
  TMemoryStream image(original);
  try {
    if (IsCompressedStream(image)) {
      Report(lvNote, "Decompressing " + t.FileName);
      // Kept per thread, so that preparing many images reuses one room.
      thread_local TDecodeBuffer decodeBuffer;
      DecompressStream(image, &decodeBuffer);
    }
  } catch (const TError& e) {
    Report(lvWarning, "Error hashing " + t.FileName + ": " + e.Message());
    return;
  }
  Report(lvNote, t.FileName + " hashing: " + t.FshHash);
  TkeloFSH fsh;
  try {
    fsh.LoadFromStream(image);
  } catch (const TError& e) {
    Report(lvWarning, "Error hashing " + t.FileName + ": " + e.Message());
  }
  try {
    fsh.WriteHash(t.FshHash, image);
  } catch (const TError& e) {
    Report(lvWarning, "Error hashing " + t.FileName + ": " + e.Message());
  }
  if (image.Data() == original) return;
  try {
    file.Seek(0);
    file.Write(image.Data());
    file.SetSize(image.Size());
  } catch (const TError& e) {
    Report(lvWarning, "Error hashing " + t.FileName + ": " + e.Message());
  }
  file.Seek(0);
}

void TKFS::CompressTask(TTask& t, const std::string& prefix, int32_t group, int32_t index,
                        bool haveCopy) {
  Report(lvDetail, t.FileName);
  const int64_t size = t.Stream ? t.Stream->Size() : 0;
  if (size > static_cast<int64_t>(kRefPackMaxInput)) {
    // The codec's 24-bit size field cannot describe it: stored as it is.
    Report(lvWarning, "Storing " + t.FileName + " uncompressed: " + std::to_string(size) +
                          " bytes are too many to compress");
    return;
  }
  // Without a copy yet, the copy is made of the compressed bytes directly:
  // the same temporary file as copying first and compressing it in place,
  // written once.
  if (!haveCopy) Report(lvNote, "Creating temporary file for " + t.FileName);
  // Buffers kept from file to file: they only grow, so most files reuse
  // them without allocating or clearing.
  size_t packedSize = 0;
  try {
    const auto n = static_cast<size_t>(size);
    if (plainBuffer_.size() < n) plainBuffer_.resize(n);
    if (packedBuffer_.size() < CompressBound(n)) packedBuffer_.resize(CompressBound(n));
    t.Stream->Seek(0);
    const size_t got = t.Stream->Read(plainBuffer_.data(), n);
    packedSize = CompressBuffer(std::span(plainBuffer_.data(), got), packedBuffer_);
    if (haveCopy) {
      // The copy made for the hash is compressed in place.
      t.Stream->Seek(0);
      t.Stream->Write(packedBuffer_.data(), packedSize);
      t.Stream->SetSize(static_cast<int64_t>(packedSize));
    }
  } catch (const TError& e) {
    Report(lvWarning, "Storing " + t.FileName + " uncompressed: " + e.Message());
    return;
  }
  if (haveCopy) return;
  // The source is read: its descriptor goes before the copy's comes.
  if (t.Stream) t.Stream->Release();
  std::shared_ptr<TDeferredFileStream> copy;
  try {
    copy = NewTempFile(prefix, group, index);
    copy->Write(packedBuffer_.data(), packedSize);
    copy->Seek(0);
  } catch (const TError& e) {
    if (copy) TempFiles.back().Stream.reset();
    Report(lvWarning, std::string("Error creating temporary file: ") + e.Message());
    SetAsideWithoutCopy(t);
    return;
  }
  t.Stream = std::move(copy);
}

void TKFS::CompressFiles() {
  Report(lvMessage, "Compressing files");
  Report(lvSection, "compress");
  const int32_t total = TaskTotal(BigTasks) + TaskTotal(MountedBigTasks);
  int32_t c = 0;
  for (size_t j = 0; j < BigTasks.size(); ++j) {
    TTaskArray& group = BigTasks[j];
    for (size_t m = 0; m < group.size(); ++m) {
      Progress(c++, total);
      TTask& t = group[m];
      if (!Stores(t) || !t.Compress) continue;
      CompressTask(t, "fsc", static_cast<int32_t>(j), static_cast<int32_t>(m), !t.FshHash.empty());
      if (t.Stream) t.Stream->Release();
    }
  }
  for (size_t k = 0; k < MountedBigTasks.size(); ++k) {
    TTaskArray& group = MountedBigTasks[k];
    for (size_t m = 0; m < group.size(); ++m) {
      Progress(c++, total);
      TTask& t = group[m];
      if (!Stores(t) || !t.Compress) continue;
      CompressTask(t, "bc", static_cast<int32_t>(k), static_cast<int32_t>(m), false);
      if (t.Stream) t.Stream->Release();
    }
  }
  // Up to 33 MiB after a large file: not kept for the archive work.
  plainBuffer_ = {};
  packedBuffer_ = {};
}

}  // namespace kelofs
