/*
 * Keeps and reads an anchor's undo history in a folder beside it. Each record is a set of files
 * sharing a leading number: the run's journal, flat-named copies of replaced files, and a
 * checksummed description written last. KeepUndoRecord moves a run's journal and backups in under
 * the next number and writes the description. ListUndoRecords groups the folder's files by number
 * and reads each group into a record, marking it Unfinished or Damaged when its files fall short,
 * newest first. Pruning and removal delete a record's description before its other files, so a
 * stop half-way leaves it unfinished.
 */
#include "durable/undo_record.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>

#include "base/ascii_text.h"
#include "base/byte_fields.h"
#include "base/path_text.h"
#include "base/temporary_names.h"
#include "durable/journal.h"
#include "durable/undo_names.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/find_files.h"
#include "platform/paths.h"
#include "platform/stream.h"

namespace kelofs {

namespace {

// A description starts with these bytes and kVersion; anything else is read as incomplete.
constexpr std::array<uint8_t, 4> kMagic = {'K', 'F', 'S', 'U'};
constexpr uint32_t kVersion = 1;
constexpr const char* kDescriptionSuffix = ".kfsrecord";
constexpr const char* kJournalSuffix = ".journal";
// A description is a few names: anything larger is not one.
constexpr int64_t kMaxDescriptionBytes = int64_t{16} << 20;

// Pads to four digits, e.g. 7 gives "0007"; a larger number is written in full.
std::string NumberText(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", number);
  return text;
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + kPathDelimiter + name;
}

// The record number a file of the folder belongs to: its leading digits,
// followed by "." or "-"; nothing for any other name.
std::optional<int> NumberOf(const std::string& name) {
  // "0003.journal" and "0003-mods[slash]a.big" both give 3, while "0003" and "abc" give nothing.
  // At most nine digits are taken, which always fit an int.
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
    ++digits;
  if (digits == 0 || digits > 9 || digits == name.size()) return std::nullopt;
  if (name[digits] != '.' && name[digits] != '-') return std::nullopt;
  return std::stoi(name.substr(0, digits));
}

// The folder's files by record number.
std::map<int, std::vector<std::string>> FilesByRecord(const std::string& folder) {
  // The map orders records by ascending number, not by name.
  std::map<int, std::vector<std::string>> records;
  for (const std::string& name : FindFiles(folder, "*"))
    if (const std::optional<int> number = NumberOf(name)) records[*number].push_back(name);
  return records;
}

std::string DateText(const TLocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return text;
}

// A 32-bit little-endian length, then the raw characters.
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  AppendU32le(out, static_cast<uint32_t>(text.size()));
  for (const char c : text)
    out.push_back(static_cast<uint8_t>(c));
}

std::string TakeText(TByteReader& in) {
  const std::span<const uint8_t> text = in.Take(in.U32le());
  return {text.begin(), text.end()};
}

// Layout: magic, version, Date, What, Folder, a count and the Changed names, a count and per kept
// file its bare name, Of and 8-byte size, then a check over all the preceding bytes. Kept names
// are rebuilt with the folder when read.
std::vector<uint8_t> DescriptionBytes(const TUndoRecord& record) {
  std::vector<uint8_t> out(kMagic.begin(), kMagic.end());
  AppendU32le(out, kVersion);
  PutText(out, record.Date);
  PutText(out, record.What);
  PutText(out, record.Folder);
  AppendU32le(out, static_cast<uint32_t>(record.Changed.size()));
  for (const std::string& name : record.Changed)
    PutText(out, name);
  AppendU32le(out, static_cast<uint32_t>(record.Files.size()));
  for (const TUndoKeptFile& file : record.Files) {
    PutText(out, std::string(SplitPath(file.Name).Name));
    PutText(out, file.Of);
    AppendUint(out, static_cast<uint64_t>(file.Size), 8, TByteOrder::Little);
  }
  AppendU32le(out, JournalPieceCheck(out));
  return out;
}

// Reads a description into record; false, with the reason in
// record.Problem, when it is no whole description of this program.
bool ReadDescription(const std::string& folder, const std::string& fileName, TUndoRecord& record) {
  std::vector<uint8_t> bytes;
  try {
    TFileStream file(fileName, TFileMode::OpenRead, TShareMode::DenyNone);
    if (file.Size() > kMaxDescriptionBytes) {
      record.Problem = "its description is too large to be one";
      return false;
    }
    bytes = ReadRemainder(file);
  } catch (const TError& e) {
    record.Problem = std::string("its description cannot be read (") + e.Message() + ")";
    return false;
  }
  // head is the magic plus the 4-byte version, and at least 4 more bytes must hold the trailing
  // check.
  const size_t head = kMagic.size() + 4;
  // Any mismatch of magic, version or trailing check is taken as a description that was never
  // finished.
  if (bytes.size() < head + 4 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) ||
      ReadU32le(bytes, kMagic.size()) != kVersion ||
      ReadU32le(bytes, bytes.size() - 4) !=
          JournalPieceCheck(std::span<const uint8_t>(bytes).first(bytes.size() - 4))) {
    record.Problem = "its description is incomplete: a run stopped while keeping it";
    return false;
  }
  try {
    // The reader sees only the bytes between the head and the check.
    TByteReader in(std::span<const uint8_t>(bytes).subspan(head, bytes.size() - head - 4),
                   "undo record description");
    record.Date = TakeText(in);
    record.What = TakeText(in);
    record.Folder = TakeText(in);
    const uint32_t changed = in.U32le();
    for (uint32_t i = 0; i < changed; ++i)
      record.Changed.push_back(TakeText(in));
    const uint32_t files = in.U32le();
    for (uint32_t i = 0; i < files; ++i) {
      TUndoKeptFile file;
      const std::string name = TakeText(in);
      // Only a plain name of the record's folder: a description is bytes
      // on disk that anybody may have put there.
      if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." ||
          name == "..")
        throw TError("it names the kept file \"" + name + "\"");
      file.Name = InFolder(folder, name);
      file.Of = TakeText(in);
      // Read as the 8 little-endian bytes DescriptionBytes wrote.
      file.Size = static_cast<int64_t>(in.U64le());
      record.Files.push_back(std::move(file));
    }
  } catch (const TError& e) {
    record.Problem = std::string("its description is damaged (") + e.Message() + ")";
    return false;
  }
  return true;
}

// Record number's state from its files on disk.
TUndoRecord ReadRecord(const std::string& folder, int number,
                       const std::vector<std::string>& names) {
  TUndoRecord record;
  record.Number = number;
  // Bytes sums every file carrying this number, named in the description or not.
  for (const std::string& name : names) {
    TFileStamp stamp;
    if (GetFileStamp(InFolder(folder, name), stamp)) record.Bytes += stamp.Size;
  }
  const std::string description = UndoDescriptionName(folder, number);
  record.Description = description;
  // A missing description makes the record Unfinished, not Damaged.
  if (!FileExists(description)) {
    record.State = TUndoRecordState::Unfinished;
    record.Problem = "it has no description: a run stopped while keeping it";
    return record;
  }
  // An unreadable description also counts as Unfinished, with ReadDescription's reason.
  if (!ReadDescription(folder, description, record)) {
    record.State = TUndoRecordState::Unfinished;
    return record;
  }
  // JournalName is empty unless some kept file has an empty Of.
  if (record.JournalName().empty()) {
    record.State = TUndoRecordState::Damaged;
    record.Problem = "its description names no journal";
    return record;
  }
  // Every kept file must exist at the size the description recorded; the first that does not makes
  // the record Damaged.
  for (const TUndoKeptFile& file : record.Files) {
    TFileStamp stamp;
    const std::string shown(SplitPath(file.Name).Name);
    if (!GetFileStamp(file.Name, stamp)) {
      record.State = TUndoRecordState::Damaged;
      record.Problem = shown + " is missing";
      return record;
    }
    if (stamp.Size != file.Size) {
      record.State = TUndoRecordState::Damaged;
      record.Problem = shown + " holds " + std::to_string(stamp.Size) + " bytes, the record kept " +
                       std::to_string(file.Size);
      return record;
    }
  }
  return record;
}

// An absent file is no error; only a failed delete throws.
void RemoveOrThrow(const std::string& name) {
  if (FileExists(name) && !RemoveFile(name)) throw TError("Cannot delete " + name);
}

// journal, when given, becomes the next run's spare journal instead, if
// there is none yet (spare: its name).
void RemoveRecordFiles(const std::string& folder, int number, const std::vector<std::string>& names,
                       const std::string& journal = {}, const std::string& spare = {}) {
  // The description first: a stop half-way leaves an unfinished record.
  const std::string description = UndoDescriptionName(folder, number);
  RemoveOrThrow(description);
  for (const std::string& name : names) {
    const std::string full = InFolder(folder, name);
    // The description was already removed above.
    if (full == description) continue;
    // The journal stays as the spare journal when KeepAsSpareJournal returns true, and is deleted
    // otherwise.
    if (!journal.empty() && full == journal && KeepAsSpareJournal(full, spare)) continue;
    RemoveOrThrow(full);
  }
}

// The records PruneUndoRecords removes when keep complete ones stay, and
// the bytes they hold.
std::vector<TUndoRecord> RecordsBeyond(const std::string& anchor, int keep) {
  std::vector<TUndoRecord> beyond;
  int kept = 0;
  for (TUndoRecord& record : ListUndoRecords(anchor)) {
    // The first keep complete records, newest first, stay; every other record goes. With
    // [Complete, Damaged, Complete, Complete] and keep 2, the Damaged record and the last one are
    // removed.
    if (record.State == TUndoRecordState::Complete && kept < keep) {
      ++kept;
      continue;
    }
    beyond.push_back(std::move(record));
  }
  return beyond;
}

}  // namespace

// The journal is the kept file with no game file named in Of.
std::string TUndoRecord::JournalName() const {
  for (const TUndoKeptFile& file : Files)
    if (file.Of.empty()) return file.Name;
  return {};
}

// Backups carry the relative name of their game file in Of.
std::string TUndoRecord::BackupOf(const std::string& relative) const {
  for (const TUndoKeptFile& file : Files)
    if (!file.Of.empty() && SameUndoName(file.Of, relative)) return file.Name;
  return {};
}

std::string UndoFolderName(const std::string& anchor) {
  // The history sits beside the anchor: "a.big" has "a.big.kfsundo".
  return anchor + ".kfsundo";
}

std::string UndoDescriptionName(const std::string& folder, int number) {
  return InFolder(folder, NumberText(number) + kDescriptionSuffix);
}

std::vector<TUndoRecord> ListUndoRecords(const std::string& anchor) {
  const std::string folder = UndoFolderName(anchor);
  std::vector<TUndoRecord> records;
  if (!DirectoryExists(folder)) return records;
  for (const auto& [number, names] : FilesByRecord(folder))
    records.push_back(ReadRecord(folder, number, names));
  // FilesByRecord ascends by number, so reversing puts the newest record first.
  std::reverse(records.begin(), records.end());
  return records;
}

void KeepUndoRecord(const std::string& anchor, const std::string& journal,
                    const std::vector<std::string>& backups,
                    const std::vector<std::string>& changed, const std::string& what) {
  const std::string folder = UndoFolderName(anchor);
  ForceDirectories(folder);
  const auto existing = FilesByRecord(folder);
  // One past the highest number present, unfinished leftovers included, so a number is not reused
  // while its files remain.
  const int number = existing.empty() ? 1 : existing.rbegin()->first + 1;
  TUndoRecord record;
  record.Number = number;
  record.Date = DateText(LocalTimeNow());
  record.What = what;
  record.Folder = std::string(SplitPath(anchor).Folder);
  // Changed names outside the anchor's folder are left out without error.
  for (const std::string& name : changed)
    if (const std::optional<std::string> relative = RelativeUndoName(name, record.Folder))
      record.Changed.push_back(*relative);
  // The size is taken before the rename, which moves the file into the folder under name.
  auto keep = [&](const std::string& from, const std::string& name, const std::string& of) {
    TFileStamp stamp;
    if (!GetFileStamp(from, stamp)) throw TError("Cannot keep " + from + ": it is missing");
    const std::string to = InFolder(folder, name);
    RenameFile(from, to);
    // Read again only by an undo: its pages are better used by the game.
    ForgetCachedContent(to);
    record.Files.push_back({to, of, stamp.Size});
  };
  // BackupName of an empty name is taken as the suffix each backup name ends with; removing it
  // gives the game file's name.
  const std::string backupEnd = BackupName("");
  for (const std::string& backup : backups) {
    // Missing backups, and names too short to carry the suffix, are skipped.
    if (!FileExists(backup) || backup.size() < backupEnd.size()) continue;
    const std::string game = backup.substr(0, backup.size() - backupEnd.size());
    const std::optional<std::string> relative = RelativeUndoName(game, record.Folder);
    if (!relative) throw TError("Cannot keep " + backup + ": it lies outside " + record.Folder);
    // Kept under names like "0003-mods[slash]a.big", with the relative name in Of for BackupOf.
    keep(backup, NumberText(number) + "-" + FlatUndoName(*relative), *relative);
  }
  // The journal's empty Of is what JournalName looks for.
  keep(journal, NumberText(number) + kJournalSuffix, "");
  // The description is flushed; its name and those of the files moved in
  // are left to the file system's own pace: lost to a power cut, they leave
  // a record without a readable description, or one that misses a file,
  // which no undo uses. The game's folder is synced by the commit.
  const std::vector<uint8_t> bytes = DescriptionBytes(record);
  // Written after every file has been moved in, so a description present on disk names a record
  // whose files were all kept.
  TFileStream file(UndoDescriptionName(folder, number), TFileMode::Create, TShareMode::DenyWrite);
  file.Write(bytes);
  file.Flush();
}

int64_t PruneUndoRecords(const std::string& anchor, int keep) {
  const std::string folder = UndoFolderName(anchor);
  if (!DirectoryExists(folder)) return 0;
  int64_t freed = 0;
  // With keep 0 or less, every file in the folder goes, including files whose name carries no
  // number.
  if (keep <= 0) {
    // The folder is the history's alone: everything in it goes.
    for (const std::string& name : FindFiles(folder, "*")) {
      TFileStamp stamp;
      // freed is summed before anything is removed.
      if (GetFileStamp(InFolder(folder, name), stamp)) freed += stamp.Size;
    }
    // Records go first, each description before its other files; the next loop removes whatever
    // remains.
    for (const auto& [number, names] : FilesByRecord(folder))
      RemoveRecordFiles(folder, number, names);
    for (const std::string& name : FindFiles(folder, "*"))
      RemoveOrThrow(InFolder(folder, name));
    RemoveEmptyUndoFolder(anchor);
    return freed;
  }
  // The folder's files are listed once, then looked up by the number of each record that goes.
  const auto files = FilesByRecord(folder);
  for (const TUndoRecord& record : RecordsBeyond(anchor, keep)) {
    freed += record.Bytes;
    RemoveRecordFiles(folder, record.Number, files.at(record.Number), record.JournalName(),
                      SpareJournalFileName(anchor));
  }
  RemoveEmptyUndoFolder(anchor);
  return freed;
}

int64_t UndoBytesPruned(const std::string& anchor, int keep) {
  int64_t bytes = 0;
  // Counts with one slot fewer than keep: with keep 3 it sums the records beyond the two newest
  // complete ones, and with keep 0 or 1 it sums every record.
  for (const TUndoRecord& record : RecordsBeyond(anchor, std::max(0, keep - 1)))
    bytes += record.Bytes;
  return bytes;
}

void RemoveUndoRecord(const std::string& anchor, int number) {
  const std::string folder = UndoFolderName(anchor);
  const auto files = FilesByRecord(folder);
  const auto found = files.find(number);
  // An unknown number removes nothing, but an empty folder is still removed.
  if (found != files.end()) RemoveRecordFiles(folder, number, found->second);
  RemoveEmptyUndoFolder(anchor);
}

void RemoveEmptyUndoFolder(const std::string& anchor) {
  const std::string folder = UndoFolderName(anchor);
  // The folder is removed only when no file is left in it.
  if (DirectoryExists(folder) && FindFiles(folder, "*").empty()) RemoveEmptyDirectory(folder);
}

}  // namespace kelofs
