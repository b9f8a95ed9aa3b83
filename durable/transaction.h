// A run that changes a file system or an archive is all or nothing. The
// transaction of one file system (anchored at its FAT) or one archive holds
// its lock for the run's life, finishes first what a stopped run left in its
// journal, and either commits the run's changes or rolls them back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "durable/journal.h"
#include "durable/undo_record.h"
#include "platform/error.h"
#include "platform/run_lock.h"

namespace kelofs {

// Names of the lock and the journal beside an anchor file.
std::string LockFileName(const std::string& anchor);
std::string JournalFileName(const std::string& anchor);

// The message of a second run that finds the lock taken.
std::string InUseMessage(const std::string& shown);

// What a second run that finds the lock taken throws.
class TInUseError : public TError {
 public:
  using TError::TError;
};

// Where the room's warnings go (the run's log); may be empty.
using TDurableReport = std::function<void(const std::string& warning)>;

// The anchors (a file system's FAT, an archive) in folder that a journal
// lies beside, newest journal first; with locks, also those whose lock file
// alone is there (a run stopped before its first write). folder ends with
// a separator or is empty for the current directory.
std::vector<std::string> AnchorsIn(const std::string& folder, bool withLocks);

// Finishes every run that a journal in folder tells of, newest first, each
// under its own lock, with the warnings a transaction gives; with locks,
// also lets go of lock files that no run holds. Anchors this process holds
// a transaction on are left to it. Throws TInUseError InUseMessage when
// another run holds the lock of one (it is still writing; for a reading run
// the message adds that nothing was read), and recovery's errors. Returns
// how many journals there were.
int RecoverJournalsIn(const std::string& folder, const TDurableReport& report,
                      bool withLocks = false, bool reading = false);

class TTransaction {
 public:
  // Takes the lock of anchor or throws TInUseError InUseMessage(shown); then
  // recovers a journal that a stopped run left, with a warning naming
  // that run's date and the outcome. Recovery errors are thrown.
  TTransaction(const std::string& anchor, const std::string& shown, TDurableReport report);
  // Rolls back what was not committed (after the owner closed its files),
  // reporting failures as warnings, and lets go of the lock.
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  TJournal& Journal() { return *journal_; }
  const std::string& Shown() const { return shown_; }

  // At Commit, what a rollback would have needed becomes the run's undo
  // record, and the history is pruned to keeping.Keep records. Without
  // this call the history is left alone.
  void KeepUndo(TUndoKeeping keeping) { undo_ = std::move(keeping); }

  // Every write of the run is on disk (the caller flushed its files).
  // Failing to keep the undo record or to prune the history fails no
  // commit: the reasons are left in UndoProblems.
  void Commit();
  const std::vector<std::string>& UndoProblems() const { return undoProblems_; }
  // Puts back everything the run changed; the files it wrote must be
  // closed. Nothing happens when nothing was written. Throws TError when a
  // step fails (the journal then stays for the next start).
  void RollBack();

 private:
  void Report(const std::string& text);

  std::string anchor_;
  std::string shown_;
  TDurableReport report_;
  std::unique_ptr<TRunLock> lock_;
  std::unique_ptr<TJournal> journal_;
  bool finished_ = false;
  TUndoKeeping undo_;
  std::vector<std::string> undoProblems_;
};

}  // namespace kelofs
