#include "durable/journal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <random>
#include <span>
#include <tuple>

#include "base/ascii_text.h"
#include "base/byte_fields.h"
#include "base/path_text.h"
#include "durable/replacement_file.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/find_files.h"
#include "platform/paths.h"

namespace kelofs {

namespace {

constexpr std::array<uint8_t, 4> kMagic = {'K', 'F', 'S', 'J'};
// Version 2 changed only the record check; version 3 added the records that
// let recovery tell later changes from the run's own. Older journals are
// still read, so that a run stopped by an older program is recovered.
// Version 4 added the records of zero stretches. Version 5 put a salt of
// the run's own in the head, from which every record's check starts: a
// journal reused from a spare keeps the records of its earlier runs behind
// the new ones, and those no longer pass as the run's.
constexpr uint32_t kVersion = 5;
constexpr uint32_t kFirstVersion = 1;
constexpr uint32_t kFirstVersionWithFinalStates = 3;
constexpr uint32_t kFirstVersionWithSalt = 5;
constexpr size_t kShortHeadSize = 8;
constexpr size_t kHeadSize = 16;
constexpr size_t kRecordHeadSize = 5;
constexpr size_t kCheckSize = 4;
// A journal becomes the spare only while the volume has this many times its
// size free.
constexpr int64_t kSpareRoomFactor = 8;
// Old bytes are kept in pieces of at most this size, each its own record.
constexpr int64_t kRangePiece = int64_t{1} << 20;
// Old bytes written since the disk was last asked to begin on them, before
// it is asked again: each request costs a call and a round of small disk
// writes, and a few MiB keep the disk busy while the next are read.
constexpr int64_t kStartFlushBytes = int64_t{4} << 20;
// Within a piece, blocks of this size (counted from the piece's start, the
// last one maybe shorter) that hold only zero bytes are kept by their length.
constexpr size_t kZeroBlock = 4096;
// What the final state of a file replaced whole checks: its head (an
// archive's header and directory) and its tail.
constexpr int64_t kFinalHeadBytes = int64_t{4} << 20;
constexpr int64_t kFinalTailBytes = int64_t{1} << 20;

enum TKind : uint8_t {
  kStarted = 1,
  kTemporary = 2,
  kChanged = 3,
  kOldSize = 4,
  kOldBytes = 5,
  kBackup = 6,
  kCreated = 7,
  kCommitted = 8,
  kReadOnly = 9,
  kFinalState = 10,
  kRollbackBegun = 11,
  kOldZeros = 12,
};

// A record is built in one buffer: its head's place first, then the
// payload, so that appending it copies nothing.
std::vector<uint8_t> NewRecord() {
  return std::vector<uint8_t>(kRecordHeadSize);
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
  AppendU32le(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Version 1: FNV-1a over kind, size and payload, a byte at a time.
uint32_t CheckV1(uint8_t kind, std::span<const uint8_t> payload) {
  uint32_t h = 2166136261u;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
  mix(kind);
  const auto size = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i)
    mix(static_cast<uint8_t>(size >> (8 * i)));
  for (uint8_t b : payload)
    mix(b);
  return h;
}

uint64_t RotateLeft(uint64_t v, int bits) {
  return (v << bits) | (v >> (64 - bits));
}

// Version 2: four independent lanes over 8-byte little-endian words, so
// that the check of megabytes of old bytes costs a small part of writing
// them (FNV-1a's one multiply per byte cost more than the disk). Lane i
// starts at (i + 1) * P ^ (kind << 32 | size); every 32 bytes each lane
// takes its word: lane = rotl(lane ^ word, 29) * P. The bytes after the
// last whole 32 go into lane 0 one at a time: lane0 = (lane0 ^ byte) * P.
// Then h = l0 ^ rotl(l1, 16) ^ rotl(l2, 32) ^ rotl(l3, 48), h ^= h >> 32,
// h *= P, h ^= h >> 29, and the check is the low 32 bits of h ^ (h >> 32).
// The version 2 check of a payload given in parts, as they come.
class TCheckV2 {
 public:
  TCheckV2(uint8_t kind, size_t size, uint64_t salt = 0) {
    const uint64_t seed = ((uint64_t{kind} << 32) | static_cast<uint32_t>(size)) ^ salt;
    for (int i = 0; i < 4; ++i)
      lane_[i] = (static_cast<uint64_t>(i + 1) * kP) ^ seed;
  }

  void Add(std::span<const uint8_t> bytes) {
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    if (carried_ > 0) {
      const size_t take = std::min(left, kBlock - carried_);
      std::copy(p, p + take, carry_ + carried_);
      carried_ += take;
      p += take;
      left -= take;
      if (carried_ < kBlock) return;
      Blocks(carry_, kBlock);
      carried_ = 0;
    }
    const size_t whole = left - left % kBlock;
    Blocks(p, whole);
    std::copy(p + whole, p + left, carry_);
    carried_ = left - whole;
  }

  uint32_t Finish() {
    for (size_t i = 0; i < carried_; ++i)
      lane_[0] = (lane_[0] ^ carry_[i]) * kP;
    uint64_t h =
        lane_[0] ^ RotateLeft(lane_[1], 16) ^ RotateLeft(lane_[2], 32) ^ RotateLeft(lane_[3], 48);
    h ^= h >> 32;
    h *= kP;
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
  }

 private:
  static constexpr uint64_t kP = 0x9E3779B97F4A7C15u;
  static constexpr size_t kBlock = 32;

  // The lanes stay in locals while the bytes pass: the bytes' type may
  // alias a member, which would keep the lanes in memory.
  void Blocks(const uint8_t* p, size_t count) {
    uint64_t lane[4] = {lane_[0], lane_[1], lane_[2], lane_[3]};
    for (; count >= kBlock; count -= kBlock, p += kBlock)
      for (int i = 0; i < 4; ++i) {
        uint64_t word = 0;
        for (int b = 0; b < 8; ++b)
          word |= uint64_t{p[8 * i + b]} << (8 * b);
        lane[i] = RotateLeft(lane[i] ^ word, 29) * kP;
      }
    std::copy(lane, lane + 4, lane_);
  }

  uint64_t lane_[4];
  uint8_t carry_[kBlock];
  size_t carried_ = 0;
};

uint32_t CheckV2(uint8_t kind, std::span<const uint8_t> payload, uint64_t salt = 0) {
  TCheckV2 check(kind, payload.size(), salt);
  check.Add(payload);
  return check.Finish();
}

// salt is 0 before version 5.
uint32_t Check(uint32_t version, uint64_t salt, uint8_t kind, std::span<const uint8_t> payload) {
  return version == kFirstVersion ? CheckV1(kind, payload) : CheckV2(kind, payload, salt);
}

// Never 0: a check from salt 0 is the check of version 4, whose journals
// may become spares too.
uint64_t NewSalt() {
  uint64_t salt =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  try {
    std::random_device random;
    salt ^= (uint64_t{random()} << 32) ^ random();
  } catch (const std::exception&) {
    // The clock alone still differs from every earlier run's.
  }
  return salt | 1;
}

// Reads a payload field by field; every read is checked against what is left.
class TPayloadReader {
 public:
  explicit TPayloadReader(std::span<const uint8_t> bytes) : in_(bytes, "journal record") {}
  uint64_t U64() { return in_.U64le(); }
  uint32_t U32() { return in_.U32le(); }
  std::string Text() {
    const std::span<const uint8_t> text = in_.Take(in_.U32le());
    return std::string(text.begin(), text.end());
  }
  std::span<const uint8_t> Rest() { return in_.Take(in_.Remaining()); }

 private:
  TByteReader in_;
};

// A record's payload points into the journal's bytes, read once.
struct TRecord {
  uint8_t Kind = 0;
  std::span<const uint8_t> Payload;
};

// The records of a journal up to the first one not written whole, where
// that one began, and the version whose check they carry.
struct TJournalContent {
  uint32_t Version = kVersion;
  uint64_t Salt = 0;
  std::vector<TRecord> Records;
  size_t End = 0;
};

// A stretch of a file and the check of its bytes.
struct TPiece {
  int64_t Offset = 0;
  int64_t Length = 0;
  uint32_t Check = 0;
};

uint32_t CheckOf(std::span<const uint8_t> bytes) {
  return CheckV2(0, bytes);
}

// The check of [offset, offset + length) of file, read through buffer of
// kRangePiece bytes; nothing when the file holds fewer bytes there or the
// length is no piece's.
std::optional<uint32_t> CheckOfRange(TStream& file, int64_t offset, int64_t length,
                                     uint8_t* buffer) {
  if (length < 0 || length > kRangePiece) return std::nullopt;
  const auto size = static_cast<size_t>(length);
  file.Seek(offset);
  if (file.Read(buffer, size) != size) return std::nullopt;
  return CheckOf({buffer, size});
}

// A buffer for CheckOfRange.
std::unique_ptr<uint8_t[]> PieceBuffer() {
  return std::unique_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(kRangePiece)]);
}

// [from, to) cut into pieces of at most kRangePiece bytes, each checked.
void AddPieces(TStream& file, int64_t from, int64_t to, std::vector<TPiece>& pieces,
               uint8_t* buffer) {
  for (int64_t at = from; at < to; at += kRangePiece) {
    const int64_t length = std::min(kRangePiece, to - at);
    const std::optional<uint32_t> check = CheckOfRange(file, at, length, buffer);
    if (!check)
      throw TError("Cannot read " + std::to_string(length) + " bytes at " + std::to_string(at) +
                   " of a file the run wrote");
    pieces.push_back({at, length, *check});
  }
}

std::string DirectoryOf(const std::string& name) {
  return FolderOrCurrent(name);
}

// The absolute name of a file about to be made. Only its folder is looked
// up: the file itself needs no search, in any letter case, of a folder that
// may hold thousands of the run's temporary files.
std::string FullNameOfNewFile(const std::string& name) {
  std::string folder = FullPathName(DirectoryOf(name));
  const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
  if (folder.empty() || !IsPathDelimiter(folder.back())) folder += separator;
  return folder + std::string(SplitPath(name).Name);
}

std::string DateText(const TLocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month, t.Day, t.Hour,
                t.Minute, t.Second);
  return text;
}

// The records of journal bytes up to the first one that was not written
// whole. A journal whose head is not whole was stopped while it was begun.
TJournalContent ReadRecords(const std::string& journalName, const std::vector<uint8_t>& bytes) {
  TJournalContent content;
  std::vector<TRecord>& records = content.Records;
  // A head cut short leaves its version unknown: no record follows it anyway.
  const uint32_t version =
      bytes.size() >= kShortHeadSize ? ReadU32le(bytes, kMagic.size()) : kVersion;
  const size_t magicBytes = std::min(bytes.size(), kMagic.size());
  if (!std::equal(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(magicBytes),
                  kMagic.begin()) ||
      version < kFirstVersion || version > kVersion)
    throw TError(journalName + " is not a journal of this program, or of a later version of it");
  const size_t headSize = version >= kFirstVersionWithSalt ? kHeadSize : kShortHeadSize;
  if (version >= kFirstVersionWithSalt && bytes.size() >= kHeadSize)
    content.Salt = ReadUint(bytes, kShortHeadSize, 8, TByteOrder::Little);
  size_t at = std::min(bytes.size(), headSize);
  while (bytes.size() - at >= kRecordHeadSize) {
    const uint8_t kind = bytes[at];
    const uint32_t size = ReadU32le(bytes, at + 1);
    const size_t left = bytes.size() - at - kRecordHeadSize;
    if (left < kCheckSize || left - kCheckSize < size) break;
    const std::span<const uint8_t> payload(bytes.data() + at + kRecordHeadSize, size);
    if (ReadU32le(bytes, at + kRecordHeadSize + size) !=
        Check(version, content.Salt, kind, payload))
      break;
    records.push_back({kind, payload});
    at += kRecordHeadSize + size + kCheckSize;
  }
  content.Version = version;
  content.End = at;
  return content;
}

bool AllZero(const uint8_t* bytes, size_t count) {
  return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

// The zero bytes a record of zeros puts back, in pieces.
const std::array<uint8_t, 64 << 10>& ZeroBytes() {
  static const std::array<uint8_t, 64 << 10> zeros{};
  return zeros;
}

void RemoveIfThere(const std::string& name) {
  if (FileExists(name) && !RemoveFile(name)) throw TError("Cannot delete " + name);
}

// What a stopped run's journal tells of one file: enough to say whether the
// file is still as the run left it, or as it was before the run.
struct TFinalState {
  int64_t Size = 0;
  std::vector<TPiece> Pieces;
};

struct TFileHistory {
  // Every state the run noted it had left the file in: a file replaced
  // twice (decoded, then compressed again) passes through both.
  std::vector<TFinalState> Finals;
  // A change was announced after the last final state: the run was still
  // writing the file, whose state then cannot be told from another's.
  bool Unsettled = false;
  bool HasOldSize = false;
  int64_t OldSize = 0;
  std::vector<std::pair<int64_t, std::span<const uint8_t>>> OldBytes;
  std::vector<std::pair<int64_t, int64_t>> OldZeros;  // offset, length
  std::string Backup;
  bool Created = false;
};

std::map<std::string, TFileHistory> FileHistories(const std::vector<TRecord>& records) {
  std::map<std::string, TFileHistory> files;
  for (const TRecord& r : records) {
    TPayloadReader in(r.Payload);
    switch (r.Kind) {
      case kFinalState: {
        TFileHistory& file = files[in.Text()];
        TFinalState& state = file.Finals.emplace_back();
        state.Size = static_cast<int64_t>(in.U64());
        const uint32_t count = in.U32();
        for (uint32_t i = 0; i < count; ++i) {
          TPiece piece;
          piece.Offset = static_cast<int64_t>(in.U64());
          piece.Length = static_cast<int64_t>(in.U64());
          piece.Check = in.U32();
          state.Pieces.push_back(piece);
        }
        file.Unsettled = false;
        break;
      }
      case kOldSize: {
        TFileHistory& file = files[in.Text()];
        const auto size = static_cast<int64_t>(in.U64());
        if (!file.HasOldSize) file.OldSize = size;
        file.HasOldSize = true;
        file.Unsettled = true;
        break;
      }
      case kOldBytes: {
        TFileHistory& file = files[in.Text()];
        const auto offset = static_cast<int64_t>(in.U64());
        file.OldBytes.emplace_back(offset, in.Rest());
        file.Unsettled = true;
        break;
      }
      case kOldZeros: {
        TFileHistory& file = files[in.Text()];
        const auto offset = static_cast<int64_t>(in.U64());
        file.OldZeros.emplace_back(offset, static_cast<int64_t>(in.U64()));
        file.Unsettled = true;
        break;
      }
      case kBackup: {
        const std::string name = in.Text();
        // Noted after the final state of the copy that takes the file's
        // place: it announces that state, not a change beyond it.
        files[name].Backup = in.Text();
        break;
      }
      case kCreated:
        files[in.Text()].Created = true;
        break;
      default:
        break;
    }
  }
  return files;
}

bool MatchesPieces(TStream& file, int64_t size, const std::vector<TPiece>& pieces) {
  if (file.Size() != size) return false;
  const std::unique_ptr<uint8_t[]> buffer = PieceBuffer();
  for (const TPiece& piece : pieces)
    if (CheckOfRange(file, piece.Offset, piece.Length, buffer.get()) != piece.Check) return false;
  return true;
}

// The file as the run left it, at any of the moments it noted.
bool AsTheRunLeftIt(const std::string& name, const TFileHistory& file) {
  if (!FileExists(name)) return false;
  TFileStream stream(name, TFileMode::OpenRead, TShareMode::DenyNone);
  for (const TFinalState& state : file.Finals)
    if (MatchesPieces(stream, state.Size, state.Pieces)) return true;
  return false;
}

// The file as it was before the run: not there yet, still the file its
// backup holds, or its old bytes back in their places.
bool AsBeforeTheRun(const std::string& name, const TFileHistory& file) {
  if (file.Created) return !FileExists(name);
  if (!FileExists(name)) return false;
  TFileStream stream(name, TFileMode::OpenRead, TShareMode::DenyNone);
  if (!file.Backup.empty()) {
    if (!FileExists(file.Backup)) return false;
    TFileStream backup(file.Backup, TFileMode::OpenRead, TShareMode::DenyNone);
    const int64_t size = backup.Size();
    if (stream.Size() != size) return false;
    std::vector<TPiece> pieces;
    const std::unique_ptr<uint8_t[]> buffer = PieceBuffer();
    const int64_t head = std::min(size, kFinalHeadBytes);
    AddPieces(backup, 0, head, pieces, buffer.get());
    AddPieces(backup, std::max(head, size - kFinalTailBytes), size, pieces, buffer.get());
    return MatchesPieces(stream, size, pieces);
  }
  if (!file.HasOldSize || stream.Size() != file.OldSize) return false;
  for (const auto& [offset, old] : file.OldBytes) {
    std::vector<uint8_t> now(old.size());
    stream.Seek(offset);
    if (stream.Read(now.data(), now.size()) != now.size() ||
        !std::equal(now.begin(), now.end(), old.begin()))
      return false;
  }
  // Lengths were checked against a piece's when the journal was read.
  for (const auto& [offset, length] : file.OldZeros) {
    std::vector<uint8_t> now(static_cast<size_t>(length));
    stream.Seek(offset);
    if (stream.Read(now.data(), now.size()) != now.size() || !AllZero(now.data(), now.size()))
      return false;
  }
  return true;
}

// A name as compared for containment: separators as "/", ASCII letters in
// lower case (Windows folders ignore case; a game copied to POSIX keeps it).
std::string ComparableName(const std::string& name) {
  std::string out = LowerCase(FullNameOfNewFile(name));
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool InsideFolder(const std::string& name, const std::string& folder) {
  const std::string full = ComparableName(name);
  if (full.size() <= folder.size() || full.compare(0, folder.size(), folder) != 0) return false;
  size_t start = folder.size();
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string_view part(full.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// A temporary file of a run in its working directory: "~" and a word, then
// digits and "_" ("~tmp0", "~fsc3_50").
bool IsWorkingTemporary(const std::string& name) {
  const std::string_view file = SplitPath(name).Name;
  if (file.size() < 2 || file[0] != '~') return false;
  size_t i = 1;
  while (i < file.size() && file[i] >= 'a' && file[i] <= 'z')
    ++i;
  if (i == 1) return false;
  for (; i < file.size(); ++i)
    if (!(file[i] >= '0' && file[i] <= '9') && file[i] != '_') return false;
  return true;
}

// A journal is bytes on disk that anybody may have put in a game's folder:
// one that names a file outside its folder, or a backup under another name
// than the program gives, was not written by this program for this game.
// It is refused whole, before anything is touched.
void CheckNamesStayInFolder(const std::vector<TRecord>& records, const std::string& journalName) {
  const std::string comparable = ComparableName(journalName);
  const std::string folder(SplitPath(comparable, kPosixPathDelimiters).Folder);
  auto refuse = [&journalName](const std::string& name) {
    return TError(journalName + " names " + name +
                  ", which lies outside its folder: it was not written by kelofs for this game, "
                  "and nothing was restored");
  };
  for (const TRecord& r : records) {
    TPayloadReader in(r.Payload);
    switch (r.Kind) {
      case kTemporary: {
        const std::string name = in.Text();
        if (!InsideFolder(name, folder) && !IsWorkingTemporary(name)) throw refuse(name);
        break;
      }
      case kChanged:
      case kOldSize:
      case kOldBytes:
      case kCreated:
      case kReadOnly:
      case kFinalState: {
        const std::string name = in.Text();
        if (!InsideFolder(name, folder)) throw refuse(name);
        break;
      }
      case kOldZeros: {
        const std::string name = in.Text();
        if (!InsideFolder(name, folder)) throw refuse(name);
        in.U64();
        if (in.U64() > static_cast<uint64_t>(kRangePiece))
          throw TError(journalName +
                       " keeps a stretch of zero bytes longer than kelofs writes: "
                       "it was not written by kelofs, and nothing was restored");
        break;
      }
      case kBackup: {
        const std::string name = in.Text();
        const std::string backup = in.Text();
        if (!InsideFolder(name, folder)) throw refuse(name);
        if (backup != BackupName(name)) throw refuse(backup);
        break;
      }
      default:
        break;
    }
  }
}

// Refuses, before anything is restored, a rollback that would undo changes
// made to the run's files after it stopped.
void CheckNothingChangedSince(const std::vector<TRecord>& records, const std::string& journalName,
                              const std::string& started) {
  for (const auto& [name, file] : FileHistories(records)) {
    // Only files the rollback would change: patched ones, those whose
    // backup is there to come back, and those the run created.
    const bool restored =
        file.HasOldSize || file.Created || (!file.Backup.empty() && FileExists(file.Backup));
    if (file.Finals.empty() || file.Unsettled || !restored || AsTheRunLeftIt(name, file) ||
        AsBeforeTheRun(name, file))
      continue;
    throw TError(name + " was changed after the run of " +
                 (started.empty() ? std::string("an unknown date") : started) +
                 " stopped; rolling that run back would undo the change, so nothing was "
                 "restored. Move " +
                 journalName + " away to keep the files as they are");
  }
}

// Notes in the journal that its rollback has begun: files are put back one
// by one from here, so a repeated recovery no longer finds them as the run
// left them. A torn record at the end is cut off first.
void NoteRollbackBegun(const std::string& journalName, const TJournalContent& content) {
  TFileStream file(journalName, TFileMode::OpenReadWrite, TShareMode::DenyWrite);
  file.SetSize(static_cast<int64_t>(content.End));
  std::vector<uint8_t> record(kRecordHeadSize);
  record[0] = kRollbackBegun;
  AppendU32le(record, Check(content.Version, content.Salt, kRollbackBegun, {}));
  file.Seek(static_cast<int64_t>(content.End));
  file.Write(record);
  file.Flush();
}

// The replacement temporaries beside name that any run may have made.
void RemoveTemporariesBeside(const std::string& name) {
  const TPathSplit split = SplitPath(name);
  const std::string folder(split.Folder);
  const std::string base = TemporaryBaseBeside(std::string(split.Name));
  for (const std::string& found : FindFiles(folder, base + "*"))
    if (IsTemporaryNameOf(found, base)) RemoveFile(folder + found);
}

}  // namespace

TJournal::TJournal(std::string fileName) : fileName_(std::move(fileName)) {}

TJournal::~TJournal() = default;

void TJournal::UseSpare(std::string spareName, int64_t maxBytes) {
  spareName_ = std::move(spareName);
  maxSpareBytes_ = maxBytes;
}

void TJournal::Open() {
  if (stream_) return;
  salt_ = NewSalt();
  std::vector<uint8_t> head(kMagic.begin(), kMagic.end());
  AppendU32le(head, kVersion);
  AppendUint(head, salt_, 8, TByteOrder::Little);
  if (!TakeSpare(head)) {
    stream_ = std::make_unique<TFileStream>(fileName_, TFileMode::Create, TShareMode::DenyWrite);
    stream_->Write(head);
  }
  end_ = static_cast<int64_t>(head.size());
  std::vector<uint8_t> started = NewRecord();
  PutText(started, DateText(LocalTimeNow()));
  Append(kStarted, started);
}

bool TJournal::TakeSpare(std::span<const uint8_t> head) {
  if (spareName_.empty() || !FileExists(spareName_)) return false;
  try {
    {
      // The new salt on disk first: under the journal's name, the earlier
      // records must already fail their checks.
      TFileStream spare(spareName_, TFileMode::OpenReadWrite, TShareMode::DenyWrite);
      const int64_t size = spare.Size();
      if (size < static_cast<int64_t>(head.size())) return false;
      spare.Write(head.data(), head.size());
      // Its pages have rarely stayed in the cache: written over as they
      // are, each write read old blocks first and the run took half as long
      // again.
      spare.ForgetContent(static_cast<int64_t>(head.size()), size);
      spare.Flush();
    }
    RenameFile(spareName_, fileName_);
    stream_ =
        std::make_unique<TFileStream>(fileName_, TFileMode::OpenReadWrite, TShareMode::DenyWrite);
    return true;
  } catch (const TError&) {
    // A new journal is made instead: cut to nothing if it took the name,
    // and the spare, if still there, goes with the next commit's.
    stream_.reset();
    return false;
  }
}

void TJournal::Append(uint8_t kind, std::vector<uint8_t>& record, std::span<const uint8_t> more) {
  Open();
  const std::span<const uint8_t> start(record.data() + kRecordHeadSize,
                                       record.size() - kRecordHeadSize);
  const size_t size = start.size() + more.size();
  TCheckV2 check(kind, size, salt_);
  check.Add(start);
  check.Add(more);
  record[0] = kind;
  std::array<uint8_t, kCheckSize> end;
  const uint32_t value = check.Finish();
  for (size_t i = 0; i < 4; ++i) {
    record[1 + i] = static_cast<uint8_t>(size >> (8 * i));
    end[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // One write per record: a record is either whole or recognisably torn.
  const std::span<const uint8_t> parts[] = {record, more, end};
  stream_->Seek(end_);
  stream_->WriteParts(parts);
  end_ += static_cast<int64_t>(record.size() + more.size() + end.size());
}

uint8_t* TJournal::Scratch(size_t size) {
  if (size > scratchSize_) {
    // Not zero-filled: every byte is written before it is read.
    scratch_.reset(new uint8_t[size]);
    scratchSize_ = size;
  }
  return scratch_.get();
}

void TJournal::SettlePending(const std::string& name) {
  for (const auto& replacement : pending_)
    if (replacement->TargetName() == name) {
      FinishReplacements();
      return;
    }
}

void TJournal::NoteTemporary(const std::string& name) {
  const std::string full = FullNameOfNewFile(name);
  std::vector<uint8_t> record = NewRecord();
  PutText(record, full);
  Append(kTemporary, record);
  temporaries_.push_back(full);
}

void TJournal::NoteChange(const std::string& name) {
  std::vector<uint8_t> record = NewRecord();
  PutText(record, name);
  Append(kChanged, record);
}

void TJournal::SaveRanges(const std::string& name, TStream& file,
                          const std::vector<TByteRange>& ranges) {
  SettlePending(name);
  const int64_t size = file.Size();
  std::vector<uint8_t> record = NewRecord();
  PutText(record, name);
  AppendUint(record, static_cast<uint64_t>(size), 8, TByteOrder::Little);
  Append(kOldSize, record);
  TKept& kept = kept_[name];
  if (kept.Ranges.empty()) kept.OldSize = size;
  kept.Zeros.clear();
  int64_t unstarted = 0;
  for (const TByteRange& range : ranges) {
    kept.Ranges.emplace_back(range.Offset, range.Offset + range.Length);
    const int64_t end = std::min(size, range.Offset + range.Length);
    for (int64_t at = range.Offset; at < end; at += kRangePiece) {
      const auto length = static_cast<size_t>(std::min(kRangePiece, end - at));
      // The old bytes are read straight into the one buffer that every
      // piece reuses, and written from there.
      uint8_t* bytes = Scratch(length);
      file.Seek(at);
      file.ReadExact(bytes, length);
      AppendOldBytes(name, at, {bytes, length}, kept.Zeros);
      // The flush below waits for every piece; the disk begins on these
      // while the next are read.
      unstarted += static_cast<int64_t>(length);
      if (unstarted >= kStartFlushBytes) {
        stream_->StartFlush();
        unstarted = 0;
      }
    }
  }
  changesGame_ = true;
  Flush();
}

void TJournal::AppendOldBytes(const std::string& name, int64_t offset,
                              std::span<const uint8_t> bytes, std::map<int64_t, int64_t>& zeros) {
  // Blocks of one kind (zero or not) in a row make one record.
  auto blockIsZero = [&bytes](size_t at) {
    return AllZero(bytes.data() + at, std::min(kZeroBlock, bytes.size() - at));
  };
  for (size_t done = 0; done < bytes.size();) {
    const size_t first = done;
    const bool zero = blockIsZero(done);
    do
      done += std::min(kZeroBlock, bytes.size() - done);
    while (done < bytes.size() && blockIsZero(done) == zero);
    std::vector<uint8_t> record = NewRecord();
    PutText(record, name);
    AppendUint(record, static_cast<uint64_t>(offset) + first, 8, TByteOrder::Little);
    if (zero) {
      AppendUint(record, done - first, 8, TByteOrder::Little);
      Append(kOldZeros, record);
      // Joined to a stretch that ends where this one begins.
      const int64_t from = offset + static_cast<int64_t>(first);
      const int64_t to = offset + static_cast<int64_t>(done);
      auto before = zeros.lower_bound(from);
      if (before != zeros.begin() && std::prev(before)->second == from)
        std::prev(before)->second = to;
      else
        zeros[from] = to;
    } else {
      Append(kOldBytes, record, bytes.subspan(first, done - first));
    }
  }
}

bool TJournal::SavedAsZeros(const std::string& name, int64_t offset, int64_t length) const {
  const auto found = kept_.find(name);
  if (found == kept_.end() || length <= 0) return false;
  const std::map<int64_t, int64_t>& zeros = found->second.Zeros;
  auto stretch = zeros.upper_bound(offset);
  if (stretch == zeros.begin()) return false;
  --stretch;
  return stretch->first <= offset && stretch->second >= offset + length;
}

bool TJournal::Covers(const std::string& name, int64_t offset, int64_t length) const {
  const auto found = kept_.find(name);
  if (found == kept_.end()) return false;
  const int64_t end = std::min(offset + length, found->second.OldSize);
  for (const auto& [from, to] : found->second.Ranges)
    if (from <= offset && to >= end) return true;
  return end <= offset;
}

std::unique_ptr<TFileStream> TJournal::NewTemporaryBeside(const std::string& target) {
  for (int n = 0; n < kMaxTemporaryNames; ++n) {
    const std::string name = TemporaryName(TemporaryBaseBeside(target), n);
    if (FileExists(name) || DirectoryExists(name)) continue;
    NoteTemporary(name);
    return std::make_unique<TFileStream>(name, TFileMode::Create, TShareMode::Exclusive);
  }
  throw TError("Cannot save " + target + ": no free temporary file name beside it");
}

void TJournal::KeepBackup(const std::string& name, bool moveAway) {
  SettlePending(name);
  if (KeptBackup(name)) return;
  std::vector<std::pair<std::string, std::string>> made;
  NoteBackups({name}, made);
  Flush();
  std::set<std::string> folders;
  MakeBackups(made, moveAway, folders);
  for (const std::string& folder : folders)
    SyncDirectory(folder);
}

void TJournal::NoteBackups(const std::vector<std::string>& names,
                           std::vector<std::pair<std::string, std::string>>& made) {
  for (const std::string& name : names) {
    if (!backedUp_.insert(name).second) continue;
    std::vector<uint8_t> record = NewRecord();
    PutText(record, name);
    changesGame_ = true;
    if (!FileExists(name)) {
      Append(kCreated, record);
      continue;
    }
    const std::string backup = BackupName(name);
    // A backup left by a run whose journal is gone would be taken for this
    // run's: it goes before the record that names the name.
    RemoveIfThere(backup);
    PutText(record, backup);
    Append(kBackup, record);
    made.emplace_back(name, backup);
  }
}

void TJournal::MakeBackups(const std::vector<std::pair<std::string, std::string>>& made,
                           bool moveAway, std::set<std::string>& folders) {
  for (const auto& [name, backup] : made) {
    backups_.push_back(backup);
    if (moveAway || !LinkFile(name, backup)) RenameFile(name, backup);
    folders.insert(DirectoryOf(name));
  }
}

void TJournal::ReplaceLater(const std::string& target, std::unique_ptr<TFileStream> temporary) {
  auto replacement = std::make_unique<TReplacementFile>(target, std::move(temporary));
  replacement->StartFlush();
  for (auto& pending : pending_)
    if (pending->TargetName() == target) {
      // Never in place: its temporary goes as it is discarded.
      pending = std::move(replacement);
      return;
    }
  pending_.push_back(std::move(replacement));
}

void TJournal::FinishReplacements(std::span<TFileStream* const> alsoFlush) {
  std::vector<std::unique_ptr<TReplacementFile>> batch;
  batch.swap(pending_);
  std::vector<std::string> targets;
  std::vector<TFileStream*> flushed(alsoFlush.begin(), alsoFlush.end());
  for (const auto& replacement : batch) {
    NoteFinalState(replacement->TargetName(), &replacement->Stream());
    targets.push_back(replacement->TargetName());
    flushed.push_back(&replacement->Stream());
  }
  std::vector<std::pair<std::string, std::string>> made;
  NoteBackups(targets, made);
  // Every new state and backup is on disk before the first file changes
  // (a target replaced before in this run no longer matches the state noted
  // then once the new content is in place), and every new content before
  // it takes its target's name.
  std::set<std::string> folders;
  if (stream_ && !batch.empty()) {
    flushed.push_back(stream_.get());
    // The journal's own name lasts with the folder flush below.
    if (!flushedOnce_) folders.insert(DirectoryOf(fileName_));
    flushedOnce_ = true;
  }
  FlushTogether(flushed);
  MakeBackups(made, false, folders);
  for (const std::string& folder : folders)
    SyncDirectory(folder);
  folders.clear();
  for (const auto& replacement : batch) {
    replacement->CommitFlushed();
    folders.insert(DirectoryOf(replacement->TargetName()));
  }
  for (const std::string& folder : folders)
    SyncDirectory(folder);
}

void TJournal::NoteReadOnlyCleared(const std::string& name) {
  SettlePending(name);
  if (!IsReadOnly(name)) return;
  std::vector<uint8_t> record = NewRecord();
  PutText(record, name);
  Append(kReadOnly, record);
  changesGame_ = true;
  Flush();
}

namespace {

// One piece of a kept range: its check taken from the bytes written into
// it, while they come in order from its first byte on.
struct TWatchedPiece {
  int64_t Offset = 0;
  int64_t Length = 0;
  int64_t Filled = 0;  // bytes taken, from Offset on
  bool Valid = true;
  TCheckV2 Check{0, 0};
};

// The watch WatchWrites hands out.
class TPieceWatch final : public TJournal::TWriteWatch, public TWriteWatcher {
 public:
  TPieceWatch(TFileStream& file, const std::vector<std::pair<int64_t, int64_t>>& ranges)
      : file_(file) {
    for (const auto& [from, to] : ranges)
      for (int64_t at = from; at < to; at += kRangePiece) {
        const int64_t length = std::min(kRangePiece, to - at);
        pieces_.push_back({at, length, 0, true, TCheckV2(0, static_cast<size_t>(length))});
      }
    std::sort(pieces_.begin(), pieces_.end(),
              [](const TWatchedPiece& a, const TWatchedPiece& b) { return a.Offset < b.Offset; });
    file_.Watch(this);
  }
  ~TPieceWatch() override { file_.Watch(nullptr); }
  TPieceWatch(const TPieceWatch&) = delete;
  TPieceWatch& operator=(const TPieceWatch&) = delete;

  const TFileStream& File() const { return file_; }

  void Written(int64_t position, std::span<const uint8_t> bytes) override {
    const int64_t end = position + static_cast<int64_t>(bytes.size());
    Each(position, end, [&](TWatchedPiece& piece) {
      const int64_t from = std::max(position, piece.Offset);
      const int64_t to = std::min(end, piece.Offset + piece.Length);
      if (from != piece.Offset + piece.Filled) {
        piece.Valid = false;
        return;
      }
      piece.Check.Add(
          bytes.subspan(static_cast<size_t>(from - position), static_cast<size_t>(to - from)));
      piece.Filled += to - from;
    });
  }

  void Changed(int64_t position, int64_t count) override {
    const int64_t end = count > INT64_MAX - position ? INT64_MAX : position + count;
    Each(position, end, [](TWatchedPiece& piece) { piece.Valid = false; });
  }

  // The check of [offset, offset + length) when it is one piece written
  // whole and in order.
  std::optional<uint32_t> CheckOf(int64_t offset, int64_t length) {
    const auto found =
        std::lower_bound(pieces_.begin(), pieces_.end(), offset,
                         [](const TWatchedPiece& piece, int64_t at) { return piece.Offset < at; });
    for (auto p = found; p != pieces_.end() && p->Offset == offset; ++p)
      if (p->Length == length && p->Valid && p->Filled == length) {
        p->Valid = false;  // a check is finished once
        return p->Check.Finish();
      }
    return std::nullopt;
  }

 private:
  // Calls f on every valid piece that shares a byte with [from, to).
  template <typename F>
  void Each(int64_t from, int64_t to, F f) {
    if (from >= to) return;
    // No piece is longer than kRangePiece: those starting before from -
    // kRangePiece end before from.
    auto p =
        std::lower_bound(pieces_.begin(), pieces_.end(), from - kRangePiece,
                         [](const TWatchedPiece& piece, int64_t at) { return piece.Offset < at; });
    for (; p != pieces_.end() && p->Offset < to; ++p)
      if (p->Valid && p->Offset + p->Length > from) f(*p);
  }

  TFileStream& file_;
  std::vector<TWatchedPiece> pieces_;
};

}  // namespace

std::unique_ptr<TJournal::TWriteWatch> TJournal::WatchWrites(const std::string& name,
                                                             TFileStream& file) {
  const auto kept = kept_.find(name);
  return std::make_unique<TPieceWatch>(
      file, kept == kept_.end() ? std::vector<std::pair<int64_t, int64_t>>{} : kept->second.Ranges);
}

void TJournal::NoteFinalState(const std::string& name, TStream* file) {
  NoteFinalState(name, file, nullptr);
}

void TJournal::NoteFinalState(const std::string& name, TStream* file, TWriteWatch* watch) {
  SettlePending(name);
  std::unique_ptr<TFileStream> own;
  if (!file) {
    own = std::make_unique<TFileStream>(name, TFileMode::OpenRead, TShareMode::DenyNone);
    file = own.get();
  }
  const int64_t size = file->Size();
  std::vector<TPiece> pieces;
  const auto kept = kept_.find(name);
  uint8_t* buffer = Scratch(static_cast<size_t>(kRangePiece));
  if (kept != kept_.end()) {
    auto* pieceWatch = static_cast<TPieceWatch*>(watch);
    if (pieceWatch && static_cast<const TStream*>(&pieceWatch->File()) != file)
      pieceWatch = nullptr;
    for (const auto& [from, to] : kept->second.Ranges) {
      const int64_t end = std::min(to, size);
      for (int64_t at = std::min(from, size); at < end; at += kRangePiece) {
        const int64_t length = std::min(kRangePiece, end - at);
        const std::optional<uint32_t> check =
            pieceWatch ? pieceWatch->CheckOf(at, length) : std::nullopt;
        if (check)
          pieces.push_back({at, length, *check});
        else
          AddPieces(*file, at, at + length, pieces, buffer);
      }
    }
  } else {
    const int64_t head = std::min(size, kFinalHeadBytes);
    AddPieces(*file, 0, head, pieces, buffer);
    AddPieces(*file, std::max(head, size - kFinalTailBytes), size, pieces, buffer);
  }
  std::vector<uint8_t> record = NewRecord();
  PutText(record, name);
  AppendUint(record, static_cast<uint64_t>(size), 8, TByteOrder::Little);
  AppendU32le(record, static_cast<uint32_t>(pieces.size()));
  for (const TPiece& piece : pieces) {
    AppendUint(record, static_cast<uint64_t>(piece.Offset), 8, TByteOrder::Little);
    AppendUint(record, static_cast<uint64_t>(piece.Length), 8, TByteOrder::Little);
    AppendU32le(record, piece.Check);
  }
  Append(kFinalState, record);
}

void TJournal::Flush() {
  if (!stream_) return;
  const bool first = !flushedOnce_;
  stream_->Flush();
  if (first) SyncDirectory(DirectoryOf(fileName_));
  flushedOnce_ = true;
}

void TJournal::Commit(const TKeepAfterCommit& keep) {
  FinishReplacements();
  if (!stream_) return;
  if (changesGame_) {
    std::vector<uint8_t> record = NewRecord();
    Append(kCommitted, record);
    Flush();
  }
  for (const std::string& temporary : temporaries_)
    RemoveIfThere(temporary);
  const bool keeping = keep && changesGame_;
  // What is kept holds this run's records alone: an earlier run's behind
  // them, from a spare, would only take room.
  if (keeping && stream_->Size() > end_) stream_->SetSize(end_);
  stream_.reset();
  std::exception_ptr keepError;
  if (keeping) {
    try {
      keep(fileName_, backups_);
    } catch (...) {
      keepError = std::current_exception();
    }
  }
  for (const std::string& backup : backups_)
    RemoveIfThere(backup);
  Retire();
  SyncDirectory(DirectoryOf(fileName_));
  if (keepError) std::rethrow_exception(keepError);
}

void TJournal::Retire() {
  if (!FileExists(fileName_)) return;
  if (spareName_.empty() || !KeepAsSpareJournal(fileName_, spareName_, maxSpareBytes_))
    RemoveIfThere(fileName_);
}

std::string SpareJournalFileName(const std::string& anchor) {
  return anchor + ".kfsspare";
}

bool KeepAsSpareJournal(const std::string& journal, const std::string& spareName,
                        int64_t maxBytes) {
  if (FileExists(spareName)) return false;
  // A volume short of room needs it more than the next run needs speed.
  TFileStamp stamp;
  const int64_t free = FreeDiskSpace(journal);
  if (!GetFileStamp(journal, stamp) ||
      (free >= 0 && free / kSpareRoomFactor < std::min(stamp.Size, maxBytes)))
    return false;
  try {
    RenameFile(journal, spareName);
  } catch (const TError&) {
    return false;
  }
  // Cut only under the spare's name: cut under its own, a committed journal
  // could lose its commit and be rolled back by the next start.
  if (stamp.Size <= maxBytes) return true;
  try {
    TFileStream spare(spareName, TFileMode::OpenReadWrite, TShareMode::DenyWrite);
    spare.SetSize(maxBytes);
  } catch (const TError&) {
    // Kept whole: room taken, nothing lost.
  }
  return true;
}

std::vector<std::string> TJournal::ChangedFiles() const {
  std::set<std::string> names(backedUp_.begin(), backedUp_.end());
  for (const auto& [name, kept] : kept_)
    names.insert(name);
  return {names.begin(), names.end()};
}

void ClearReadOnlyInRun(const std::string& name, TJournal* journal) {
  if (journal) journal->NoteReadOnlyCleared(name);
  ClearReadOnly(name);
}

TJournalInspection InspectJournal(const std::string& journalName) {
  TJournalInspection result;
  std::vector<uint8_t> bytes;
  {
    TFileStream file(journalName, TFileMode::OpenRead, TShareMode::DenyNone);
    bytes = ReadRemainder(file);
  }
  // The same reading and the same refusals as recovery, and nothing after.
  try {
    const TJournalContent content = ReadRecords(journalName, bytes);
    CheckNamesStayInFolder(content.Records, journalName);
    for (const TRecord& r : content.Records) {
      if (r.Kind == kCommitted) result.Committed = true;
      if (r.Kind == kStarted) result.Started = TPayloadReader(r.Payload).Text();
    }
  } catch (const TError& e) {
    result.Damage = e.Message();
  }
  return result;
}

TRecovery RecoverJournal(const std::string& journalName) {
  TRecovery result;
  if (!FileExists(journalName)) return result;
  std::vector<uint8_t> bytes;
  {
    TFileStream file(journalName, TFileMode::OpenRead, TShareMode::DenyWrite);
    bytes = ReadRemainder(file);
  }
  const TJournalContent content = ReadRecords(journalName, bytes);
  const std::vector<TRecord>& records = content.Records;
  CheckNamesStayInFolder(records, journalName);
  bool committed = false;
  bool rollbackBegun = false;
  for (const TRecord& r : records) {
    if (r.Kind == kCommitted) committed = true;
    if (r.Kind == kRollbackBegun) rollbackBegun = true;
    if (r.Kind == kStarted) result.Started = TPayloadReader(r.Payload).Text();
  }
  result.Outcome = committed ? TRecoveryOutcome::Finished : TRecoveryOutcome::RolledBack;
  if (!committed && !rollbackBegun && content.Version >= kFirstVersionWithFinalStates) {
    CheckNothingChangedSince(records, journalName, result.Started);
    NoteRollbackBegun(journalName, content);
  }
  std::set<std::string> directories{DirectoryOf(journalName)};
  std::vector<std::unique_ptr<TFileStream>> touched;
  auto openFile = [&touched](const std::string& name) -> TFileStream& {
    for (auto& f : touched)
      if (f->FileName() == name) return *f;
    ClearReadOnly(name);
    touched.push_back(std::make_unique<TFileStream>(name, TFileMode::OpenReadWrite));
    return *touched.back();
  };
  // Newest first, so that the oldest state of every byte is the one left.
  for (auto r = records.rbegin(); r != records.rend(); ++r) {
    TPayloadReader in(r->Payload);
    switch (r->Kind) {
      case kChanged: {
        // A replacement's temporary beside the file, made where no journal
        // noted it (a copy onto another device).
        RemoveTemporariesBeside(in.Text());
        break;
      }
      case kTemporary: {
        // One that another running instance holds is not this run's any more.
        const std::string name = in.Text();
        if (FileExists(name)) RemoveFile(name);
        break;
      }
      case kOldSize: {
        if (committed) break;
        const std::string name = in.Text();
        const auto size = static_cast<int64_t>(in.U64());
        if (FileExists(name)) openFile(name).SetSize(size);
        break;
      }
      case kOldBytes: {
        if (committed) break;
        const std::string name = in.Text();
        const auto offset = static_cast<int64_t>(in.U64());
        const std::span<const uint8_t> old = in.Rest();
        if (!FileExists(name)) break;
        TFileStream& file = openFile(name);
        file.Seek(offset);
        file.Write(old);
        break;
      }
      case kOldZeros: {
        if (committed) break;
        const std::string name = in.Text();
        const auto offset = static_cast<int64_t>(in.U64());
        auto left = static_cast<int64_t>(in.U64());
        if (!FileExists(name)) break;
        TFileStream& file = openFile(name);
        file.Seek(offset);
        for (; left > 0; left -= static_cast<int64_t>(ZeroBytes().size()))
          file.Write(ZeroBytes().data(),
                     static_cast<size_t>(std::min<int64_t>(left, ZeroBytes().size())));
        break;
      }
      case kBackup: {
        const std::string name = in.Text();
        const std::string backup = in.Text();
        if (committed) {
          RemoveIfThere(backup);
        } else if (FileExists(backup)) {
          // Streams on the file go first: Windows renames no open file.
          std::erase_if(touched, [&name](const auto& f) { return f->FileName() == name; });
          if (!RenameOntoDurably(backup, name)) RenameFile(backup, name);
          // A backup made as a second name of the file itself (the run was
          // stopped before it replaced it) survives the rename: POSIX renames
          // nothing between two names of one file.
          RemoveIfThere(backup);
          directories.insert(DirectoryOf(name));
        }
        break;
      }
      case kReadOnly: {
        // The oldest record of its file: set again once its bytes are back.
        if (committed) break;
        const std::string name = in.Text();
        if (FileExists(name)) SetReadOnly(name);
        break;
      }
      case kCreated: {
        if (committed) break;
        const std::string name = in.Text();
        std::erase_if(touched, [&name](const auto& f) { return f->FileName() == name; });
        RemoveIfThere(name);
        directories.insert(DirectoryOf(name));
        break;
      }
      default:
        break;
    }
  }
  for (auto& file : touched)
    file->Flush();
  touched.clear();
  for (const std::string& directory : directories)
    SyncDirectory(directory);
  RemoveIfThere(journalName);
  SyncDirectory(DirectoryOf(journalName));
  return result;
}

TJournalRun ReadJournalRun(const std::string& journalName) {
  TJournalRun run;
  {
    TFileStream file(journalName, TFileMode::OpenRead, TShareMode::DenyWrite);
    run.Content = ReadRemainder(file);
  }
  const TJournalContent content = ReadRecords(journalName, run.Content);
  for (const TRecord& r : content.Records) {
    TPayloadReader in(r.Payload);
    TJournalStep step;
    switch (r.Kind) {
      case kStarted:
        run.Started = in.Text();
        continue;
      case kCommitted:
        run.Committed = true;
        continue;
      case kOldSize:
        step.Kind = TJournalStep::OldSize;
        step.Name = in.Text();
        step.Size = static_cast<int64_t>(in.U64());
        break;
      case kOldBytes:
        step.Kind = TJournalStep::OldBytes;
        step.Name = in.Text();
        step.Offset = static_cast<int64_t>(in.U64());
        step.Bytes = in.Rest();
        break;
      case kBackup:
        step.Kind = TJournalStep::Backup;
        step.Name = in.Text();
        step.BackupName = in.Text();
        break;
      case kCreated:
        step.Kind = TJournalStep::Created;
        step.Name = in.Text();
        break;
      case kReadOnly:
        step.Kind = TJournalStep::ReadOnlyCleared;
        step.Name = in.Text();
        break;
      case kFinalState: {
        step.Kind = TJournalStep::FinalState;
        step.Name = in.Text();
        step.Size = static_cast<int64_t>(in.U64());
        const uint32_t count = in.U32();
        for (uint32_t i = 0; i < count; ++i) {
          TJournalPiece piece;
          piece.Offset = static_cast<int64_t>(in.U64());
          piece.Length = static_cast<int64_t>(in.U64());
          piece.Check = in.U32();
          step.Pieces.push_back(piece);
        }
        break;
      }
      default:
        continue;
    }
    run.Steps.push_back(std::move(step));
  }
  return run;
}

uint32_t JournalPieceCheck(std::span<const uint8_t> bytes) {
  return CheckOf(bytes);
}

}  // namespace kelofs
