// BIG archives: a 16-byte header, a directory of (offset, size, name) entries
// and the file data.
//
// Header (16 bytes): magic "BIGF" or "BIG4" (both read alike, the magic read
// is written back; new archives get "BIGF"), archive size (32-bit
// little-endian), entry count (32-bit big-endian), header size = 16 + the
// directory bytes (32-bit big-endian). Directory entry: offset (32-bit
// big-endian), size (32-bit big-endian), name bytes ended by a zero byte.
//
// Layout kept by every write: entries in the order of their data; data placed
// from AlignSize(header size) on, every file at a multiple of 256 and followed
// by zero bytes up to the next one. The space of an entry reaches to the next
// entry's offset (for the last entry, to the end of the file).
//
// Every on-disk number is 32 bits: an archive or entry of 4 GiB or more cannot
// be described, and every write refuses it (TError, nothing written) instead
// of wrapping.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "codec/refpack.h"
#include "durable/journal.h"
#include "platform/stream.h"
#include "progress/eventer.h"

namespace kelofs {

struct TFatEntry;
struct TBigRewritePlan;

inline constexpr int64_t kBigHeaderBytes = 16;
inline constexpr int64_t kBigEntryFixedBytes = 9;  // offset, size, name terminator
inline constexpr int64_t kBigAlignment = 256;
// Largest archive or entry the 32-bit fields describe (4 GiB - 1 bytes).
inline constexpr int64_t kBigMaxSize = 0xFFFFFFFF;
// Size of an entry marked deleted during ApplyChanges.
inline constexpr int64_t kBigDeletedSize = -1;
// Gap after a file that shrank in its slot: zeroed up to this many bytes; the
// rest keeps its old bytes, which nothing reads.
inline constexpr int64_t kBigGapFill = 131071;

// One directory entry. Offset and Size hold the 32-bit on-disk values; Size
// kBigDeletedSize marks an entry deleted, left out by DirectorySize and
// WriteDirectory.
class TBigEntry {
 public:
  std::string Name;
  int64_t Offset = 0;
  int64_t Size = 0;
};

// One new entry for ApplyChanges: its name (encoded form allowed) and its
// content, read from position 0 to the end (null = empty). Not owned.
struct TBigAddition {
  std::string Name;
  TStream* Stream = nullptr;
};
using TBigAdditions = std::vector<TBigAddition>;

// The header file name for an archive name: every ".big" made ".bh"
// (case-sensitive, as the game's own names); empty when the name holds no
// ".big", which would make the header the archive itself.
std::string HeaderFileName(const std::string& archiveName);

class TkeloBIG {
 public:
  explicit TkeloBIG(const std::string& fileName);
  // Closes the archive and deletes the run's temporary files of it. An
  // archive that arrived compressed as a whole and was changed without a
  // journal is compressed again when Seal was not called (a failure is
  // reported at lvWarning); with a journal that is Seal's work alone, and a
  // run that fails before it rolls the archive back.
  ~TkeloBIG();
  TkeloBIG(const TkeloBIG&) = delete;
  TkeloBIG& operator=(const TkeloBIG&) = delete;

  std::string FileName;
  std::string MountId;
  std::string Magic = "BIGF";
  uint32_t ArchiveSize = 0;
  uint32_t HeaderSize = 0;
  std::unique_ptr<TFileStream> Stream;
  std::unique_ptr<TFileStream> TempStream;
  std::string TempFileName;
  bool WasCompressed = false;
  // Set before Open by runs that only read: the archive is opened for
  // reading alone, its attributes stay as they are, and one compressed as a
  // whole is decoded into a temporary file of the run, never in place.
  bool ReadOnly = false;
  TEventer* Eventer = nullptr;
  // The run's journal (not owned), or null: every change of the archive and
  // of its header file is then made without one. With a journal the old
  // bytes of in-place writes are kept, and a replaced or new file is noted
  // before it changes.
  TJournal* Journal = nullptr;

  // The directory in file order, changed only by this class's own calls.
  const std::vector<TBigEntry>& Entries() const { return entries_; }
  uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }
  // Replaces the directory in memory (WriteDirectory writes it); the name
  // index follows.
  void SetEntries(std::vector<TBigEntry> entries);

  // Reads an existing archive. Unless ReadOnly, its read-only attribute is
  // cleared first (noted in the journal, so a rollback sets it again) and an
  // archive compressed as a whole is decompressed on disk, its compressed
  // form kept as the journal's backup; Seal compresses it again. The directory is read in one piece and parsed in memory; entries
  // with offset 0 take the next entry's offset (or the file size), reported at
  // lvNote. Throws TError FileName + " is not a regular .big file" for a bad
  // magic, and the same text followed by " (<what is wrong>)" for a file
  // shorter than its header, a header size below 16 or beyond the file, a
  // count that cannot fit the directory bytes, an entry that runs past them,
  // or a file of 4 GiB or more. Nothing is kept from a failed Open.
  void Open();
  // Creates or truncates the file: an empty "BIGF" archive in memory, nothing
  // written until WriteDirectory.
  void CreateNew();
  // The last write of a run, before it commits: an archive that arrived
  // compressed as a whole is compressed again, replacing the file whole.
  // Nothing for any other archive. Throws TError.
  void Seal();

  // 16 + (name length + 9) for every entry not marked deleted.
  int64_t DirectorySize() const;
  // Writes header and directory at offset 0, after dropping deleted entries;
  // ArchiveSize becomes the file's size. ReserveSpace first writes
  // AlignSize(DirectorySize) zero bytes (the header area of a new archive).
  // Throws TError before writing when a number exceeds 32 bits.
  void WriteDirectory(bool reserveSpace);
  // Index of the first entry named exactly DecodeFileName(name), or -1;
  // through a name index built on first use and kept up to date by every
  // change of the directory.
  int32_t IndexOfName(const std::string& name) const;
  void SeekToFile(int32_t index);

  // Writes the stored bytes of entry index to targetDir + separator +
  // targetName. An empty targetName means EncodeFileName(entry name), made
  // safe first: a name that would leave targetDir or name a device ("", ".",
  // "..", CON, NUL, AUX, PRN, COM1-9, LPT1-9, control or reserved characters,
  // a trailing dot or blank) is written under a flattened form, noted at
  // lvNote. Data that lies beyond the end of the archive is written as far as
  // it exists, with an lvWarning. Decompress passes the file to
  // DecompressFile. Throws TError for an index out of range and the
  // platform's errors for the target.
  void ExtractFile(int32_t index, const std::string& targetDir, bool decompress,
                   const std::string& targetName = "");
  // ExtractFile in parts, for callers that decode the bytes elsewhere:
  // the target path (its name made safe and noted as ExtractFile does) and
  // the stored bytes, as far as they exist (a shortfall is ExtractFile's
  // lvWarning), read into bytes, whose room is reused. Both throw TError for
  // an index out of range.
  std::string ExtractPath(int32_t index, const std::string& targetDir,
                          const std::string& targetName);
  void ReadStoredBytes(int32_t index, std::vector<uint8_t>& bytes);
  // ExtractFile's copy alone, for callers that copy on other threads: the
  // stored bytes of entry index to path (made with ExtractPath), read
  // through source, a stream of this archive's file of the caller's own.
  // Reports nothing and changes nothing of this object, so that several
  // threads may call it at once, each with its own source. Returns the bytes
  // copied; fewer than the entry's size go to ReportCutShort.
  int64_t CopyEntry(int32_t index, const std::string& path, TFileStream& source) const;
  // ExtractFile's lvWarning for an entry of which only copied bytes exist.
  void ReportCutShort(int32_t index, int64_t copied);

  // The .bh header file: "BINF", file size (little-endian), entry count and
  // file size (big-endian), then offset and size (big-endian) per entry.
  // With a Journal, the new file takes fileName's place with the run's
  // other replacements, at the latest when the journal commits (see
  // TJournal::FinishReplacements).
  void SaveHeaderFile(const std::string& fileName);

  // Replaces (stream), deletes (null stream) and adds entries in one pass and
  // writes the directory. Replacements that fit their slots are written in
  // place when nothing else must move. Otherwise every change goes into a
  // temporary copy that replaces the archive by an atomic rename only when it
  // is complete and flushed; until then the archive is untouched, and after
  // any failure it is the old archive, still open here with its old
  // directory. In place, every source is checked (CheckUnchanged) before the
  // first write, and after a failure part-way the directory names the new
  // files written so far. Each stream is released once it has been copied.
  // Throws TError, writing nothing, for an index out of range or
  // given twice, lists of different lengths, an addition name holding a zero
  // byte, an archive whose data is out of order, overlaps its directory or
  // starts beyond its end, and a result of 4 GiB or more.
  void ApplyChanges(const std::vector<int32_t>& replaceIndexes,
                    const std::vector<TStream*>& replaceStreams, const TBigAdditions& additions);
  // The rewrite ApplyChanges would carry out for these lists, decided and
  // checked as it decides and checks it (the same errors), nothing written.
  // An archive without a file (PlanNew) counts as an empty new one.
  TBigRewritePlan PlanChanges(const std::vector<int32_t>& replaceIndexes,
                              const std::vector<TStream*>& replaceStreams,
                              const TBigAdditions& additions) const;
  // As CreateNew, for a dry run: an empty archive in memory, no file made.
  void PlanNew();
  // Rewrites the archive without gaps, through a temporary copy as above.
  // Entry data beyond the end of the file is cut to what exists (lvWarning).
  void Rebuild();
  // What Rebuild would make, with its warnings, nothing written: the
  // directory afterwards, where the data starts and the new file size.
  struct TCompaction {
    std::vector<TBigEntry> Entries;
    int64_t DataStart = 0;
    int64_t FinalSize = 0;
  };
  TCompaction PlanRebuild();
  // "~tmp" in the current directory, or "~tmp0", "~tmp1", ... (the one rule
  // of temporary names) when a file of that name exists and cannot be
  // deleted.
  void CreateTempFile();
  // Closes the archive and replaces it by TempStream through a
  // TReplacementFile (flushed, copied beside the archive first when it lies
  // on another device), then reopens the archive. When the replacement
  // fails, the old archive stays, is reopened, the temporary file is deleted
  // and the error raised.
  void CommitTempFile();
  // The FAT entry for entry index: its name key in the width of keySize-byte
  // FAT entries (FatEntrySize of the game whose table it goes into),
  // its position, and its size, which for data that starts with the
  // compression magic (and is longer than 3 bytes) is the decompressed size
  // from the compression header, with Compressed set. BigNumber and Reserved
  // are 0. Reads up to five bytes at the entry's offset; the stream is left
  // after them. Throws TError for an index out of range.
  void MakeFatEntry(int32_t index, TFatEntry& entry, uint8_t keySize);
  // MakeFatEntry of every entry, in directory order, with the heads of
  // neighbouring entries read together: a few large reads, not one per
  // entry, and never a read of more than 1 MiB. The stream's position is
  // left unspecified.
  std::vector<TFatEntry> MakeFatEntries(uint8_t keySize);

 private:
  TFileStream& Archive();
  void Report(TLevel level, const std::string& text);
  void DiscardTempFile();
  // Carries out an in-place plan over the archive and writes the directory.
  void ApplyInPlace(const TBigRewritePlan& plan, const std::vector<TStream*>& streams);
  // Takes the directory of an archive just committed (sizes already checked
  // to fit 32 bits).
  void AdoptDirectory(std::vector<TBigEntry> entries, int64_t archiveSize);
  // Writes the archive anew through a temporary copy: writeData fills the
  // copy from dataStart on and leaves `entries` as the new directory, which
  // must then end exactly at finalSize. The copy replaces the archive and
  // its directory is adopted; on any error the copy is deleted and the
  // archive is left as it was.
  void WriteThroughCopy(int64_t dataStart, int64_t finalSize, std::vector<TBigEntry>& entries,
                        const std::function<void(TStream&)>& writeData);
  // The entry at index; throws TError "No entry <index> in <file>" when there
  // is none.
  const TBigEntry& EntryAt(int32_t index) const;
  std::string TargetPath(const std::string& targetDir, const std::string& name) const;
  std::string DecodeWholeArchive();
  void ReplaceWhole(std::span<const uint8_t> bytes);

  // Drops the name index; the next look-up builds it anew.
  void ReindexEntries() const;

  std::vector<TBigEntry> entries_;
  // First position of every name, for the first indexedCount_ entries.
  mutable std::unordered_map<std::string, int32_t> nameIndex_;
  mutable size_t indexedCount_ = 0;
  std::string SafeTargetName(const std::string& entryName);
  // Reused by every decompressing extraction of this archive.
  TDecodeBuffer decodeBuffer_;
  // The decoded copy of an archive compressed as a whole, opened read-only.
  std::string decodedCopy_;
  // Changed on disk from its compressed form: Seal has work to do.
  bool compressBack_ = false;
};

// The smallest multiple of 256 not below value (0 stays 0).
int64_t AlignSize(int64_t value);
// "/" -> "[slash]", "\" -> "[backslash]", ":" -> "[colon]", in that order.
std::string EncodeFileName(const std::string& name);
// The reverse replacements, in the same order.
std::string DecodeFileName(const std::string& name);
// The flat file name an entry is extracted under: EncodeFileName, then made
// safe as described at ExtractFile. Returns the name unchanged when it is safe.
std::string SafeFileName(const std::string& encodedName);

}  // namespace kelofs
