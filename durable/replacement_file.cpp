/*
 * Puts a new version of a file in its target's place in one step: the bytes go to a temporary
 * beside the target, or to one the caller handed over, which Finish flushes, closes and renames
 * onto the target. When the rename returns false, the temporary is copied into a second
 * replacement beside the target and that one is committed instead. Any error deletes the
 * temporary, and done_ stops the destructor from touching it after a commit or discard.
 */
#include "durable/replacement_file.h"

#include "platform/error.h"
#include "platform/files.h"
#include "base/temporary_names.h"

namespace kelofs {

namespace {

// Tries the numbered names in order and returns the first that no file or folder holds; names
// already in use are never reused or removed.
std::string FreeNameBeside(const std::string& target) {
  for (int n = 0; n < kMaxTemporaryNames; ++n) {
    std::string name = TemporaryName(TemporaryBaseBeside(target), n);
    if (!FileExists(name) && !DirectoryExists(name)) return name;
  }
  throw TError("Cannot replace " + target + ": no free temporary file name beside it");
}

}  // namespace

TReplacementFile::TReplacementFile(const std::string& target, TShareMode share)
    : target_(target), temporary_(FreeNameBeside(target)) {
  stream_ = std::make_unique<TFileStream>(temporary_, TFileMode::Create, share);
}

TReplacementFile::TReplacementFile(const std::string& target,
                                   std::unique_ptr<TFileStream> temporary)
    : target_(target), stream_(std::move(temporary)) {
  if (!stream_) throw TError("No temporary file to replace " + target + " with");
  temporary_ = stream_->FileName();
}

TReplacementFile::~TReplacementFile() {
  Discard();
}

TFileStream& TReplacementFile::Stream() {
  if (!stream_) throw TError("The temporary file for " + target_ + " is closed");
  return *stream_;
}

void TReplacementFile::Commit() {
  Finish(false);
}

void TReplacementFile::CommitFlushed() {
  Finish(true);
}

void TReplacementFile::StartFlush() {
  Stream().StartFlush();
}

void TReplacementFile::Finish(bool flushed) {
  TFileStream& stream = Stream();
  try {
    if (!flushed) stream.Flush();
    stream_.reset();
    if (!(flushed ? RenameOnto(temporary_, target_) : RenameOntoDurably(temporary_, target_))) {
      // Another device: the copy is made complete beside the target first.
      TReplacementFile beside(target_);
      {
        TFileStream source(temporary_, TFileMode::OpenRead, TShareMode::DenyWrite);
        CopyStream(source, beside.Stream());
      }
      // Commit, not CommitFlushed, so the copy is made durable whole even when the caller flushes
      // the folder itself.
      beside.Commit();
      RemoveFile(temporary_);
    }
  } catch (...) {
    // Discard sets done_, so the destructor later does nothing more.
    Discard();
    throw;
  }
  done_ = true;
}

void TReplacementFile::Discard() noexcept {
  if (done_) return;
  done_ = true;
  stream_.reset();
  RemoveFile(temporary_);
}

void ReplaceFileContent(const std::string& target, std::span<const uint8_t> bytes) {
  TReplacementFile replacement(target);
  replacement.Stream().Write(bytes);
  replacement.Commit();
}

}  // namespace kelofs
