/*
 * Takes a run's lock beside the anchor file, recovers any journal a stopped run left, and only
 * then opens the run's own journal. Commit and RollBack both mark the transaction finished, and
 * the destructor rolls back whatever was never committed before releasing the journal and then the
 * lock. Recovery and rollback outcomes reach the optional eventer as warnings.
 */
#include "formats/transaction.h"

#include "platform/error.h"
#include "platform/files.h"

namespace kelofs {

namespace {
std::string DateOrUnknown(const std::string& date) {
  return date.empty() ? "an unknown date" : date;
}
}  // namespace

std::string LockFileName(const std::string& anchor) {
  return anchor + ".kfslock";
}

std::string JournalFileName(const std::string& anchor) {
  return anchor + ".kfsjournal";
}

std::string InUseMessage(const std::string& shown) {
  return shown + " is in use by another run of kelofs";
}

TTransaction::TTransaction(const std::string& anchor, const std::string& shown, TEventer* eventer)
    : shown_(shown), eventer_(eventer) {
  // The lock is taken before any journal is touched, so a second run throws InUseMessage without
  // recovering or replacing the first run's journal.
  lock_ = TRunLock::TryAcquire(LockFileName(anchor));
  if (!lock_) throw TError(InUseMessage(shown));
  const std::string journalName = JournalFileName(anchor);
  const TRecovery recovery = RecoverJournal(journalName);
  if (recovery.Outcome == TRecoveryOutcome::RolledBack)
    Report(lvWarning, "A run of " + DateOrUnknown(recovery.Started) + " on " + shown +
                          " was interrupted: its changes were rolled back, the game is as it was "
                          "before that run");
  else if (recovery.Outcome == TRecoveryOutcome::Finished)
    Report(lvWarning, "A run of " + DateOrUnknown(recovery.Started) + " on " + shown +
                          " was interrupted after it had finished: its changes stand, its "
                          "leftover files were deleted");
  // The run's journal is created only after recovery has dealt with a file left under the same
  // name.
  journal_ = std::make_unique<TJournal>(journalName);
}

TTransaction::~TTransaction() {
  if (!finished_) {
    // RollBack errors are caught because a destructor must not throw; the journal then stays for
    // the next start to finish.
    try {
      RollBack();
    } catch (const std::exception& error) {
      Report(lvWarning, "Rolling back the changes to " + shown_ + " failed (" + error.what() +
                            "); the next start of kelofs on it finishes the rollback");
    }
  }
  // The journal goes before the lock, so it is released while other runs are still kept out.
  journal_.reset();
  lock_.reset();
}

void TTransaction::Commit() {
  journal_->Commit();
  // Set only after the journal commits: if Commit throws, the destructor still rolls back.
  finished_ = true;
  lock_->Release();
}

void TTransaction::RollBack() {
  if (finished_) return;
  // State is read from the old journal before assigning a new object under the same name destroys
  // it, so RecoverJournal works from the file on disk.
  const bool changed = journal_->ChangesGame();
  const bool exists = journal_->Exists();
  const std::string name = journal_->FileName();
  journal_ = std::make_unique<TJournal>(name);
  // With no journal file there is nothing to recover; the default TRecovery is used, and only
  // changed decides the warning.
  const TRecovery recovery = exists ? RecoverJournal(name) : TRecovery{};
  // Set only once recovery returned: if RecoverJournal throws, the destructor calls RollBack
  // again.
  finished_ = true;
  if (recovery.Outcome == TRecoveryOutcome::Finished)
    Report(lvWarning, "The run failed after its changes to " + shown_ +
                          " were complete: they stand, its leftover files were deleted");
  else if (changed)
    Report(lvWarning, "The run stopped before it finished: its changes to " + shown_ +
                          " were rolled back, the game is as it was before it");
}

void TTransaction::Report(TLevel level, const std::string& text) {
  // Without an eventer, reports are dropped.
  if (eventer_) eventer_->Event(this, level, text);
}

}  // namespace kelofs
