// The .bh header file: a copy of the archive's offsets and sizes without
// names. Layout: "BINF", file size (32-bit little-endian), entry count and
// file size (32-bit big-endian), then offset and size (32-bit big-endian) for
// each entry in directory order; 16 + 8n bytes.
#include "durable/file_replace.h"
#include "formats/big_archive.h"
#include "formats/big_layout.h"
#include "platform/files.h"

namespace kelofs {

namespace {
std::vector<uint8_t> HeaderHead(uint32_t count, uint32_t fileSize) {
  std::vector<uint8_t> head = {'B', 'I', 'N', 'F'};
  AppendU32le(head, fileSize);
  AppendU32be(head, count);
  AppendU32be(head, fileSize);
  return head;
}
}  // namespace

std::string HeaderFileName(const std::string& archiveName) {
  std::string header;
  for (size_t at = 0; at < archiveName.size();) {
    if (archiveName.compare(at, 4, ".big") == 0) {
      header += ".bh";
      at += 4;
    } else {
      header += archiveName[at++];
    }
  }
  return header == archiveName ? std::string() : header;
}

void TkeloBIG::SaveHeaderFile(const std::string& fileName) {
  constexpr int64_t kRecordBytes = 8;
  const int64_t fileSize = kBigHeaderBytes + kRecordBytes * static_cast<int64_t>(entries_.size());
  CheckBigField(fileName, "the header file", fileSize);
  for (const TBigEntry& entry : entries_)
    CheckBigEntry(fileName, entry);
  if (FileExists(fileName)) ClearReadOnlyInRun(fileName, Journal);
  std::vector<uint8_t> bytes =
      HeaderHead(static_cast<uint32_t>(entries_.size()), static_cast<uint32_t>(fileSize));
  bytes.reserve(static_cast<size_t>(fileSize));
  for (const TBigEntry& entry : entries_) {
    AppendU32be(bytes, static_cast<uint32_t>(entry.Offset));
    AppendU32be(bytes, static_cast<uint32_t>(entry.Size));
  }
  ReplaceContentInRun(Journal, fileName, bytes, TReplaceWhen::WithOthers);
}

}  // namespace kelofs
