// The undo history of one anchor (a file system's FAT, or an archive by
// itself): what each committed run would have rolled back, kept after its
// commit so that the run can be undone later (durable/undo_plan.h).
//
// The records lie in one folder beside the anchor, anchor + ".kfsundo".
// Record N (four digits at least, counting up) is made of
//   N.journal     the run's committed journal (old bytes, final states);
//   N-NAME        the backup of the game file NAME (its name relative to the
//                 anchor's folder, separators written "[slash]");
//   N.kfsrecord   its description, written last: a record without one, or
//                 with one that cannot be read, was being kept when the
//                 run stopped and counts for nothing.
// Nothing in the folder is named *.kfsjournal, so that no recovery takes a
// kept journal for a stopped run's.
//
// Description layout, little-endian: "KFSU", u32 version (1); texts are u32
// length and bytes. Text date (local, "YYYY-MM-DD HH:MM:SS"), text what (the
// script or mode and its arguments), text folder (the anchor's folder as the
// run named it: every name in the journal begins with it); u32 count and
// the changed files' names relative to that folder; u32 count and per kept
// file: text its name in the record's folder, text the game file it is the
// backup of (relative; empty for the journal), u64 its size. Last a u32
// check (the journal's piece check) over everything before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelofs {

// What a transaction does with its run's undo history.
struct TUndoKeeping {
  // False: the history is left alone (recovery, an undo itself).
  bool Active = false;
  // Records kept after the commit, the run's own included. 0 keeps none
  // and removes the folder.
  int Keep = 3;
  // The script or mode and its arguments, for the history.
  std::string What;
};

inline constexpr int kDefaultUndoRecords = 3;

enum class TUndoRecordState {
  Complete,
  Unfinished,  // a run stopped while keeping it: no readable description
  Damaged,     // described, but a file it holds is missing or not its size
};

struct TUndoKeptFile {
  std::string Name;  // the file in the record's folder, with that folder
  std::string Of;    // the game file it holds the old content of (relative); empty: the journal
  int64_t Size = 0;
};

struct TUndoRecord {
  int Number = 0;
  TUndoRecordState State = TUndoRecordState::Complete;
  std::string Problem;      // Unfinished, Damaged: what is wrong
  std::string Description;  // the description's file, with the folder
  std::string Date;
  std::string What;
  std::string Folder;                // the anchor's folder when the run was made
  std::vector<std::string> Changed;  // relative to Folder
  std::vector<TUndoKeptFile> Files;  // as described; the journal among them
  int64_t Bytes = 0;                 // every file of the record on disk now

  // The record's journal; empty when it has none.
  std::string JournalName() const;
  // The kept old content of the game file relative; empty when none.
  std::string BackupOf(const std::string& relative) const;
};

std::string UndoFolderName(const std::string& anchor);
// The record's description and its journal in the folder.
std::string UndoDescriptionName(const std::string& folder, int number);

// Every record of anchor, newest first, read and never changed. Throws only
// what the platform throws for a folder it cannot list.
std::vector<TUndoRecord> ListUndoRecords(const std::string& anchor);

// After the commit point of a run on anchor: moves its journal and the
// backups of the run into a new record (renames, no copies) and writes the
// record's description, flushed. changed: the game files the run changed
// (absolute). Throws TError; what was moved before the failure is an
// unfinished record, removed by the next pruning. A power cut before the
// file system has written the folder's names leaves the record unfinished
// or damaged, never one that restores wrong bytes: the files moved in were
// on disk already.
void KeepUndoRecord(const std::string& anchor, const std::string& journal,
                    const std::vector<std::string>& backups,
                    const std::vector<std::string>& changed, const std::string& what);

// Removes the records beyond the newest keep complete ones, and every
// unfinished or damaged one; keep 0 removes the folder with everything in
// it. With keep > 0, the journal of the newest record removed becomes the
// spare journal beside anchor (KeepAsSpareJournal: only when there is none
// and the volume has room to spare). Returns the bytes of the records
// removed, the spare's among them. Throws TError when a file cannot be
// deleted.
int64_t PruneUndoRecords(const std::string& anchor, int keep);

// The bytes PruneUndoRecords(anchor, keep) returns once a run has added its
// own record (keep > 0) or kept none (keep 0).
int64_t UndoBytesPruned(const std::string& anchor, int keep);

// Gives up record number of anchor's history (its description first, so
// that a stop half-way leaves an unfinished record), then the folder when
// nothing is left in it. Throws TError.
void RemoveUndoRecord(const std::string& anchor, int number);
// The folder, when it holds nothing any more.
void RemoveEmptyUndoFolder(const std::string& anchor);

}  // namespace kelofs
