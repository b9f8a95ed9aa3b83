// Replacing a file by a new version in one step: the new version is written
// completely under a temporary name, flushed to disk and then renamed onto
// the target, so that after any failure the target is either the old file or
// the new one, never a mixture, and no temporary file is left behind.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/stream.h"

namespace kelofs {

// One new version of Target.
//
// Commit flushes the temporary (fsync / FlushFileBuffers), closes it and
// renames it onto Target (Windows: MoveFileEx with MOVEFILE_REPLACE_EXISTING
// | MOVEFILE_WRITE_THROUGH; POSIX: rename, then an fsync of Target's folder
// so that the rename itself is durable). On POSIX the new file takes over
// the permission bits of the file it replaces. A temporary that lies on
// another device than Target (a rename cannot cross devices) is first copied
// to a temporary beside Target, which is flushed and renamed in its place.
// Target's read-only attribute is the caller's business (Windows refuses to
// replace a read-only file).
class TReplacementFile {
 public:
  // Creates the temporary beside target, named by the one rule of
  // base/temporary_names.h from TemporaryBaseBeside(target) (names in
  // use by any file or folder are skipped, never deleted). Throws TError when no name is free or the file cannot be
  // created.
  explicit TReplacementFile(const std::string& target, TShareMode share = TShareMode::Exclusive);
  // Takes over a temporary the caller created elsewhere (its name is the
  // stream's file name); it is deleted on failure like one made here.
  TReplacementFile(const std::string& target, std::unique_ptr<TFileStream> temporary);
  // Discards the temporary unless Commit succeeded.
  ~TReplacementFile();
  TReplacementFile(const TReplacementFile&) = delete;
  TReplacementFile& operator=(const TReplacementFile&) = delete;

  const std::string& TargetName() const { return target_; }
  const std::string& TemporaryName() const { return temporary_; }
  // The temporary, open for reading and writing until Commit or Discard.
  // Throws TError after either.
  TFileStream& Stream();

  // Puts the temporary in Target's place as described above. On failure the
  // temporary (and any copy of it) is deleted, Target is unchanged and the
  // error is thrown: TError "Cannot rename <from> to <to>: <OS message>" for
  // a refused rename, the stream's errors for a failed flush or copy.
  void Commit();
  // Commit for callers that put several files in place together: they
  // flushed the temporary themselves (FlushTogether on Stream()), and the
  // rename may not survive a power cut until they call SyncDirectory on
  // Target's folder (POSIX). A copy made across devices is made durable
  // whole, as by Commit.
  void CommitFlushed();
  // Asks the system to begin writing the temporary to disk, so that a later
  // Commit waits less (a hint, as TFileStream::StartFlush).
  void StartFlush();
  // Closes and deletes the temporary; nothing after Commit.
  void Discard() noexcept;

 private:
  // flushed: the caller flushed the temporary and flushes the folder.
  void Finish(bool flushed);

  std::string target_;
  std::string temporary_;
  std::unique_ptr<TFileStream> stream_;
  bool done_ = false;
};

// Writes bytes as the new content of target through a TReplacementFile.
void ReplaceFileContent(const std::string& target, std::span<const uint8_t> bytes);

}  // namespace kelofs
