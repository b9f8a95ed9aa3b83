/*
 * Reads, writes and searches a FAT table file. The file holds a header with a magic value, a
 * reserved word and a count of fixed-size archive name fields, then a table header giving the
 * entry size and count, the entries, and a trailer that repeats the table's reserved word. Entries
 * use a 12-byte compact layout or a 20-byte full one: the game code picks the layout for a new
 * table, and the file's table header picks it on load. An entry's key is a hash of its file name,
 * taken after a listed build path is swapped for its game path. Lookups by name or by archive
 * number and position go through two maps built lazily from the entries; calls that replace
 * entries clear the maps, while appending leaves them to catch up.
 */
#include "formats/fat_file.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/byte_fields.h"
#include "platform/error.h"
#include "platform/files.h"
#include "durable/file_replace.h"
#include "platform/stream.h"

namespace kelofs {

namespace {

constexpr std::array<uint8_t, 4> kFatMagic = {'B', 'F', 'A', 'T'};
constexpr size_t kHeadSize = 12;       // magic, HeaderReserved, NameCount
constexpr size_t kTableHeadSize = 12;  // TableReserved, EntrySize, Count
constexpr size_t kTrailerSize = 4;     // TableReserved once more
constexpr uint32_t kNameHashSeed = 0x47B8A2;
constexpr uint8_t kNameHash2Seed = 226;
constexpr uint8_t kNameHash2FirstMultiplier = 97;
// Positions are returned as int, so a table never holds more entries.
constexpr uint64_t kMaxEntries = std::numeric_limits<int>::max();

// Build-machine paths that can appear as file names, each mapped to the game path that FatFileKey
// hashes instead. The match is exact, so case and slashes must equal a row.
constexpr std::array<TBuildPath, 30> kBuildPaths = {{
    {"D:/cod/ReleasePC/PS2/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"D:/cod/ReleasePC/PS2/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"C:/Media/PS2/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"C:/Media/PS2/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"D:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"D:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"X:/cl_build/pc/build/data/bescene.cs", "data/bescene.cs"},
    {"X:/cl_build/pc/build/data/fescene.cs", "data/fescene.cs"},
    {"X:/cl_build/pc/build_demo/data/bescene.cs", "data/bescene.cs"},
    {"X:/cl_build/pc/build_demo/data/fescene.cs", "data/fescene.cs"},
    {"E:/Demo/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"E:/Demo/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"c:/FIFACG/Euro/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"c:/FIFACG/Euro/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"e:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"e:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"C:/FIFA/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"C:/FIFA/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"C:/FIFA/pc/obj/compressed/script.bin", "data/cmn/be/script.bin"},
    {"E:/PCDemo/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"E:/PCDemo/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"E:/DEMO/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"E:/DEMO/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"C:/WC-Demo/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"C:/WC-Demo/pc/obj/compressed/gfescene.cs", "data/gfescene.cs"},
    {"C:/WC-Mainline/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"C:/WC-Mainline/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
    {"C:/WC-Mainline/pc/obj/compressed/gfescene.cs", "data/gfescene.cs"},
    {"d:/cl2/pc/obj/compressed/bescene.cs", "data/bescene.cs"},
    {"d:/cl2/pc/obj/compressed/fescene.cs", "data/fescene.cs"},
}};

// The name with leading and trailing bytes up to the blank removed.
std::string TrimName(std::span<const uint8_t> field) {
  // Every byte at or below the blank, including zero padding and control bytes, is dropped from
  // both ends but kept in the middle: "ab" followed by zero bytes gives "ab".
  size_t first = 0, last = field.size();
  while (first < last && field[first] <= ' ')
    ++first;
  while (last > first && field[last - 1] <= ' ')
    --last;
  return std::string(reinterpret_cast<const char*>(field.data()) + first, last - first);
}

bool SupportedEntrySize(uint32_t entrySize) {
  return entrySize == kFatCompactEntrySize || entrySize == kFatFullEntrySize;
}

// In the 12-byte layout: a 32-bit key, a 16-bit position, one reserved byte, a byte whose low 7
// bits are the archive number and whose top bit is the compressed flag, then the size. In the
// 20-byte layout: a 64-bit key, a 32-bit position, the size, the archive number, the compressed
// flag and a 16-bit reserved field, all little-endian.
TFatEntry ReadEntry(TByteReader& in, uint32_t entrySize) {
  TFatEntry entry;
  if (entrySize == kFatCompactEntrySize) {
    entry.Key = in.U32le();
    entry.FileIndex = in.U16le();
    entry.Reserved = in.U8();
    const uint8_t packed = in.U8();
    entry.BigNumber = packed & 0x7F;
    entry.Compressed = packed >> 7;
    entry.Size = in.U32le();
  } else {
    entry.Key = in.U64le();
    entry.FileIndex = in.U32le();
    entry.Size = in.U32le();
    entry.BigNumber = in.U8();
    entry.Compressed = in.U8();
    entry.Reserved = in.U16le();
  }
  return entry;
}

// Mirrors ReadEntry. The compact casts drop high bits, but EncodeTable has already refused archive
// numbers and positions that would not fit, and FatFileKey yields a 32-bit key for this size.
void WriteEntry(TByteWriter& out, const TFatEntry& entry, uint32_t entrySize) {
  if (entrySize == kFatCompactEntrySize) {
    out.U32le(static_cast<uint32_t>(entry.Key));
    out.U16le(static_cast<uint16_t>(entry.FileIndex));
    out.U8(static_cast<uint8_t>(entry.Reserved));
    out.U8(static_cast<uint8_t>(entry.BigNumber | (entry.Compressed ? 0x80 : 0)));
    out.U32le(entry.Size);
  } else {
    out.U64le(entry.Key);
    out.U32le(entry.FileIndex);
    out.U32le(entry.Size);
    out.U8(entry.BigNumber);
    out.U8(entry.Compressed);
    out.U16le(static_cast<uint16_t>(entry.Reserved));
  }
}

// Puts the archive number in the high 32 bits and the position in the low 32, so archive 3,
// position 7 gives 3 << 32 | 7.
uint64_t PositionId(uint64_t bigNumber, uint64_t fileIndex) {
  return bigNumber << 32 | fileIndex;
}

}  // namespace

const std::span<const TBuildPath> BuildPathTable{kBuildPaths};

// Only one game code selects the compact entry size; every other code, including an empty one,
// gets the full size.
uint8_t FatEntrySize(std::string_view gameCode) {
  return gameCode == "fifa08demo" ? kFatCompactEntrySize : kFatFullEntrySize;
}

// Computes h = (h + byte) × 33, wrapping at 2^32. Bytes are taken unsigned, so bytes of 128 and
// above hash the same whatever the signedness of char, and an empty name hashes to the seed.
uint32_t FatNameHash(std::string_view name) {
  uint32_t h = kNameHashSeed;
  for (char c : name)
    h = (h + static_cast<uint8_t>(c)) * 33u;
  return h;
}

// Walks the name from its last byte to its first. The start is the seed plus 64 times the length
// modulo 8, wrapped to a byte: a 3-byte name starts at 226 + 192 = 418, that is 162. The
// multipliers run 97, 97, 129, 161, 193, 225, 1, 33 and onwards, all modulo 256.
uint8_t FatNameHash2(std::string_view name) {
  const size_t length = name.size();
  uint8_t h = static_cast<uint8_t>(kNameHash2Seed + (length % 8) * 64);
  uint8_t m = kNameHash2FirstMultiplier;
  for (size_t k = 1; k <= length; ++k) {
    h = static_cast<uint8_t>(h + static_cast<uint8_t>(name[length - k]) * m);
    // The first two bytes share the first multiplier; byte arithmetic wraps
    // the step exactly as "less 256" does.
    if (k >= 2) m = static_cast<uint8_t>(m + 32);
  }
  return h;
}

uint64_t FatFileKey(std::string_view name, uint32_t entrySize) {
  // Every build path has a drive letter; skip the table for other names.
  if (name.size() > 2 && name[1] == ':') {
    for (const TBuildPath& row : kBuildPaths) {
      if (name == row.BuildPath) {
        name = row.GamePath;
        break;
      }
    }
  }
  // The compact key is the 32-bit hash alone; the full key places the byte hash above it, in bits
  // 32 to 39.
  if (entrySize == kFatCompactEntrySize) return FatNameHash(name);
  return uint64_t{FatNameHash2(name)} << 32 | FatNameHash(name);
}

TkeloFAT::TkeloFAT(std::string fileName, std::string gameCode)
    : FileName(std::move(fileName)), GameCode(std::move(gameCode)) {
  // The entry size follows the game code until LoadFromFile replaces it with the file's own.
  EntrySize = FatEntrySize(GameCode);
}

void TkeloFAT::LoadFromFile() {
  auto invalid = [this](const std::string& why) {
    throw TError(FileName + " is not a valid FAT file: " + why);
  };
  TFileStream file(FileName, TFileMode::OpenRead, TShareMode::DenyWrite);
  const int64_t fileSize = file.Size();

  std::array<uint8_t, kHeadSize> head{};
  const size_t got = file.Read(head.data(), head.size());
  // A file shorter than the magic, or with a different magic, gets the plain message; one that has
  // the magic but ends inside the header is reported as cut short.
  if (got < kFatMagic.size() || !std::equal(kFatMagic.begin(), kFatMagic.end(), head.begin()))
    throw TError(FileName + " is not a valid FAT file");
  if (got < kHeadSize) invalid("its header is cut short");
  TByteReader headIn(std::span<const uint8_t>(head).subspan(kFatMagic.size()), "FAT");
  const uint32_t headerReserved = headIn.U32le();
  const uint32_t nameCount = headIn.U32le();

  // The counts in the file are never trusted for allocation: each section is
  // checked against the bytes that remain before it is read.
  uint64_t left = fileSize > int64_t{kHeadSize} ? static_cast<uint64_t>(fileSize) - kHeadSize : 0;
  if (nameCount > left / kFatNameFieldSize)
    invalid("its " + std::to_string(nameCount) + " archive names are cut short");
  std::vector<uint8_t> nameBytes(size_t{nameCount} * kFatNameFieldSize);
  file.ReadExact(nameBytes.data(), nameBytes.size());
  left -= nameBytes.size();
  std::vector<std::string> names;
  names.reserve(nameCount);
  TByteReader namesIn(nameBytes, "FAT");
  for (uint32_t i = 0; i < nameCount; ++i)
    names.push_back(TrimName(namesIn.Take(kFatNameFieldSize)));

  if (left < kTableHeadSize) invalid("its table header is cut short");
  std::array<uint8_t, kTableHeadSize> tableHead{};
  file.ReadExact(tableHead.data(), tableHead.size());
  left -= kTableHeadSize;
  TByteReader tableIn(tableHead, "FAT");
  const uint32_t tableReserved = tableIn.U32le();
  const uint32_t entrySize = tableIn.U32le();
  const uint32_t recordedCount = tableIn.U32le();
  // The entry size is checked before it divides, so a corrupt zero never reaches the division.
  if (!SupportedEntrySize(entrySize))
    invalid("entry size " + std::to_string(entrySize) + " is not supported (12 or 20)");

  // The trailer is shorter than an entry, so it does not change the quotient.
  const uint64_t count = left / entrySize;
  if (count > kMaxEntries) invalid("it holds more entries than can be handled");
  // Entries are counted from the bytes present, not taken from the header. A mismatch is only
  // noted, and only when an Eventer is set; bytes after the last whole entry are not read.
  if (count != recordedCount && Eventer)
    Eventer->Event(this, lvNote, "FAT is slightly damaged... fixing");

  std::vector<uint8_t> entryBytes(static_cast<size_t>(count * entrySize));
  file.ReadExact(entryBytes.data(), entryBytes.size());
  TFatEntryAr entries;
  entries.reserve(static_cast<size_t>(count));
  TByteReader entriesIn(entryBytes, "FAT");
  for (uint64_t i = 0; i < count; ++i)
    entries.push_back(ReadEntry(entriesIn, entrySize));

  // Members change only here, after every read has succeeded, so a failed load leaves the previous
  // table in place; the index is then cleared for a fresh build.
  HeaderReserved = headerReserved;
  names_ = std::move(names);
  TableReserved = tableReserved;
  EntrySize = entrySize;
  entries_ = std::move(entries);
  ReindexEntries();
}

std::vector<uint8_t> TkeloFAT::EncodeTable() const {
  auto refuse = [this](const std::string& why) {
    throw TError("Cannot save " + FileName + ": " + why);
  };
  // Every check runs before a byte is encoded, so a refused table produces no partial output.
  if (!SupportedEntrySize(EntrySize))
    refuse("FAT entry size " + std::to_string(EntrySize) + " is not supported (12 or 20)");
  for (const std::string& name : names_) {
    if (name.size() > kFatNameFieldSize)
      refuse("archive name \"" + name + "\" is longer than 16 characters");
  }
  // Compact entries hold the archive number in 7 bits and the position in 16; larger values would
  // be cut by WriteEntry's casts, so they are refused here.
  if (EntrySize == kFatCompactEntrySize) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      const TFatEntry& e = entries_[i];
      if (e.BigNumber > kFatCompactMaxBigNumber || e.FileIndex > kFatCompactMaxFileIndex) {
        refuse("entry " + std::to_string(i) + " (archive " + std::to_string(e.BigNumber) +
               ", file position " + std::to_string(e.FileIndex) +
               ") does not fit a 12-byte FAT entry (archive at most 127, position at most 65535)");
      }
    }
  }

  TByteWriter out;
  out.Bytes().reserve(kHeadSize + names_.size() * kFatNameFieldSize + kTableHeadSize +
                      entries_.size() * EntrySize + kTrailerSize);
  // Assigned rather than appended: MinGW's GCC 12 warns falsely about an
  // insert into the empty buffer here.
  out.Bytes().assign(kFatMagic.begin(), kFatMagic.end());
  out.U32le(HeaderReserved);
  out.U32le(NameCount());
  for (const std::string& name : names_) {
    // The field is zero-initialised, so a shorter name is padded with zero bytes, which TrimName
    // strips again on load.
    std::array<uint8_t, kFatNameFieldSize> field{};
    std::memcpy(field.data(), name.data(), name.size());
    out.Raw(field);
  }
  out.U32le(TableReserved);
  out.U32le(EntrySize);
  out.U32le(Count());
  for (const TFatEntry& entry : entries_)
    WriteEntry(out, entry, EntrySize);
  out.U32le(TableReserved);
  return std::move(out.Bytes());
}

void TkeloFAT::SaveToFile() {
  // Encoding comes first: a table that cannot be saved is refused before the file's attributes or
  // contents are touched.
  const std::vector<uint8_t> bytes = EncodeTable();
  if (FileExists(FileName)) ClearReadOnlyInRun(FileName, Journal);
  // A table that another instance holds is refused now, as it is where the
  // OS itself refuses to replace an open file, before anything is written.
  if (FileExists(FileName)) {
    TFileStream probe(FileName, TFileMode::OpenReadWrite, TShareMode::DenyNone);
  }

  ReplaceContentInRun(Journal, FileName, bytes, TReplaceWhen::WithOthers);
}

void TkeloFAT::CreateEmpty() {
  MakeEmpty();
  SaveToFile();
}

void TkeloFAT::MakeEmpty() {
  HeaderReserved = 0;
  names_.clear();
  // Each default name is formatted from the pattern into a buffer one byte longer than a name
  // field, which leaves snprintf room for its terminating zero.
  for (uint32_t i = 0; i < kFatDefaultNameCount; ++i) {
    char name[kFatNameFieldSize + 1];
    std::snprintf(name, sizeof name, kFatDefaultNamePattern, static_cast<int>(i));
    names_.emplace_back(name);
  }
  TableReserved = 0xFFFFFFFF;
  EntrySize = FatEntrySize(GameCode);
  ClearEntries();
}

// Names are not checked here; a name longer than a field is refused only when the table is
// encoded.
void TkeloFAT::SetNames(std::vector<std::string> names) {
  names_ = std::move(names);
}

void TkeloFAT::ClearEntries() {
  entries_.clear();
  ReindexEntries();
}

// The archive number comes from the argument, overriding the entry's own, and it must fit the byte
// that stores it.
void TkeloFAT::AddEntry(int bigNumber, const TFatEntry& entry) {
  if (bigNumber < 0 || bigNumber > 255)
    throw TError("Archive number " + std::to_string(bigNumber) + " cannot be recorded in " +
                 FileName);
  // The limit keeps every position representable as the int that lookups return.
  if (entries_.size() >= kMaxEntries) throw TError("Too many entries for " + FileName);
  // Appending keeps the index valid: the next lookup indexes the new entry.
  entries_.push_back(entry);
  entries_.back().BigNumber = static_cast<uint8_t>(bigNumber);
}

// Replacing an entry may change its key or position, so the index is dropped and rebuilt on the
// next lookup.
void TkeloFAT::SetEntry(size_t index, const TFatEntry& entry) {
  if (index >= entries_.size())
    throw TError("No entry " + std::to_string(index) + " in " + FileName);
  entries_[index] = entry;
  ReindexEntries();
}

void TkeloFAT::SetEntries(TFatEntryAr entries) {
  if (entries.size() > kMaxEntries) throw TError("Too many entries for " + FileName);
  entries_ = std::move(entries);
  ReindexEntries();
}

// Emptying the maps and the indexed count makes the next lookup index every entry again; nothing
// is rebuilt here.
void TkeloFAT::ReindexEntries() {
  byKey_.clear();
  byPosition_.clear();
  indexedCount_ = 0;
}

// Indexes only the entries added since the last call. try_emplace keeps the first position for a
// repeated key or for a repeated archive-and-position pair: with the same key at 2 and 5, lookups
// return 2.
void TkeloFAT::CatchUpIndex() const {
  for (; indexedCount_ < entries_.size(); ++indexedCount_) {
    const TFatEntry& e = entries_[indexedCount_];
    const int position = static_cast<int>(indexedCount_);
    byKey_.try_emplace(e.Key, position);
    byPosition_.try_emplace(PositionId(e.BigNumber, e.FileIndex), position);
  }
}

// Brings the index up to date before searching, so appended entries are found; an absent id gives
// -1.
int TkeloFAT::Lookup(const std::unordered_map<uint64_t, int>& map, uint64_t id) const {
  CatchUpIndex();
  const auto found = map.find(id);
  return found == map.end() ? -1 : found->second;
}

int TkeloFAT::IndexOfName(std::string_view name) const {
  // An empty table answers -1 without hashing. The key is built for the current entry size, the
  // same width as the stored keys.
  if (entries_.empty()) return -1;
  return Lookup(byKey_, FatFileKey(name, EntrySize));
}

int TkeloFAT::IndexOfPosition(int bigNumber, int64_t fileIndex) const {
  // Values that no stored entry can hold return -1 rather than being narrowed into some other id.
  if (bigNumber < 0 || bigNumber > 255 || fileIndex < 0 ||
      fileIndex > std::numeric_limits<uint32_t>::max())
    return -1;
  return Lookup(byPosition_,
                PositionId(static_cast<uint64_t>(bigNumber), static_cast<uint64_t>(fileIndex)));
}

}  // namespace kelofs
