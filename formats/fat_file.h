// The file allocation table of a game's file system: archive names, and for
// every file its name key, archive number, directory position, size and
// compression flag.
//
// File layout, all numbers little-endian:
//   0        4      magic "BFAT"
//   4        4      HeaderReserved (kept as read)
//   8        4      NameCount N
//   12       16 x N archive names, zero bytes after each (16 characters fill
//                   the field without terminator)
//   12+16N   4      TableReserved (kept as read)
//   16+16N   4      EntrySize: 12 (compact) or 20 (full)
//   20+16N   4      Count
//   24+16N   Count x EntrySize entries
//   then     4      TableReserved once more (written, never read)
//
// Compact entry (12 bytes): key (32 bits), FileIndex (16 bits), Reserved
// (8 bits), a byte holding BigNumber in bits 0-6 and Compressed in bit 7, Size.
// Full entry (20 bytes): key (64 bits), FileIndex, Size (32 bits each),
// BigNumber, Compressed (one byte each), Reserved (16 bits).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "durable/journal.h"
#include "progress/eventer.h"

namespace kelofs {

inline constexpr uint32_t kFatCompactEntrySize = 12;
inline constexpr uint32_t kFatFullEntrySize = 20;
inline constexpr size_t kFatNameFieldSize = 16;
// Archive names and count of a table made by CreateEmpty.
inline constexpr uint32_t kFatDefaultNameCount = 100;
inline constexpr const char* kFatDefaultNamePattern = "zdata_%.2d.big";
// Largest values the compact entry can hold.
inline constexpr uint32_t kFatCompactMaxBigNumber = 127;
inline constexpr uint32_t kFatCompactMaxFileIndex = 65535;

// One table entry in memory. The on-disk layouts above are written and read
// field by field; this struct is never copied to or from file bytes as a whole.
struct TFatEntry {
  uint64_t Key = 0;        // name key (FatFileKey); upper half 0 in compact tables
  uint32_t FileIndex = 0;  // position in the archive's directory, 0-based
  uint32_t Size = 0;       // decompressed size when Compressed, else stored size
  uint8_t BigNumber = 0;   // archive number: position in the name list
  uint8_t Compressed = 0;  // 1 when the stored data is compressed
  uint64_t Reserved = 0;   // carried through; the file keeps 1 (compact) or 2 (full) low bytes

  bool operator==(const TFatEntry&) const = default;
};
using TFatEntryAr = std::vector<TFatEntry>;

// One row of the build-path table: a name the game's build machines recorded
// for a file, and the name the game looks it up by.
struct TBuildPath {
  std::string_view BuildPath;
  std::string_view GamePath;
};
// Compared in this order, exactly (case-sensitive), before a name is hashed.
extern const std::span<const TBuildPath> BuildPathTable;

// 12 for the game code "fifa08demo" (exact, case-sensitive), else 20.
uint8_t FatEntrySize(std::string_view gameCode);

// h = 0x47B8A2; for each byte c from first to last: h = (h + c) * 33 mod 2^32.
uint32_t FatNameHash(std::string_view name);
// An 8-bit hash taken from the last byte backwards, seeded by the length.
// 226 for the empty name.
uint8_t FatNameHash2(std::string_view name);
// The key of a name: build paths are first replaced by their game paths. For
// entry size 12 the 32-bit FatNameHash; for any other entry size
// FatNameHash2 in bits 32-39 above FatNameHash. Names are hashed as their
// bytes, case unchanged.
uint64_t FatFileKey(std::string_view name, uint32_t entrySize);

class TkeloFAT {
 public:
  // Stores both; reads nothing. EntrySize starts as FatEntrySize(gameCode).
  TkeloFAT(std::string fileName, std::string gameCode);

  std::string FileName;
  std::string GameCode;
  uint32_t HeaderReserved = 0;
  uint32_t TableReserved = 0;
  uint32_t EntrySize = kFatFullEntrySize;
  TEventer* Eventer = nullptr;
  // The run's journal (not owned) or null; with one, SaveToFile keeps the
  // old table until the run commits.
  TJournal* Journal = nullptr;

  // The archive names; the name count written is their number.
  const std::vector<std::string>& Names() const { return names_; }
  uint32_t NameCount() const { return static_cast<uint32_t>(names_.size()); }
  // Replaces the names; SaveToFile checks their length.
  void SetNames(std::vector<std::string> names);

  // The entries in table order, changed only by this class's own calls, each
  // of which keeps the lookups current. The entry count written is their
  // number.
  const TFatEntryAr& Entries() const { return entries_; }
  uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }

  // Reads the whole table; on any error the object keeps its previous state.
  // Throws TError:
  // - "<FileName> is not a valid FAT file" when the file is shorter than four
  //   bytes or does not start with "BFAT";
  // - "<FileName> is not a valid FAT file: <reason>" when the header, the
  //   archive names or the table header are cut short, or EntrySize is other
  //   than 12 or 20;
  // - the platform's error when the file cannot be opened.
  // Names lose leading and trailing bytes up to the blank (0x00-0x20). The
  // entries are taken from the file size ((size - table start) div
  // EntrySize); the count recorded in the file is only compared with that:
  // when they differ, "FAT is slightly damaged... fixing" is reported at
  // lvNote, and the next save writes the count of the entries read.
  void LoadFromFile();

  // Writes the whole table with NameCount() and Count(). Everything is
  // checked before anything is written; the table then replaces FileName
  // through a TReplacementFile, so a failure leaves any old table as it was.
  // A read-only attribute on FileName is cleared. Throws TError "Cannot save
  // <FileName>: <reason>" when EntrySize is other than 12 or 20, a name is
  // longer than 16 bytes, or, in a compact table, an entry's archive number
  // is above 127 or its file position above 65,535 (the message names the
  // entry). File errors are the platform's. With a Journal, the new table
  // takes the file's place with the run's other replacements, at the latest
  // when the journal commits (see TJournal::FinishReplacements).
  void SaveToFile();

  // Saves a new table without entries: HeaderReserved 0, the 100 names
  // zdata_00.big to zdata_99.big, TableReserved all bits set, EntrySize
  // FatEntrySize(GameCode). The file is 1,628 bytes long.
  void CreateEmpty();
  // The table CreateEmpty saves, in memory only (a dry run's new file
  // system).
  void MakeEmpty();

  void ClearEntries();
  // Appends a copy of entry with its BigNumber set to bigNumber. Throws
  // TError when bigNumber does not fit a byte (0-255).
  void AddEntry(int bigNumber, const TFatEntry& entry);
  // Replaces entry index as it is (BigNumber included). Throws TError for an
  // index out of range.
  void SetEntry(size_t index, const TFatEntry& entry);
  // Replaces all entries. Throws TError, keeping the old ones, when there
  // are more than a table can hold.
  void SetEntries(TFatEntryAr entries);

  // The lowest index whose Key equals FatFileKey(name, EntrySize), or -1.
  int IndexOfName(std::string_view name) const;
  // The lowest index with this BigNumber and FileIndex, or -1.
  int IndexOfPosition(int bigNumber, int64_t fileIndex) const;

 private:
  // Forgets the lookup index; the next lookup builds it again.
  void ReindexEntries();
  void CatchUpIndex() const;
  int Lookup(const std::unordered_map<uint64_t, int>& map, uint64_t id) const;
  std::vector<uint8_t> EncodeTable() const;

  std::vector<std::string> names_;
  TFatEntryAr entries_;
  // First position of every key and of every (BigNumber, FileIndex), for the
  // first indexedCount_ entries; brought up to date lazily before lookups.
  // Appending leaves it valid; any other change of entries_ resets it.
  mutable std::unordered_map<uint64_t, int> byKey_;
  mutable std::unordered_map<uint64_t, int> byPosition_;
  mutable size_t indexedCount_ = 0;
};

}  // namespace kelofs
