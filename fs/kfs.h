// The file-system engine: one TKFS serves one engine pass. It mounts the
// game's file system (the FAT and the numbered archives it names) and the
// separately mounted archives, turns the task list into per-archive work,
// prepares the files to store, rewrites each archive once, and rebuilds the
// FAT and the .bh header files; or it unpacks or lists a mounted file system.
//
// Order of calls: construct (RootDir), set Eventer and Game, MountFileSystem,
// MountBigs, ProcessTasks, BigWork, RebuildFat, WriteHeaderFiles; or, after
// mounting, UnpackFileSystem or FileList. Every message goes to Eventer with
// the engine as sender; a null Eventer makes the engine silent.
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
#include <memory>
#include <string>
#include <vector>

#include "formats/big_archive.h"
#include "formats/fat_file.h"
#include "formats/transaction.h"
#include "progress/eventer.h"
#include "script/big_mount.h"
#include "script/configuration.h"
#include "script/task.h"

namespace kelofs {

// The FAT file name of the run, relative to the root directory. "fifa.fat"
// until the run driver sets it from the default game.
extern std::string FatFileName;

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
  // Extraction tasks and UnpackFileSystem write compressed entries in
  // their decompressed form; otherwise the stored bytes, as they are.
  bool DecompressExtracts = false;

  // --- mounting (kfs_mount.cpp) ---
  // Loads RootDir + FatFileName and opens every archive it names that
  // exists. A FAT that is no FAT throws (TkeloFAT's error), uncaught.
  void MountFileSystem();
  // Opens (or, for IsNew, creates) every mount; failures leave the slot
  // empty: one that does not open is a warning counted as not carried out,
  // one that cannot be created is lvFatal.
  void MountBigs(const TBigMountArray& bigMounts);
  // Copies source from its start into "~<prefix><group>_<task>" (or that
  // name followed by 0, 1, ... while a file of the name exists and cannot be
  // deleted or is in use by this pass) in the current directory, frees
  // source and returns the new stream at position 0, listed in TempFiles. The
  // stream is still open; Release closes it until its next use. When the
  // file cannot be created or source cannot be read: lvWarning "Error
  // creating temporary file: ...", null returned, source untouched (and
  // released). fileName only names the file in the message.
  std::shared_ptr<TStream> MakeTempCopy(const std::string& prefix, int32_t groupIndex,
                                        const std::string& fileName,
                                        std::shared_ptr<TStream>& source, int32_t taskIndex);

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
  void RebuildFat();
  // A .bh file beside every open numbered archive. A FAT name without
  // ".big" gets none (lvWarning): its header name would be the archive's.
  void WriteHeaderFiles();

  // --- transactions (kfs_transaction.cpp) ---
  // Flushes every written archive and commits every transaction of the
  // pass. The engine's work is then final.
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
  void Report(TLevel level, const std::string& text);
  // An lvWarning counted as one task (or mount) not carried out.
  void NotCarriedOut(const std::string& text);
  void Count(TOutcome outcome, int64_t n = 1);
  // Extracts one entry (decompressed when asked), creating the target
  // directory first unless directoryReady says it is there; false after an
  // lvWarning with the platform's reason, counted as not carried out.
  // directoryReady, shared by the entries of one directory, spares them a
  // look-up each.
  bool ExtractEntry(TkeloBIG& archive, int32_t index, const std::string& name,
                    const std::string& directory, const std::string& fileName, bool decompress,
                    bool& directoryReady);
  void Progress(int32_t position, int32_t total);

  // ProcessTasks steps.
  void ExpandWildcards(TTaskArray& tasks);
  void FindLastFilePosition(int32_t& lastBig, int32_t& lastBigCount);
  void GroupTasks(TTaskArray& tasks, int32_t lastBig, int32_t lastBigCount);
  bool GroupIntoBig(TTask& task, int32_t bigNumber, TTaskKind kind);
  void GroupMountedTask(TTask& task);
  void LoadExternalFiles();
  void WriteFshHashes();
  std::string RetrieveFshHash(TkeloBIG& archive, int32_t index, const std::string& name);
  // Decompresses and hashes a task's temporary copy (step 6 on one file).
  void HashTempCopy(TTask& task);
  void CompressFiles();
  void CompressTask(TTask& task, const std::string& prefix, int32_t group, int32_t index,
                    bool haveCopy);
  void SetAsideWithoutCopy(TTask& task);
  // Creates the temporary file "~<prefix><group>_<task>" (or a numbered
  // successor) and lists it in TempFiles; the stream is open. Throws TError.
  std::shared_ptr<TDeferredFileStream> NewTempFile(const std::string& prefix, int32_t groupIndex,
                                                   int32_t taskIndex);

  // Transactions.
  // The journal that notes the pass's temporary files, or null.
  TJournal* RunJournal();
  TJournal* MountedJournal(const std::string& fileName);
  // Takes the lock of a mounted archive (or shares the one of an archive
  // mounted twice) and recovers it.
  TJournal* BeginMountedTransaction(size_t slot, const std::string& fileName);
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

  // Scratch space of CompressTask, reused from file to file.
  std::vector<uint8_t> plainBuffer_;
  std::vector<uint8_t> packedBuffer_;
};

}  // namespace kelofs
