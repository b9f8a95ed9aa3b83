// Opening, directory writing and extraction of BIG archives.
#include "formats/big_archive.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/path_text.h"
#include "codec/refpack.h"
#include "durable/file_replace.h"
#include "formats/big_layout.h"
#include "formats/big_rewrite_plan.h"
#include "platform/error.h"
#include "platform/files.h"

namespace kelofs {

namespace {

// A directory larger than this is refused rather than read into memory; real
// archives of tens of thousands of entries stay far below it.
constexpr int64_t kMaxDirectoryBytes = 32 << 20;

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

}  // namespace

TkeloBIG::TkeloBIG(const std::string& fileName) : FileName(fileName) {}

// The stream is closed before the decoded copy is removed. A plain form left on disk is compressed
// again only when no journal exists, since with one Seal or a rollback handles it. Errors become
// warnings because a destructor must not throw.
TkeloBIG::~TkeloBIG() {
  DiscardTempFile();
  Stream.reset();
  if (!decodedCopy_.empty()) RemoveFile(decodedCopy_);
  if (!compressBack_ || Journal) return;
  try {
    Seal();
  } catch (const std::exception& error) {
    Report(lvWarning, error.what());
  }
}

// The stream is closed so the plain file can be read whole and replaced; it is not reopened.
// Clearing compressBack_ afterwards makes a second Seal and the destructor do nothing.
void TkeloBIG::Seal() {
  if (!compressBack_) return;
  Stream.reset();
  std::vector<uint8_t> plain;
  {
    TFileStream file(FileName, TFileMode::OpenRead, TShareMode::DenyWrite);
    plain = ReadRemainder(file);
  }
  if (plain.size() > kRefPackMaxInput)
    throw TError(FileName + " cannot be compressed again: it grew to " +
                 std::to_string(plain.size()) + " bytes");
  ReplaceWhole(CompressBuffer(plain));
  compressBack_ = false;
}

// The file replaced by bytes in one step, the old content kept for a
// rollback.
void TkeloBIG::ReplaceWhole(std::span<const uint8_t> bytes) {
  ReplaceContentInRun(Journal, FileName, bytes);
}

// An archive compressed as a whole, made plain before it is read. Reading
// runs decode it into a temporary file of their own; writing runs replace
// the file by its plain form, the compressed one kept for a rollback.
std::string TkeloBIG::DecodeWholeArchive() {
  // Reads the whole compressed file and decodes it in memory.
  std::vector<uint8_t> packed;
  {
    TFileStream file(FileName, TFileMode::OpenRead, TShareMode::DenyWrite);
    packed = ReadRemainder(file);
  }
  const std::vector<uint8_t> plain = DecompressBuffer(packed);
  if (ReadOnly) {
    // A read-only run writes the plain bytes to a temporary file, then moves the name from
    // TempFileName to decodedCopy_, so that file outlives DiscardTempFile and is removed by the
    // destructor.
    CreateTempFile();
    TempStream->Write(plain);
    TempStream.reset();
    decodedCopy_ = TempFileName;
    TempFileName.clear();
    return decodedCopy_;
  }
  // A writing run replaces the archive by its plain form, and compressBack_ tells Seal to compress
  // it again.
  ReplaceWhole(plain);
  compressBack_ = true;
  return FileName;
}

void TkeloBIG::Report(TLevel level, const std::string& text) {
  if (Eventer) Eventer->Event(this, level, text);
}

TFileStream& TkeloBIG::Archive() {
  if (!Stream) throw TError(FileName + " is not open");
  return *Stream;
}

void TkeloBIG::Open() {
  // An archive without a name is left unopened, state and all.
  if (FileName.empty()) return;
  Stream.reset();
  entries_.clear();
  if (!ReadOnly) ClearReadOnlyInRun(FileName, Journal);
  WasCompressed = IsCompressedFile(FileName);
  // Decoding happens at most once. A read-only copy already made is reopened, and while
  // compressBack_ is set the file on disk is already plain, so it is opened as is.
  const std::string source = WasCompressed && decodedCopy_.empty() && !compressBack_
                                 ? DecodeWholeArchive()
                                 : (decodedCopy_.empty() ? FileName : decodedCopy_);

  auto stream = std::make_unique<TFileStream>(
      source, ReadOnly ? TFileMode::OpenRead : TFileMode::OpenReadWrite);
  const int64_t fileSize = stream->Size();
  auto refuse = [this](const std::string& why) {
    return TError(FileName + " is not a regular .big file" + (why.empty() ? "" : " (" + why + ")"));
  };
  uint8_t head[kBigHeaderBytes] = {};
  const size_t got = stream->Read(head, sizeof head);
  const std::string magic(reinterpret_cast<const char*>(head), std::min<size_t>(got, 4));
  // The magic is checked first, so a file shorter than 4 bytes gets the plain refusal, not the
  // header-length one.
  if (magic != "BIGF" && magic != "BIG4") throw refuse("");
  if (got < sizeof head) throw refuse("the file ends within its 16-byte header");
  if (fileSize > kBigMaxSize)
    throw refuse("the file holds " + std::to_string(fileSize) +
                 " bytes, more than the 32-bit fields can describe");
  const std::span<const uint8_t> headBytes(head);
  const uint32_t count = ReadU32be(headBytes, kBigCountAt);
  const uint32_t headerSize = ReadU32be(headBytes, kBigHeaderSizeAt);
  if (headerSize < kBigHeaderBytes)
    throw refuse("header size " + std::to_string(headerSize) + " is below 16");
  if (headerSize > fileSize)
    throw refuse("header size " + std::to_string(headerSize) +
                 " lies beyond the end of the file (" + std::to_string(fileSize) + " bytes)");
  const int64_t directoryBytes = int64_t{headerSize} - kBigHeaderBytes;
  // Each entry needs at least 9 bytes, so for example header size 34 leaves 18 directory bytes and
  // at most 2 entries; this bounds reserve(count) below.
  if (count > directoryBytes / kBigEntryFixedBytes)
    throw refuse(std::to_string(count) + " entries cannot fit in " +
                 std::to_string(directoryBytes) + " directory bytes");
  if (directoryBytes > kMaxDirectoryBytes)
    throw refuse("a directory of " + std::to_string(directoryBytes) + " bytes is larger than " +
                 std::to_string(kMaxDirectoryBytes) + " bytes");

  std::vector<uint8_t> directory(static_cast<size_t>(directoryBytes));
  stream->ReadExact(directory.data(), directory.size());
  std::vector<TBigEntry> entries;
  entries.reserve(count);
  TByteReader reader(directory);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t offset = 0, size = 0;
    TBigEntry entry;
    // A Try read fails instead of reading past the directory, so a count that overstates the
    // entries is refused here.
    if (!reader.TryU32be(offset) || !reader.TryU32be(size) || !reader.TryCString(entry.Name))
      throw refuse("directory entry " + std::to_string(i) + " of " + std::to_string(count) +
                   " runs past the end of the directory");
    entry.Offset = offset;
    entry.Size = size;
    entries.push_back(std::move(entry));
  }

  // Damaged directories carry offset 0 for some entries; their data starts
  // where the next known one does.
  int64_t running = fileSize;
  // Walking backwards carries the last nonzero offset seen. For example offsets 256, 0, 1024 in a
  // 2000-byte file become 256, 1024, 1024, and a trailing 0 becomes 2000.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->Offset != 0) {
      running = it->Offset;
    } else {
      it->Offset = running;
      Report(lvNote, "File offset corrected for " + it->Name + " in " + FileName);
    }
  }

  // Members are set only after every check has passed, the stream last, so a failed Open leaves no
  // directory and no stream.
  Magic = magic;
  ArchiveSize = ReadU32le(headBytes, kBigArchiveSizeAt);
  HeaderSize = headerSize;
  entries_ = std::move(entries);
  ReindexEntries();
  Stream = std::move(stream);
}

void TkeloBIG::CreateNew() {
  if (FileExists(FileName)) ClearReadOnlyInRun(FileName, Journal);
  Stream.reset();
  // The journal keeps the old content before the Create below truncates the file.
  if (Journal) Journal->KeepBackup(FileName, true);
  Stream = std::make_unique<TFileStream>(FileName, TFileMode::Create);
  Magic = "BIGF";
  ArchiveSize = kBigHeaderBytes;
  HeaderSize = kBigHeaderBytes;
  entries_.clear();
  ReindexEntries();
}

void TkeloBIG::PlanNew() {
  Stream.reset();
  Magic = "BIGF";
  ArchiveSize = kBigHeaderBytes;
  HeaderSize = kBigHeaderBytes;
  entries_.clear();
  ReindexEntries();
}

int64_t TkeloBIG::DirectorySize() const {
  return BigDirectorySize(entries_);
}

void TkeloBIG::WriteDirectory(bool reserveSpace) {
  TFileStream& archive = Archive();
  // With reserveSpace the span is the aligned header area about to be zeroed, otherwise the
  // directory bytes alone; their old bytes are saved unless the journal already covers them.
  const int64_t span = reserveSpace ? AlignSize(DirectorySize()) : DirectorySize();
  if (Journal && !Journal->Covers(FileName, 0, span))
    Journal->SaveRanges(FileName, archive, {{0, span}});
  if (reserveSpace) {
    archive.Seek(0);
    WriteZeros(archive, AlignSize(DirectorySize()));
  }
  // Entries marked deleted are dropped, and the name index with them, before the directory is
  // built.
  if (std::erase_if(entries_, [](const TBigEntry& e) { return e.Size == kBigDeletedSize; }) > 0)
    ReindexEntries();
  const int64_t directorySize = DirectorySize();
  // The recorded size is at least the directory's. For example one entry named "a" makes 16 + 1 +
  // 9 = 26 bytes; with reserveSpace 256 zeros are written first, so ArchiveSize becomes 256.
  const int64_t fileSize = std::max(archive.Size(), directorySize);
  const std::vector<uint8_t> bytes = BuildBigDirectory(FileName, Magic, fileSize, entries_);
  archive.Seek(0);
  archive.Write(bytes);
  HeaderSize = static_cast<uint32_t>(directorySize);
  ArchiveSize = static_cast<uint32_t>(fileSize);
}

void TkeloBIG::SetEntries(std::vector<TBigEntry> entries) {
  entries_ = std::move(entries);
  ReindexEntries();
}

// Lazy: IndexOfName refills the map on its next call.
void TkeloBIG::ReindexEntries() const {
  nameIndex_.clear();
  indexedCount_ = 0;
}

int32_t TkeloBIG::IndexOfName(const std::string& name) const {
  const std::string decoded = DecodeFileName(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A count beyond the entries means the directory shrank since indexing, so everything is
    // indexed anew.
    if (indexedCount_ > entries_.size()) ReindexEntries();
    if (nameIndex_.empty()) nameIndex_.reserve(entries_.size());
    for (; indexedCount_ < entries_.size(); ++indexedCount_)
      nameIndex_.try_emplace(entries_[indexedCount_].Name, static_cast<int32_t>(indexedCount_));
    const auto found = nameIndex_.find(decoded);
    if (found == nameIndex_.end()) return -1;
    // The second attempt starts from a fresh index, so a mismatch cannot repeat and the loop ends.
    if (entries_[static_cast<size_t>(found->second)].Name == decoded) return found->second;
    // The entry was changed in place: index everything again and retry once.
    ReindexEntries();
  }
  return -1;
}

const TBigEntry& TkeloBIG::EntryAt(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= entries_.size())
    throw TError("No entry " + std::to_string(index) + " in " + FileName);
  return entries_[static_cast<size_t>(index)];
}

void TkeloBIG::SeekToFile(int32_t index) {
  const int64_t offset = EntryAt(index).Offset;
  Archive().Seek(offset);
}

std::string TkeloBIG::TargetPath(const std::string& targetDir, const std::string& name) const {
  if (targetDir.empty()) return name;
  // A trailing delimiter on targetDir is not doubled.
  if (IsPathDelimiter(targetDir.back())) return targetDir + name;
  return targetDir + kSeparator + name;
}

std::string TkeloBIG::SafeTargetName(const std::string& entryName) {
  const std::string encoded = EncodeFileName(entryName);
  const std::string safe = SafeFileName(encoded);
  if (safe != encoded)
    Report(lvNote, "Entry name " + encoded + " is no safe file name; extracted as " + safe);
  return safe;
}

void TkeloBIG::ExtractFile(int32_t index, const std::string& targetDir, bool decompress,
                           const std::string& targetName) {
  const TBigEntry& entry = EntryAt(index);
  TFileStream& archive = Archive();
  const std::string path =
      TargetPath(targetDir, targetName.empty() ? SafeTargetName(entry.Name) : targetName);
  const int64_t copied = CopyEntry(index, path, archive);
  // CopyEntry returns the full size for offset 0 or an empty entry, so only a real shortfall is
  // reported.
  if (entry.Offset != 0 && copied < entry.Size) ReportCutShort(index, copied);
  if (decompress) DecompressFile(path, &decodeBuffer_);
}

int64_t TkeloBIG::CopyEntry(int32_t index, const std::string& path, TFileStream& source) const {
  const TBigEntry& entry = EntryAt(index);
  if (FileExists(path)) ClearReadOnly(path);
  TFileStream target(path, TFileMode::Create);
  // The target is created, and so left empty, even when there is nothing to copy.
  if (entry.Offset == 0 || entry.Size <= 0) return entry.Size;
  return target.CopyFrom(source, entry.Offset, entry.Size);
}

void TkeloBIG::ReportCutShort(int32_t index, int64_t copied) {
  const TBigEntry& entry = EntryAt(index);
  Report(lvWarning, "Entry " + entry.Name + " lies beyond the end of " + FileName + ": " +
                        std::to_string(copied) + " of " + std::to_string(entry.Size) +
                        " bytes extracted");
}

std::string TkeloBIG::ExtractPath(int32_t index, const std::string& targetDir,
                                  const std::string& targetName) {
  const TBigEntry& entry = EntryAt(index);
  return TargetPath(targetDir, targetName.empty() ? SafeTargetName(entry.Name) : targetName);
}

void TkeloBIG::ReadStoredBytes(int32_t index, std::vector<uint8_t>& bytes) {
  const TBigEntry& entry = EntryAt(index);
  bytes.clear();
  if (entry.Offset == 0 || entry.Size <= 0) return;
  TFileStream& archive = Archive();
  // Never more room than the file holds there: the size is untrusted.
  const int64_t available = std::max<int64_t>(0, archive.Size() - entry.Offset);
  bytes.resize(static_cast<size_t>(std::min(entry.Size, available)));
  archive.Seek(entry.Offset);
  // Shrinks the buffer to what was actually read.
  bytes.resize(archive.Read(bytes.data(), bytes.size()));
  const auto copied = static_cast<int64_t>(bytes.size());
  if (copied < entry.Size)
    Report(lvWarning, "Entry " + entry.Name + " lies beyond the end of " + FileName + ": " +
                          std::to_string(copied) + " of " + std::to_string(entry.Size) +
                          " bytes extracted");
}

}  // namespace kelofs
