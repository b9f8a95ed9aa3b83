/*
 * Builds the byte images and range checks shared by the BIG writer paths. It covers the directory
 * size and image, the 32-bit field checks that throw TError, and zero filling, skipping and
 * bounded copying in blocks from one static zero buffer. BuildBigDirectory runs every check before
 * it appends a byte, so a value that does not fit throws before any bytes are built.
 */
#include "formats/big_layout.h"

#include <algorithm>
#include <memory>

#include "platform/error.h"

namespace kelofs {

namespace {
// Every zero write and pass-over is served from this one 64 KiB block; 150000 zero bytes go out as
// 65536, 65536 and 18928.
constexpr size_t kZeroBlockBytes = 64 << 10;
const uint8_t kZeroBlock[kZeroBlockBytes] = {};
}  // namespace

int64_t BigDirectorySize(const std::vector<TBigEntry>& entries) {
  int64_t size = kBigHeaderBytes;
  for (const TBigEntry& entry : entries)
    if (entry.Size != kBigDeletedSize)
      size += static_cast<int64_t>(entry.Name.size()) + kBigEntryFixedBytes;
  return size;
}

// Zero and kBigMaxSize itself pass; only negatives and larger values throw.
void CheckBigField(const std::string& fileName, const std::string& what, int64_t value) {
  if (value < 0 || value > kBigMaxSize)
    throw TError(fileName + " cannot be written: " + what + " of " + std::to_string(value) +
                 " bytes does not fit the format's 32-bit fields (4 GiB)");
}

void CheckBigEntry(const std::string& fileName, const TBigEntry& entry) {
  const auto fits = [](int64_t value) { return value >= 0 && value <= kBigMaxSize; };
  if (!fits(entry.Offset)) CheckBigField(fileName, "the offset of " + entry.Name, entry.Offset);
  if (!fits(entry.Size)) CheckBigField(fileName, "the entry " + entry.Name, entry.Size);
}

std::vector<uint8_t> BuildBigDirectory(const std::string& fileName, const std::string& magic,
                                       int64_t archiveSize, const std::vector<TBigEntry>& entries) {
  const int64_t directorySize = BigDirectorySize(entries);
  CheckBigField(fileName, "the archive", archiveSize);
  CheckBigField(fileName, "the directory", directorySize);
  size_t count = 0;
  for (const TBigEntry& entry : entries) {
    // Deleted entries are skipped here exactly as in BigDirectorySize and the record loop, so the
    // count field matches the records and the reserve is exact.
    if (entry.Size == kBigDeletedSize) continue;
    CheckBigEntry(fileName, entry);
    ++count;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(directorySize));
  // The magic is cut or padded with zero bytes to exactly 4: "AB" gives A, B, 0, 0.
  for (size_t i = 0; i < 4; ++i)
    bytes.push_back(i < magic.size() ? static_cast<uint8_t>(magic[i]) : 0);
  AppendU32le(bytes, static_cast<uint32_t>(archiveSize));
  AppendU32be(bytes, static_cast<uint32_t>(count));
  AppendU32be(bytes, static_cast<uint32_t>(directorySize));
  for (const TBigEntry& entry : entries) {
    if (entry.Size == kBigDeletedSize) continue;
    AppendU32be(bytes, static_cast<uint32_t>(entry.Offset));
    AppendU32be(bytes, static_cast<uint32_t>(entry.Size));
    for (char c : entry.Name)
      bytes.push_back(static_cast<uint8_t>(c));
    bytes.push_back(0);
  }
  return bytes;
}

void WriteZeros(TStream& target, int64_t count) {
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(count, kZeroBlockBytes));
    target.Write(kZeroBlock, n);
    count -= static_cast<int64_t>(n);
  }
}

void PassOverZeros(TFileStream& target, int64_t count) {
  while (count > 0) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(count, kZeroBlockBytes));
    target.PassOver({kZeroBlock, n});
    count -= static_cast<int64_t>(n);
  }
}

int64_t CopyBytes(TStream& source, int64_t position, TStream& target, int64_t count) {
  // A count of zero or less returns 0 without seeking source.
  if (count <= 0) return 0;
  source.Seek(position);
  return CopyStream(source, target, count);
}

}  // namespace kelofs
