/*
 * Guards the runs that change one anchor file, a file system's FAT or an archive, with a lock file
 * and a journal beside it. A TTransaction takes the lock, finishes any journal a stopped run left,
 * opens a fresh journal and lists its anchor in a process-wide set while it lives. Commit can turn
 * the journal's backups into an undo record and then releases the lock; otherwise the destructor
 * rolls back. RecoverJournalsIn settles leftover journals, and optionally lone locks, by opening a
 * transaction and committing it at once.
 */
#include "durable/transaction.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "base/ascii_text.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/find_files.h"

namespace kelofs {

namespace {

constexpr const char* kJournalSuffix = ".kfsjournal";
constexpr const char* kLockSuffix = ".kfslock";

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string DateOrUnknown(const std::string& date) {
  return date.empty() ? "an unknown date" : date;
}

// Anchors this process holds a transaction on: their journals are the
// process's own, not a stopped run's.
std::set<std::string>& HeldAnchors() {
  static std::set<std::string> held;
  return held;
}

void ReportRecovery(const TRecovery& recovery, const std::string& shown,
                    const TDurableReport& report) {
  // An empty report function drops the warning; other outcomes give no warning at all.
  if (!report) return;
  if (recovery.Outcome == TRecoveryOutcome::RolledBack)
    report("A run of " + DateOrUnknown(recovery.Started) + " on " + shown +
           " was interrupted: its changes were rolled back, the game is as it was before that run");
  else if (recovery.Outcome == TRecoveryOutcome::Finished)
    report("A run of " + DateOrUnknown(recovery.Started) + " on " + shown +
           " was interrupted after it had finished: its changes stand, its leftover files were "
           "deleted");
}

// What a journal's anchor is shown as: an archive by its name, a file
// system's FAT by its folder.
std::string ShownAnchor(const std::string& anchor, const std::string& folder) {
  // Example: anchor "games/x/FIFA.FAT" in folder "games/x/" is shown as "games/x"; an empty folder
  // gives ".", and a lone "/" is kept because trimming stops at one character.
  if (!EndsWith(LowerCase(anchor), ".fat")) return anchor;
  std::string shown = folder.empty() ? std::string(".") : folder;
  while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\'))
    shown.pop_back();
  return shown;
}

}  // namespace

std::string LockFileName(const std::string& anchor) {
  return anchor + kLockSuffix;
}

std::string JournalFileName(const std::string& anchor) {
  return anchor + kJournalSuffix;
}

std::string InUseMessage(const std::string& shown) {
  return shown + " is in use by another run of kelofs";
}

std::vector<std::string> AnchorsIn(const std::string& folder, bool withLocks) {
  std::vector<std::pair<int64_t, std::string>> found;
  std::set<std::string> seen;
  auto collect = [&](const char* suffix) {
    const std::string_view end(suffix);
    for (const std::string& name : FindFiles(folder, std::string("*") + suffix)) {
      if (!EndsWith(name, end)) continue;  // the pattern ignores letter case
      TFileStamp stamp;
      if (!GetFileStamp(folder + name, stamp)) continue;
      const std::string anchor = folder + name.substr(0, name.size() - end.size());
      // The anchor is the name without the suffix, so "a.fat.kfsjournal" gives folder + "a.fat";
      // an anchor already seen is not added again, so a lock beside a journal adds nothing.
      if (seen.insert(anchor).second) found.emplace_back(stamp.WriteTime, anchor);
    }
  };
  collect(kJournalSuffix);
  // Newest first: a later run's changes are undone before those of the run
  // it followed.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  // Lock-only anchors are collected after the sort, so they follow all journal anchors in the
  // order FindFiles gave them.
  if (withLocks) collect(kLockSuffix);
  std::vector<std::string> anchors;
  for (auto& [time, anchor] : found)
    anchors.push_back(std::move(anchor));
  return anchors;
}

int RecoverJournalsIn(const std::string& folder, const TDurableReport& report, bool withLocks,
                      bool reading) {
  int journals = 0;
  for (const std::string& anchor : AnchorsIn(folder, withLocks)) {
    if (HeldAnchors().count(anchor)) continue;
    // Only anchors with a journal are counted; a lone lock is released but not counted.
    if (FileExists(JournalFileName(anchor))) ++journals;
    try {
      // The constructor recovers the journal under the anchor's lock, and committing the unused
      // new journal then lets go of the lock.
      TTransaction transaction(anchor, ShownAnchor(anchor, folder), report);
      transaction.Commit();
    } catch (const TInUseError& e) {
      if (!reading) throw;
      // Reading a game that another run is half-way through writing would
      // show files that are not there.
      throw TInUseError(std::string(e.Message()) +
                        ", which has not finished writing it; nothing was read");
    }
  }
  return journals;
}

TTransaction::TTransaction(const std::string& anchor, const std::string& shown,
                           TDurableReport report)
    : anchor_(anchor), shown_(shown), report_(std::move(report)) {
  // The lock comes first, so the journal is recovered only while no other run can write beside it.
  lock_ = TRunLock::TryAcquire(LockFileName(anchor));
  if (!lock_) throw TInUseError(InUseMessage(shown));
  const std::string journalName = JournalFileName(anchor);
  ReportRecovery(RecoverJournal(journalName), shown, report_);
  journal_ = std::make_unique<TJournal>(journalName);
  journal_->UseSpare(SpareJournalFileName(anchor));
  // Recorded last, so an anchor whose constructor threw is not in the set.
  HeldAnchors().insert(anchor_);
}

TTransaction::~TTransaction() {
  if (!finished_) {
    try {
      RollBack();
    } catch (const std::exception& error) {
      Report("Rolling back the changes to " + shown_ + " failed (" + error.what() +
             "); the next start of kelofs on it finishes the rollback");
    }
  }
  // The journal is closed while the lock is still held, and the anchor leaves the set last.
  journal_.reset();
  lock_.reset();
  HeldAnchors().erase(anchor_);
}

void TTransaction::Commit() {
  TJournal::TKeepAfterCommit keep;
  if (undo_.Active && undo_.Keep > 0) {
    // The callback captures the changed files as they are before the journal commits.
    keep = [this, changed = journal_->ChangedFiles()](const std::string& journal,
                                                      const std::vector<std::string>& backups) {
      try {
        KeepUndoRecord(anchor_, journal, backups, changed, undo_.What);
      } catch (const std::exception& error) {
        undoProblems_.push_back("The undo record of the run on " + shown_ + " could not be kept (" +
                                error.what() + "); the run's changes stand");
      }
    };
  }
  journal_->Commit(keep);
  // Set only once the journal commit has returned; if it throws, the destructor rolls back.
  finished_ = true;
  if (undo_.Active) {
    try {
      // Pruning needs only Active: with Keep at zero no record is kept, yet the history is still
      // pruned.
      PruneUndoRecords(anchor_, undo_.Keep);
    } catch (const std::exception& error) {
      undoProblems_.push_back("Removing old undo records of " + shown_ + " failed (" +
                              error.what() + ")");
    }
  }
  lock_->Release();
}

void TTransaction::RollBack() {
  if (finished_) return;
  // The journal's state is read before it is replaced, because the fresh TJournal of the same name
  // destroys the old one and recovery then reads only what is on disk.
  const bool changed = journal_->ChangesGame();
  const bool exists = journal_->Exists();
  const std::string name = journal_->FileName();
  journal_ = std::make_unique<TJournal>(name);
  const TRecovery recovery = exists ? RecoverJournal(name) : TRecovery{};
  finished_ = true;
  // A finished journal's changes stand; otherwise a warning is given only when the run changed the
  // game, so a run that wrote nothing ends silently.
  if (recovery.Outcome == TRecoveryOutcome::Finished)
    Report("The run failed after its changes to " + shown_ +
           " were complete: they stand, its leftover files were deleted");
  else if (changed)
    Report("The run stopped before it finished: its changes to " + shown_ +
           " were rolled back, the game is as it was before it");
}

void TTransaction::Report(const std::string& text) {
  if (report_) report_(text);
}

}  // namespace kelofs
