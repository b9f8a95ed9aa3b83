#include "codec/fsh_image.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "base/byte_fields.h"
#include "base/random.h"
#include "codec/refpack.h"
#include "platform/error.h"

namespace kelofs {

namespace {

constexpr char kNotFsh[] = "Not a FSH file";
constexpr char kSeekFailed[] = "Seeking FSH hash failed";
constexpr std::array<char, 4> kMagic = {'S', 'H', 'P', 'I'};

// Header field offsets.
constexpr size_t kSizeAt = 4;
constexpr size_t kCountAt = 8;
constexpr size_t kIdentifierAt = 12;
// Directory entry field offsets.
constexpr size_t kTagAt = 0;
constexpr size_t kOffsetAt = 4;
// A hash record's length field follows the block header.
constexpr int64_t kLengthSize = 4;
// No block can span more than its 24-bit distance: a longer record text is
// not a hash record but damage, and is not read into memory.
constexpr uint32_t kMaxTextLength = 0xFFFFFF;

uint32_t Le32(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint32_t>(ReadUint(bytes, at, 4, TByteOrder::Little, "FSH"));
}

// The four bytes at at in file order, as characters.
std::array<char, 4> Chars4(std::span<const uint8_t> bytes, size_t at) {
  const uint32_t v = static_cast<uint32_t>(ReadUint(bytes, at, 4, TByteOrder::Big, "FSH"));
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Reads 4 bytes at pos, or returns false when they do not lie in the stream
// (of the given size, asked once by the caller: on a file it costs a call).
bool ReadU32At(TStream& stream, int64_t size, int64_t pos, uint32_t& value) {
  if (pos < 0 || pos > size - 4) return false;
  std::array<uint8_t, 4> bytes;
  stream.Seek(pos);
  stream.ReadExact(bytes.data(), bytes.size());
  value = Le32(bytes, 0);
  return true;
}

// Reads the text of the hash record whose length field is at lengthPos. The
// text must end at or before limit (the stream's end, or the record's block
// end). Returns false for a record that is cut short or has L = 0.
bool ReadRecordText(TStream& stream, int64_t size, int64_t lengthPos, int64_t limit,
                    std::string& text) {
  uint32_t length = 0;
  if (!ReadU32At(stream, size, lengthPos, length)) return false;
  if (length == 0 || length - 1 > kMaxTextLength) return false;
  const int64_t textPos = lengthPos + kLengthSize;
  if (textPos > limit || length - 1 > limit - textPos) return false;
  text.resize(length - 1);
  stream.ReadExact(text.data(), text.size());
  return true;
}

void WriteU32le(TStream& stream, uint32_t v) {
  std::vector<uint8_t> bytes;
  AppendU32le(bytes, v);
  stream.Write(bytes.data(), bytes.size());
}

std::string Rewritten(const std::vector<std::string>& fieldsIn, const std::string& hash) {
  std::vector<std::string> fields = fieldsIn;
  fields.back() = hash;
  std::string joined;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) joined += ',';
    joined += fields[i];
  }
  std::erase(joined, ' ');
  return joined;
}

}  // namespace

std::vector<std::string> SplitHashFields(const std::string& text) {
  std::vector<std::string> fields;
  std::string field;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      field += c;
      if (c == quote) quote = 0;
    } else if (c == ',' || c == '\r' || c == '\n') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      if (c == '"' || c == '\'') quote = c;
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

void TkeloFSH::LoadFromStream(TStream& stream) {
  StartPosition = stream.Position();
  parsedCopy_ = false;
  Header = {};
  FSHEntryArray.clear();
  Hashes.clear();
  HashPositions.clear();
  try {
    if (IsCompressedStream(stream)) {
      TMemoryStream copy;
      DecompressStreamTo(stream, copy);
      Parse(copy, true);
    } else {
      Parse(stream, false);
    }
  } catch (...) {
    stream.Seek(StartPosition);
    throw;
  }
  stream.Seek(StartPosition);
}

void TkeloFSH::Parse(TStream& stream, bool decodedCopy) {
  const int64_t base = stream.Position();
  parsedCopy_ = decodedCopy;
  Header = {};
  FSHEntryArray.clear();
  Hashes.clear();
  HashPositions.clear();
  try {
    std::array<uint8_t, kFshHeaderSize> head{};
    const size_t got = stream.Read(head.data(), head.size());
    Header.Magic = Chars4(head, 0);
    Header.Size = Le32(head, kSizeAt);
    Header.Count = Le32(head, kCountAt);
    Header.Identifier = Le32(head, kIdentifierAt);
    if (got < head.size() || Header.Magic != kMagic) throw TError(kNotFsh);

    const int64_t size = stream.Size();
    const int64_t remaining = std::max<int64_t>(0, size - stream.Position());
    if (Header.Count > remaining / int64_t{kFshEntrySize}) throw TError(kNotFsh);
    std::vector<uint8_t> directory(size_t{Header.Count} * kFshEntrySize);
    stream.ReadExact(directory.data(), directory.size());
    FSHEntryArray.resize(Header.Count);
    for (size_t i = 0; i < FSHEntryArray.size(); ++i) {
      FSHEntryArray[i].Tag = Chars4(directory, i * kFshEntrySize + kTagAt);
      FSHEntryArray[i].Offset = Le32(directory, i * kFshEntrySize + kOffsetAt);
    }

    // Chains only move forward, but entries may share them: one block per
    // 4 bytes of the stream is all a sound image can have.
    int64_t budget = std::max<int64_t>(1, (size - base) / int64_t{kFshBlockHeaderSize});
    for (const TFSHEntry& entry : FSHEntryArray) {
      int64_t start = base + entry.Offset;
      for (;;) {
        uint32_t blockHeader = 0;
        if (budget-- <= 0 || !ReadU32At(stream, size, start, blockHeader))
          throw TError(kSeekFailed);
        const uint32_t distance = blockHeader >> 8;
        if ((blockHeader & 0xFF) == kFshHashRecordType) {
          const int64_t lengthPos = start + int64_t{kFshBlockHeaderSize};
          const int64_t limit = distance == 0 ? size : std::min<int64_t>(size, start + distance);
          std::string text;
          if (!ReadRecordText(stream, size, lengthPos, limit, text)) throw TError(kSeekFailed);
          HashPositions.push_back(lengthPos);
          std::vector<std::string> fields = SplitHashFields(text);
          if (!fields.empty()) Hashes.push_back(fields.back());
        }
        if (distance == 0) break;
        start += distance;
      }
    }
  } catch (...) {
    stream.Seek(base);
    throw;
  }
  stream.Seek(base);
}

void TkeloFSH::WriteHash(const std::string& hash, TStream& stream) {
  if (Header.Magic != kMagic) return;
  struct TRewrite {
    int64_t Position;
    std::string Text;
  };
  try {
    if (parsedCopy_)
      throw TError(
          "FSH hashes were read from a compressed copy; decompress the stream before writing "
          "them");
    std::vector<TRewrite> rewrites;
    const int64_t size = stream.Size();
    for (int64_t position : HashPositions) {
      std::string old;
      if (!ReadRecordText(stream, size, position, size, old)) throw TError(kSeekFailed);
      const std::vector<std::string> fields = SplitHashFields(old);
      if (fields.empty()) continue;
      std::string text = Rewritten(fields, hash);
      if (text.size() > old.size())
        throw TError("FSH hash record at position " + std::to_string(position) +
                     " would grow from " + std::to_string(old.size()) + " to " +
                     std::to_string(text.size()) + " bytes");
      rewrites.push_back({position, std::move(text)});
    }
    for (const TRewrite& rewrite : rewrites) {
      stream.Seek(rewrite.Position);
      WriteU32le(stream, static_cast<uint32_t>(rewrite.Text.size() + 1));
      stream.Write(rewrite.Text.data(), rewrite.Text.size());
    }
  } catch (...) {
    stream.Seek(StartPosition);
    throw;
  }
  stream.Seek(StartPosition);
}

std::string FormatRandomHash(uint32_t r1, uint32_t r2, uint32_t r3, uint32_t r4) {
  // Unsigned arithmetic wraps exactly as 32-bit signed arithmetic would; the
  // sign is then bit 31.
  uint32_t value = r1 - r2 + r3 * r4;
  if (value & 0x80000000u) value = 0u - value;
  char text[16];
  std::snprintf(text, sizeof text, "0x%.8x", static_cast<unsigned>(value));
  return text;
}

std::string MakeRandomHash() {
  const uint32_t r1 = Random32();
  const uint32_t r2 = RandomBelow(65535);
  const uint32_t r3 = RandomBelow(10);
  const uint32_t r4 = RandomBelow(1000);
  return FormatRandomHash(r1, r2, r3, r4);
}

}  // namespace kelofs
