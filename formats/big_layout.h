// Byte-level helpers shared by the BIG reader, writer and rewrite: field
// positions, byte order, the directory image and bounded stream copies.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/byte_fields.h"
#include "formats/big_archive.h"
#include "platform/stream.h"

namespace kelofs {

inline constexpr size_t kBigMagicAt = 0;
inline constexpr size_t kBigArchiveSizeAt = 4;  // little-endian
inline constexpr size_t kBigCountAt = 8;        // big-endian
inline constexpr size_t kBigHeaderSizeAt = 12;  // big-endian

// 16 + (name length + 9) for every entry not marked deleted.
int64_t BigDirectorySize(const std::vector<TBigEntry>& entries);

// Header and directory of the entries not marked deleted. Throws TError
// naming fileName when the archive size, the directory size or an entry's
// offset or size does not fit its 32-bit field.
std::vector<uint8_t> BuildBigDirectory(const std::string& fileName, const std::string& magic,
                                       int64_t archiveSize, const std::vector<TBigEntry>& entries);

// Throws TError "<fileName> cannot be written: <what> ..." when value does
// not fit a 32-bit field.
void CheckBigField(const std::string& fileName, const std::string& what, int64_t value);
// CheckBigField for an entry's offset ("the offset of <name>") and size ("the
// entry <name>"); the messages are only built for a value that fails.
void CheckBigEntry(const std::string& fileName, const TBigEntry& entry);

void WriteZeros(TStream& target, int64_t count);
// Moves target past count bytes that are zero already, as WriteZeros would
// leave them, without writing them (TFileStream::PassOver).
void PassOverZeros(TFileStream& target, int64_t count);

// Copies up to count bytes of source from position on to target's position
// through a bounded buffer. Returns the number copied (less only where source
// ends).
int64_t CopyBytes(TStream& source, int64_t position, TStream& target, int64_t count);

}  // namespace kelofs
