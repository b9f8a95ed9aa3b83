// The journal of a run that changes a file system or an archive: what it
// takes to put every file of the game back as it was, on disk before the
// game is touched, so that the next start can finish what a stopped run
// could not.
//
// Layout, little-endian: "KFSJ", u32 version (5; 1 to 4 are still read),
// u64 salt (version 5: the run's own, never 0), then records. A record is u8
// kind, u32 payload size, the payload and u32 check over kind, size and
// payload (version 2: the four-lane check described in journal.cpp, started
// from the salt in version 5; version 1: FNV-1a). Texts in payloads are u32 length and
// bytes; positions and sizes u64. A record that ends early or fails its
// check ends the journal: it was being written when the run stopped, so
// what it announces was never begun. A journal made from a spare (below)
// keeps earlier runs' records behind its own: under another salt, their
// checks fail, and the first of them ends the journal.
//
// The spare: a committed journal is not deleted but renamed to the spare
// name its transaction gives (cut to at most kMaxSpareJournalBytes), and the
// next run's journal is written over it. Deleting a journal costs the disk
// as much as a good part of writing it on volumes that give freed blocks
// back at once; writing over blocks already there costs nothing more.
//
// Kinds: 1 started (local date and time of the run's start); 2 temporary
// file (name); 3 changed file (name; a list for people; recovery deletes
// the replacement temporaries beside it); 4 old size (name, size); 5 old
// bytes (name, offset, bytes); 6 backup (name, backup name); 7 created file
// (name); 8 committed. Version 3 adds: 9 read-only attribute cleared
// (name); 10 final state (name, u64 size, u32 piece count, then per piece
// u64 offset, u64 length, u32 check of those bytes): what the file looks
// like once the run is done with it; 11 rollback begun (recovery checked
// the files and started to restore them). Version 4 adds: 12 old zero bytes
// (name, u64 offset, u64 length of at most 1 MiB): a stretch that held only
// zero bytes, kept by its length instead of kind 5's bytes.
//
// Recovery never undoes later work: before it restores anything it checks
// every file it would change whose last record is a final state. A file that
// is in none of the states the run noted, nor as it was before the run (its
// old bytes, or its backup), was changed by another program or run since,
// and recovery refuses, naming it, with everything left in place. A file
// whose old bytes were kept after its last final state was being written
// when the run stopped: torn by the run itself, it is rolled back unchecked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/temporary_names.h"
#include "durable/byte_range.h"
#include "platform/stream.h"

namespace kelofs {

class TReplacementFile;

class TJournal {
 public:
  // Nothing is written until the first record.
  explicit TJournal(std::string fileName);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  const std::string& FileName() const { return fileName_; }
  // The spare journal beside this one: taken, when it exists, as the
  // journal's file at the first record, and made of the journal at commit.
  // Its head is rewritten and on disk before it takes the journal's name,
  // so no earlier run's records are ever found under that name.
  void UseSpare(std::string spareName, int64_t maxBytes = kMaxSpareJournalBytes);
  static constexpr int64_t kMaxSpareJournalBytes = int64_t{128} << 20;
  // Some record announced a change of a game file.
  bool ChangesGame() const { return changesGame_; }
  bool Exists() const { return stream_ != nullptr; }

  // A temporary file of the run, deleted whatever the outcome. Written but
  // not flushed: a stray temporary file is harmless, a lost game is not.
  void NoteTemporary(const std::string& name);
  // Lists a game file the run will change (flushed by Flush).
  void NoteChange(const std::string& name);
  // Keeps the old bytes of ranges of file (and its old size) before they
  // are overwritten in place; flushed. Stretches of zero bytes are kept by
  // their length. Ranges beyond the end keep nothing but the size. Throws
  // TError.
  void SaveRanges(const std::string& name, TStream& file, const std::vector<TByteRange>& ranges);
  // True when the old bytes of [offset, offset + length) of name (as far
  // as the file reached) were kept already.
  bool Covers(const std::string& name, int64_t offset, int64_t length) const;
  // Whether every byte of [offset, offset + length) of name was zero when
  // the last SaveRanges of name read it (false for bytes it did not read).
  // Right until something writes there: a caller that writes zeros over
  // such bytes may pass over them instead.
  bool SavedAsZeros(const std::string& name, int64_t offset, int64_t length) const;
  // Creates, for a replacement of target, a temporary beside it (target +
  // ".~tmp", else ".~tmp1", ...; names in use are skipped), noted before it
  // exists. Throws TError.
  std::unique_ptr<TFileStream> NewTemporaryBeside(const std::string& target);
  // Before a file is replaced whole: a file that does not exist yet is
  // noted as created (rollback deletes it); an existing one keeps its old
  // content under BackupName until commit: as a second name where the file
  // system allows it, else renamed away. With moveAway it is always renamed
  // away, for callers that write the new file under the old name instead
  // of renaming a finished copy onto it. Once per file and run. Throws.
  void KeepBackup(const std::string& name, bool moveAway = false);
  // Before the run clears name's read-only attribute: noted (and flushed)
  // so that a rollback sets it again. Nothing for a file without it.
  void NoteReadOnlyCleared(const std::string& name);
  // The run is done writing name (whose content is file, or the file of
  // that name when file is null): its size and the checks of what it wrote
  // are noted, for recovery to tell later changes from the run's own. A
  // file patched in place is checked over its kept ranges; a file replaced
  // whole over its first kFinalHeadBytes and last kFinalTailBytes. Written,
  // not flushed: the next flush takes it along. Throws TError.
  void NoteFinalState(const std::string& name, TStream* file = nullptr);
  // The checks of name's kept ranges taken from the writes through file as
  // they pass, while the returned watch lives, so that NoteFinalState(name,
  // &file, watch) reads back only what the watch could not take: a piece
  // written out of order, twice, in part, or by a copy inside the system.
  // Right only while every write to name goes through file.
  class TWriteWatch {
   public:
    virtual ~TWriteWatch() = default;
  };
  std::unique_ptr<TWriteWatch> WatchWrites(const std::string& name, TFileStream& file);
  void NoteFinalState(const std::string& name, TStream* file, TWriteWatch* watch);
  // The backup of name was kept (or its creation noted) in this run.
  bool KeptBackup(const std::string& name) const { return backedUp_.count(name) != 0; }
  // Takes temporary, complete content for target (made by the caller, its
  // name noted as a temporary) to put in target's place together with the
  // run's other pending replacements; until then target keeps its old
  // content. A later replacement of the same target takes this one's place.
  // The disk is asked to begin writing the temporary now. Throws TError.
  void ReplaceLater(const std::string& target, std::unique_ptr<TFileStream> temporary);
  // Puts every pending replacement in place: the final states of the new
  // contents and the backups (or creations) of the targets noted, then the
  // journal, every new content and alsoFlush (files of the run patched in
  // place, whose bytes must be on disk before it commits) flushed together
  // (FlushTogether), the backups made and their folders flushed once, each
  // new content renamed onto its target, and each folder flushed once.
  // Commit does it first, and every call that names a pending target does
  // it before it acts. Throws TError; the temporaries not yet in place are
  // then deleted.
  void FinishReplacements(std::span<TFileStream* const> alsoFlush = {});
  // Pushes the journal and its folder to disk.
  void Flush();

  // What a commit may hand on instead of deleting it: called after the
  // commit point, with the journal closed, its file's name and the backups
  // of the run; it renames away what it keeps. Whatever it leaves is
  // deleted as before; an error it throws reaches Commit's caller after
  // that.
  using TKeepAfterCommit =
      std::function<void(const std::string& journal, const std::vector<std::string>& backups)>;
  // The run's writes are all on disk: the journal says so (the commit
  // point), the temporary files go, keep (when given, and the run changed
  // the game) takes what it keeps, then the backups go and the journal
  // becomes the spare (or is deleted, without one).
  void Commit(const TKeepAfterCommit& keep = {});
  // The game files the run changed, created or replaced, sorted.
  std::vector<std::string> ChangedFiles() const;

 private:
  // record: room for the record's head, then the start of its payload, whose
  // rest is more; the head and the check are filled in and the whole record
  // written at the journal's end in one write.
  void Append(uint8_t kind, std::vector<uint8_t>& record, std::span<const uint8_t> more = {});
  // The old bytes [offset, offset + bytes.size()) of name as records: the
  // stretches of whole zero blocks by their length, the rest as they are.
  void AppendOldBytes(const std::string& name, int64_t offset, std::span<const uint8_t> bytes,
                      std::map<int64_t, int64_t>& zeros);
  void Open();
  // Writes head over the spare, renames it to the journal's name and opens
  // it; false, with nothing of the spare left to trust, when any step fails.
  bool TakeSpare(std::span<const uint8_t> head);
  // The committed journal, closed, made the spare or deleted.
  void Retire();
  // Finishes the pending replacements when one of them is name's.
  void SettlePending(const std::string& name);
  // The records of KeepBackup for the names not kept yet, unflushed; adds
  // to made the (name, backup name) pairs to make once they are on disk.
  void NoteBackups(const std::vector<std::string>& names,
                   std::vector<std::pair<std::string, std::string>>& made);
  // Makes noted backups; adds the folders whose names changed.
  void MakeBackups(const std::vector<std::pair<std::string, std::string>>& made, bool moveAway,
                   std::set<std::string>& folders);

  std::string fileName_;
  std::string spareName_;
  int64_t maxSpareBytes_ = kMaxSpareJournalBytes;
  std::unique_ptr<TFileStream> stream_;
  // Where the next record goes: a journal made from a spare is longer than
  // its records.
  int64_t end_ = 0;
  uint64_t salt_ = 0;
  bool changesGame_ = false;
  bool flushedOnce_ = false;
  std::set<std::string> backedUp_;
  std::vector<std::string> backups_;
  std::vector<std::string> temporaries_;
  struct TKept {
    int64_t OldSize = 0;
    std::vector<std::pair<int64_t, int64_t>> Ranges;  // offset, end
    std::map<int64_t, int64_t> Zeros;  // offset, end: read as zero by the last SaveRanges
  };
  std::map<std::string, TKept> kept_;
  std::vector<std::unique_ptr<TReplacementFile>> pending_;
  // Reused by every record of old bytes and every check of a file's pieces.
  std::unique_ptr<uint8_t[]> scratch_;
  size_t scratchSize_ = 0;
  uint8_t* Scratch(size_t size);
};

enum class TRecoveryOutcome {
  NoJournal,   // nothing to do
  RolledBack,  // the run had not committed: everything is as before it
  Finished,    // the run had committed: its changes stand, its leftovers went
};

struct TRecovery {
  TRecoveryOutcome Outcome = TRecoveryOutcome::NoJournal;
  std::string Started;  // the stopped run's local date and time
};

// Clears name's read-only attribute for a write of the run; with a journal
// the change is noted first, so that a rollback sets it again.
void ClearReadOnlyInRun(const std::string& name, TJournal* journal);

// What a journal tells without acting on it: for a look that must change
// nothing (a check of a game), never for recovery.
struct TJournalInspection {
  // The run had committed: recovery would only clear up after it.
  bool Committed = false;
  // Empty when recovery could read the journal; otherwise why it would
  // refuse it (not a journal of this program, a record that cannot be
  // read, a file named outside the journal's folder).
  std::string Damage;
  std::string Started;  // the stopped run's local date and time, if noted
};

// Reads journalName and answers as above. Writes nothing, recovers nothing.
// Throws the platform's error when the file cannot be opened or read.
TJournalInspection InspectJournal(const std::string& journalName);

// The spare journal's name beside an anchor file.
std::string SpareJournalFileName(const std::string& anchor);

// Makes journal, a committed journal no longer needed, the spare when there
// is none yet and the volume has eight times its size free (cut to
// maxBytes); true when it did.
bool KeepAsSpareJournal(const std::string& journal, const std::string& spareName,
                        int64_t maxBytes = TJournal::kMaxSpareJournalBytes);

// Finishes what the journal of a stopped run asks for: rolls back an
// uncommitted run (old bytes written back, sizes set, backups renamed back,
// created and temporary files deleted) or clears up after a committed one,
// then deletes the journal. Safe to repeat after it was itself stopped.
// Throws TError when a step fails, and before any step when a file was
// changed since the run left it (see above); the journal then stays.
TRecovery RecoverJournal(const std::string& journalName);

// A committed run's journal, read whole to undo that run later. Names are
// those the journal holds (absolute, as the run gave them).
struct TJournalPiece {
  int64_t Offset = 0;
  int64_t Length = 0;
  uint32_t Check = 0;  // JournalPieceCheck of those bytes
};
struct TJournalStep {
  enum TKind : uint8_t { OldSize, OldBytes, Backup, Created, ReadOnlyCleared, FinalState };
  TKind Kind = OldSize;
  std::string Name;
  int64_t Offset = 0;                 // OldBytes
  int64_t Size = 0;                   // OldSize, FinalState
  std::span<const uint8_t> Bytes;     // OldBytes: into TJournalRun::Content
  std::string BackupName;             // Backup: the backup's name
  std::vector<TJournalPiece> Pieces;  // FinalState
};
struct TJournalRun {
  std::vector<uint8_t> Content;  // the journal's bytes
  std::string Started;
  bool Committed = false;
  std::vector<TJournalStep> Steps;  // in the order the run noted them
};
// Throws TError when the file is no journal of this program; a torn record
// ends it, as for recovery.
TJournalRun ReadJournalRun(const std::string& journalName);

// The check a final state notes for a piece of a file.
uint32_t JournalPieceCheck(std::span<const uint8_t> bytes);

}  // namespace kelofs
