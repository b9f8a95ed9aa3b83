// A run that changes a file system or an archive is all or nothing. The
// transaction of one file system (anchored at its FAT) or one archive holds
// its lock for the run's life, finishes first what a stopped run left in its
// journal, and either commits the run's changes or rolls them back.
#pragma once

#include <memory>
#include <string>

#include "formats/journal.h"
#include "platform/run_lock.h"
#include "progress/eventer.h"

namespace kelofs {

// Names of the lock and the journal beside an anchor file.
std::string LockFileName(const std::string& anchor);
std::string JournalFileName(const std::string& anchor);

// The message of a second run that finds the lock taken.
std::string InUseMessage(const std::string& shown);

class TTransaction {
 public:
  // Takes the lock of anchor or throws TError InUseMessage(shown); then
  // recovers a journal that a stopped run left, with an lvWarning naming
  // that run's date and the outcome. Recovery errors are thrown.
  TTransaction(const std::string& anchor, const std::string& shown, TEventer* eventer);
  // Rolls back what was not committed (after the owner closed its files),
  // reporting failures as warnings, and lets go of the lock.
  ~TTransaction();
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  TJournal& Journal() { return *journal_; }
  const std::string& Shown() const { return shown_; }

  // Every write of the run is on disk (the caller flushed its files).
  void Commit();
  // Puts back everything the run changed; the files it wrote must be
  // closed. Nothing happens when nothing was written. Throws TError when a
  // step fails (the journal then stays for the next start).
  void RollBack();

 private:
  void Report(TLevel level, const std::string& text);

  std::string shown_;
  TEventer* eventer_;
  std::unique_ptr<TRunLock> lock_;
  std::unique_ptr<TJournal> journal_;
  bool finished_ = false;
};

}  // namespace kelofs
