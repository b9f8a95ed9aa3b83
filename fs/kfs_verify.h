// A read-only check of a game's file system or of one archive: the FAT
// against what a rebuild from the archives would write, the .bh header
// files against their archives, the archives' directories, journals that a
// stopped run left, undo records that cannot be undone, and (in full) the
// stored data itself.
//
// Nothing in the game's folder is written, not even an attribute: archives
// are opened read-only and a journal is inspected, never recovered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/fat_file.h"
#include "script/configuration.h"

namespace kelofs {

// What a problem says of the FAT's agreement with one entry.
enum class TFatAgreement : uint8_t {
  None,       // nothing: the problem is not the FAT's (a directory, a header file, data)
  NotInFat,   // the archive entry has no entry in the FAT
  Disagrees,  // its FAT entry records another position, key, size or compression, or
              // the game finds another file by its key
  FatOnly,    // an entry of the FAT that no archive entry answers
};

// The single entry a problem is about, for callers that show problems
// beside the entries (-1: none).
struct TVerifySubject {
  int64_t Archive = -1;   // index into TVerifyResult::Listing
  int64_t Index = -1;     // entry of that archive, in directory order
  int64_t FatEntry = -1;  // entry of the FAT, in table order (FatOnly)
  TFatAgreement Agreement = TFatAgreement::None;
};

// One problem: the file it is in (relative to the game's folder for a file
// system), the entry (empty when the whole file is meant), what is wrong
// and what to do about it.
struct TVerifyProblem {
  std::string Where;
  std::string Entry;
  std::string What;
  std::string ToDo;
  TVerifySubject Subject;
};

// An archive entry as the check read it.
struct TListedEntry {
  std::string Name;
  int64_t StoredSize = 0;   // bytes in the archive
  int64_t Size = 0;         // decompressed when Compressed (from the compression header)
  bool Compressed = false;  // the data starts with the compression magic
};

// An archive of the check: for a file system one per name of the FAT, in
// the FAT's order (its archive numbers); for a lone archive just it.
struct TListedArchive {
  std::string Name;              // as problems name it in Where; empty for an unnamed number
  bool Opened = false;           // it exists and opened; else Entries is empty
  bool WholeCompressed = false;  // the archive file is compressed as a whole
  std::vector<TListedEntry> Entries;
};

// "<Where>: <Entry>: <What>; <ToDo>", the entry's bytes outside printable
// ASCII written as \xNN.
std::string ProblemLine(const TVerifyProblem& problem);

struct TVerifyOptions {
  // Also decode every compressed entry and parse every FSH image.
  bool Full = false;
  // Threads that decode in full; 0: one per core. The result is the same
  // for any number.
  size_t Threads = 0;
  // Also fill Listing and FatTable.
  bool List = false;
};

struct TVerifyResult {
  // In a fixed order: journals, the FAT, then archive by archive.
  std::vector<TVerifyProblem> Problems;
  bool FileSystem = false;
  bool FatRead = false;
  uint32_t FatEntrySize = 0;  // of the table read
  int64_t FatEntries = 0;
  int64_t Archives = 0;  // opened
  int64_t Entries = 0;   // in the archives opened
  int64_t HeaderFiles = 0;
  int64_t Journals = 0;
  int64_t UndoRecords = 0;  // in the history of the file system or archive
  bool Full = false;
  int64_t Decoded = 0;   // compressed entries decoded (full)
  int64_t Images = 0;    // FSH images parsed (full)
  int64_t TooLarge = 0;  // entries left undecoded for their size (full)
  // With TVerifyOptions::List: the archives and their entries, and the
  // FAT's entries as the table holds them (empty for a lone archive or a
  // table that could not be read).
  std::vector<TListedArchive> Listing;
  TFatEntryAr FatTable;

  // What was checked, in one line without a line end.
  std::string Summary(const std::string& shown, const std::string& gameTitle) const;
};

// The file system whose FAT is rootDir + fatFileName (rootDir ends with a
// separator). game is the game type the table is checked for; games (the
// configured ones) name the game types a table of another width is made
// for. Throws only what the platform throws for a folder it cannot list.
TVerifyResult VerifyFileSystem(const std::string& rootDir, const std::string& fatFileName,
                               const TGame& game, const TGameArray& games,
                               const TVerifyOptions& options);

// One archive, with the .bh file beside it when there is one, the journals
// in its folder and its undo history.
TVerifyResult VerifyArchive(const std::string& fileName, const TVerifyOptions& options);

}  // namespace kelofs
