// The file-system engine: one TKFS serves one engine pass. It mounts the
// game's file system (the FAT and the numbered archives it names) and the
// separately mounted archives, turns the task list into per-archive work,
// prepares the files to store, rewrites each archive once, and rebuilds the
// FAT and the .bh header files; or it unpacks or lists a mounted file system.
//
// Order of calls: construct (RootDir), set Eventer, Game and FatFileName,
// MountFileSystem, MountBigs, ProcessTasks, BigWork, RebuildFat,
// WriteHeaderFiles; or, after mounting, UnpackFileSystem or FileList. Every
// message goes to Eventer with the engine as sender; a null Eventer makes the
// engine silent.
//
// A pass that mounts a file system or archives runs as one transaction per
// file system and per separately mounted archive: each is locked for the
// pass (a second run is refused), a journal left by a stopped run is
// recovered first, every game write is journaled, and Commit makes the
// pass's changes final. An engine freed without Commit rolls them back.
//
// Temporary files ("~fsh<g>_<t>", "~fsc<g>_<t>", "~bc<g>_<t>") are made in
// the current directory. BigWork deletes them; the destructor deletes any
// that an interrupted pass left behind, after freeing the task streams, so
// no temporary file of the pass survives the object unless deleting it
// failed (reported at lvWarning).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/worker_pool.h"
#include "codec/refpack.h"
#include "durable/transaction.h"
#include "formats/big_archive.h"
#include "formats/fat_file.h"
#include "progress/event_buffer.h"
#include "progress/eventer.h"
#include "progress/run_plan.h"
#include "script/big_mount.h"
#include "script/configuration.h"
#include "script/task.h"

namespace kelofs {

class TWildcardMask;

// Tasks grouped per archive: element i holds the tasks of archive i.
using TBigTask = std::vector<TTaskArray>;

// A temporary file made by MakeTempCopy and the stream on it, owned by the
// task that holds it, not by this list. While that stream lives the name is
// in use: a later temporary file of this pass never takes it over, although
// the stream keeps no descriptor open between its uses.
struct TTempFile {
  std::string Name;
  std::weak_ptr<TStream> Stream;
};

// Room that one extraction in flight reads its stored bytes and decodes
// into, kept for the extractions after it: memory is allocated only when an
// entry needs more than any before it.
struct TExtractionRoom {
  std::vector<uint8_t> Stored;
  TDecodeBuffer Decoded;
};

// Rooms for the extractions a worker pool holds at once: item i of an
// ordered run takes room i % Window(). Items start and finish in order and
// at most Window() are in flight, so no two of them share a room.
// Beside them, a stream per worker for the copies the workers make: each
// reads an archive's file through its own, never through the archive's.
class TExtractionRooms {
 public:
  explicit TExtractionRooms(const TWorkerPool& pool)
      : rooms_(pool.Window()), sources_(pool.Threads()) {}
  TExtractionRoom* For(size_t item) { return &rooms_[item % rooms_.size()]; }
  // Worker's stream of fileName, opened for reading on first use and kept
  // until the worker reads another file. Throws TError.
  TFileStream& Source(size_t worker, const std::string& fileName);

 private:
  std::vector<TExtractionRoom> rooms_;
  std::vector<std::unique_ptr<TFileStream>> sources_;
};

// One entry extracted in three steps, so that a worker can decode it while
// entries are still written in order: ReadExtraction on the calling thread
// in entry order, WorkOnExtraction on any thread, WriteExtraction on the
// calling thread at the entry's turn. The file, the messages and the errors
// are ExtractFile's. An entry whose stored bytes are written as they are
// (not to be decompressed, or not compressed), or too large to hold in
// memory, is left to ExtractFile at its turn, which copies it inside the
// system where it can; with CopyAnywhere, such a plain copy is made by a
// worker instead (its target file then appears before its turn), so that
// copies run on every core.
struct TExtraction {
  TExtraction() = default;
  TExtraction(TkeloBIG* archive, int32_t index, std::string directory, std::string fileName,
              bool decompress, TExtractionRoom* room, bool copyAnywhere = false)
      : Archive(archive),
        Index(index),
        Directory(std::move(directory)),
        FileName(std::move(fileName)),
        Decompress(decompress),
        CopyAnywhere(copyAnywhere),
        Room(room) {}

  TkeloBIG* Archive = nullptr;
  int32_t Index = -1;
  std::string Directory;
  std::string FileName;  // empty: the entry's name, made safe
  bool Decompress = false;
  bool CopyAnywhere = false;
  TExtractionRoom* Room = nullptr;  // not owned

  bool Direct = true;
  TEventBuffer ReadEvents;  // the archive's messages while reading
  // What WriteExtraction writes: bytes in Room.
  std::span<const uint8_t> Bytes;
  std::exception_ptr ReadError;
  std::exception_ptr DecodeError;
  // A plain copy a worker makes: to Path, Copied bytes, or CopyError.
  bool CopyOnWorker = false;
  std::string Path;
  int64_t Copied = 0;
  std::exception_ptr CopyError;
};
// Returns the most bytes the entry holds until it is written.
size_t ReadExtraction(TExtraction& x);
// After ReadExtraction: whether WorkOnExtraction has anything to do.
bool NeedsWork(const TExtraction& x);
// Decodes the entry, or makes its copy through the worker's stream of rooms.
void WorkOnExtraction(TExtraction& x, TExtractionRooms& rooms, size_t worker);
// Throws what ExtractFile would, after the same effects; the archive's
// messages go to its Eventer.
void WriteExtraction(TExtraction& x);

// Files a new archive may reach, its own included, before new files of the
// file system go to the next archive number.
inline constexpr int32_t kMaxFilesPerNewArchive = 501;

class TKFS {
 public:
  // Create: stores rootDir (absolute, ending in the separator; empty means
  // no file system). Nothing is opened.
  explicit TKFS(std::string rootDir);
  // Frees the task streams, closes every archive and the FAT, and deletes
  // the temporary files still listed.
  ~TKFS();
  TKFS(const TKFS&) = delete;
  TKFS& operator=(const TKFS&) = delete;

  std::string RootDir;
  // The FAT's file name relative to RootDir. The run gives the engine that
  // of its default game: a game chosen later by a script keeps it.
  std::string FatFileName = "fifa.fat";
  std::unique_ptr<TkeloFAT> Fat;  // only while Mounted
  // One slot per FAT archive name; null when the archive is missing or did
  // not open.
  std::vector<std::unique_ptr<TkeloBIG>> Bigs;
  TBigTask BigTasks;
  // One slot per TBigMount given to MountBigs; null when it did not open.
  std::vector<std::unique_ptr<TkeloBIG>> MountedBigs;
  TBigTask MountedBigTasks;
  bool Mounted = false;
  TEventer* Eventer = nullptr;
  std::vector<TTempFile> TempFiles;
  TGame Game;
  // The file system's transaction (while Mounted) and one per mounted
  // archive slot (null where none was taken).
  std::unique_ptr<TTransaction> FsTransaction;
  std::vector<std::unique_ptr<TTransaction>> MountedTransactions;
  // Set for a pass that only reads (listing, extraction, unpacking): no
  // transaction is taken, every archive is opened read-only, and nothing in
  // the game's folders is written, save the recovery of a journal that a
  // stopped run left there, which comes first.
  bool ReadOnly = false;
  // Extraction tasks and UnpackFileSystem write compressed entries in
  // their decompressed form; otherwise the stored bytes, as they are.
  bool DecompressExtracts = false;
  // Threads that prepare files (hashes, compression) and decode extracted
  // ones; 0: one per core. Every file, message and count of a pass is the
  // same for any number.
  size_t Threads = 0;
  // The encoder of files stored compressed (tasks with |c, -createfs,
  // -createbig): the greedy parse unless the run asks for max.
  TCompression Compression = TCompression::Greedy;
  // Set for a dry run: the pass reads the game as a reading pass does (no
  // lock, no journal, no recovery: a journal found is named in the plan),
  // prepares files in memory, and at every point where it would write tells
  // the plan what it would write instead. Not owned.
  TRunPlan* Plan = nullptr;
  // With Plan: the FAT does not exist yet (a file system being created) and
  // an empty one is assumed.
  bool NewFileSystem = false;
  // What every transaction of the pass does with its undo history
  // (durable/undo_record.h); inactive: nothing. A record that cannot be
  // kept, or a history that cannot be pruned, is counted as not carried out.
  TUndoKeeping Undo;

  // --- mounting (kfs_mount.cpp) ---
  // Loads RootDir + FatFileName and opens every archive it names that
  // exists. A FAT that is no FAT throws (TkeloFAT's error), uncaught.
  void MountFileSystem();
  // Opens (or, for IsNew, creates) every mount; failures leave the slot
  // empty: one that does not open is a warning counted as not carried out,
  // one that cannot be created is lvFatal.
  void MountBigs(const TBigMountArray& bigMounts);
  // Creates the temporary file "~<prefix><group>_<task>" in the current
  // directory, or its successors by the one rule of temporary names while
  // a file of the name exists and cannot be deleted or is in use by this
  // pass; lists it in TempFiles and notes it in the run's journal. The
  // stream is open. Throws TError.
  std::shared_ptr<TDeferredFileStream> NewTempFile(const std::string& prefix, int32_t groupIndex,
                                                   int32_t taskIndex);

  // --- tasks (kfs_tasks.cpp, kfs_prepare.cpp) ---
  // Expands wildcard extract and delete tasks, groups every task into its
  // archive's group and prepares the files to store (loading, FSH hashes,
  // compression). A mask the wildcard match refuses throws TError.
  void ProcessTasks(TTaskArray tasks);

  // --- archive work (kfs_bigwork.cpp) ---
  // Extracts, then applies all changes of each archive in one ApplyChanges
  // call; creates missing numbered archives; frees every task stream and
  // deletes the temporary files. ApplyChanges errors are not caught.
  void BigWork();

  // --- FAT and header files (kfs_rebuild.cpp) ---
  // The first FatExceptions rule of Game whose Match matches name decides:
  // Size (if not 0), Compression (if not "nochange"), then the stored size
  // actualSize when ActualSize is set.
  void ApplyFatExceptions(const std::string& name, TFatEntry& entry, int64_t actualSize);
  // The FAT anew from the open archives. With the pass's transaction, the
  // new FAT and header files take their places together at Commit.
  void RebuildFat();
  // A .bh file beside every open numbered archive. A FAT name without
  // ".big" gets none (lvWarning): its header name would be the archive's.
  void WriteHeaderFiles();

  // --- transactions (kfs_transaction.cpp) ---
  // Flushes every written archive, puts the new FAT and header files in
  // place meanwhile, and commits every transaction of the pass. The
  // engine's work is then final.
  void Commit();
  // Closes every file of the pass and rolls back what it changed (also
  // done by the destructor when Commit was not reached).
  void RollBack();

  // --- unpacking and listing (kfs_unpack.cpp) ---
  void UnpackFileSystem(const std::string& targetDir, bool decompress);
  // "BigNo ; FileName ; Size ; FAT Size ; Compr ; FAT Compr ; FSH Hash"
  // followed by one line per archived file (all of them, or only those that
  // differ from their FAT entry or are found only by position). When no FAT
  // entry is found, field 8 is 0 (and the line ends with " ; *").
  std::vector<std::string> FileList(bool allFiles);

 private:
  // Frees the task streams, deletes the temporary files and closes every
  // archive and the FAT, in that order; the transactions are left alone.
  void ReleaseFiles();
  void Report(TLevel level, const std::string& text);
  // An lvWarning counted as one task (or mount) not carried out.
  void NotCarriedOut(const std::string& text);
  void Count(TOutcome outcome, int64_t n = 1);
  // Extracts one entry (decompressed when asked), creating the target
  // directory first unless directoryReady says it is there; false after an
  // lvWarning with the platform's reason, counted as not carried out.
  // directoryReady, shared by the entries of one directory, spares them a
  // look-up each.
  bool ExtractEntry(TExtraction& x, const std::string& name, bool& directoryReady);
  void Progress(int32_t position, int32_t total);

  // ProcessTasks steps.
  void ExpandWildcards(TTaskArray& tasks);
  void FindLastFilePosition(int32_t& lastBig, int32_t& lastBigCount);
  void GroupTasks(TTaskArray& tasks, int32_t lastBig, int32_t lastBigCount);
  bool GroupIntoBig(TTask& task, int32_t bigNumber, TTaskKind kind);
  void GroupMountedTask(TTask& task);
  void LoadExternalFiles();
  void WriteFshHashes();
  struct TFshItem;
  struct TPackItem;
  std::string RetrieveFshHash(TkeloBIG& archive, int32_t index, const std::string& name,
                              TEventBuffer& log);
  // Hashing pass: the hash chosen in task order, the bytes read and hashed
  // (on a worker), the copy made at the task's turn.
  void ChooseFshHash(TFshItem& item, const TWildcardMask& fshMask);
  void ReadAndHash(TFshItem& item);
  // Decompresses and hashes an image in memory; bytes becomes the result.
  void HashCopy(TTask& task, std::vector<uint8_t>& bytes, TEventBuffer& log);
  void MakeHashedCopy(TFshItem& item);
  void CompressFiles();
  // Compression pass: read and compressed on a worker, stored at its turn.
  void PackTask(TPackItem& item, size_t worker);
  void StorePacked(TPackItem& item);
  void SetAsideWithoutCopy(TTask& task);

  // Dry run (kfs_plan.cpp).
  // Names in the plan every journal of a stopped run in folder, which a
  // real run would finish first.
  void PlanPendingJournals(const std::string& folder);
  // The lines of one archive's rewrite.
  void PlanRewrite(const TkeloBIG& archive, const TBigRewritePlan& plan,
                   const TBigAdditions& additions);
  // An extraction task or an unpacked entry: its line, or the warning the
  // real run gives for an entry the archive does not hold.
  void PlanExtraction(TkeloBIG& archive, int32_t index, const std::string& directory,
                      const std::string& fileName, const std::string& name);
  // Where a prepared file goes: a temporary file, or memory in a dry run.
  std::shared_ptr<TStream> NewPreparedCopy(const std::string& prefix, int32_t groupIndex,
                                           int32_t taskIndex);

  // Transactions.
  // The journal that notes the pass's temporary files, or null.
  TJournal* RunJournal();
  TJournal* MountedJournal(const std::string& fileName);
  // Takes the lock of a mounted archive (or shares the one of an archive
  // mounted twice) and recovers it.
  TJournal* BeginMountedTransaction(size_t slot, const std::string& fileName);
  // Finishes the runs that journals in folder tell of, before anything
  // there is read. A reading pass that meets a run still writing refuses.
  void RecoverJournalsBeside(const std::string& folder);
  TDurableReport DurableReport();
  // Refuses, before the first game write, a pass that the volume has no
  // room for: new copies, journal and new FAT and header files.
  void CheckRoom();
  // Lists the game files the pass changes in their journals and flushes them.
  void NoteChangedFiles();

  // BigWork steps.
  void ApplyGroup(TkeloBIG& archive, TTaskArray& group, const std::string& extractPrefix);
  // False, with lvWarning and the task set aside, when the file a replace or
  // add task stores has changed since it was prepared or cannot be opened.
  bool StillAsPrepared(TTask& task);
  bool TempNameInUse(const std::string& name) const;
  void FreeGroupStreams(TTaskArray& group, const std::string& shownName);
  void DeleteTempFiles();
  TkeloBIG* MountedBigById(const std::string& id, int32_t* index);

  // Scratch space of PackTask per worker, reused from file to file.
  std::vector<std::vector<uint8_t>> plainBuffers_;
  std::vector<std::vector<uint8_t>> packedBuffers_;
};

}  // namespace kelofs
