// The codec over streams and files. Whole contents are processed in memory,
// as the format's 24-bit size keeps them below 16 MiB.
#include <algorithm>

#include "base/byte_fields.h"
#include "codec/refpack.h"
#include "platform/error.h"
#include "platform/files.h"

namespace kelofs {

namespace {

constexpr uint8_t kMagic[2] = {0x10, 0xFB};

bool IsMagic(const uint8_t* b) {
  return b[0] == kMagic[0] && b[1] == kMagic[1];
}

std::vector<uint8_t> ReadWhole(TStream& stream) {
  stream.Seek(0);
  return ReadRemainder(stream);
}

// Writing from offset 0 overwrites the old content, and SetSize then cuts off any tail left over
// from longer old content. Without that cut, compressing a 3,000-byte stream to a few dozen bytes
// would keep the rest of the old bytes after the new ones.
void ReplaceContent(TStream& stream, std::span<const uint8_t> bytes) {
  stream.Seek(0);
  stream.Write(bytes.data(), bytes.size());
  stream.SetSize(static_cast<int64_t>(bytes.size()));
}

// Decodes a whole stream's content into buffer (or a buffer of its own) and
// puts the result in its place.
void DecodeInPlace(TStream& stream, TDecodeBuffer* buffer) {
  TDecodeBuffer own;
  TDecodeBuffer& room = buffer ? *buffer : own;
  // The span from DecompressBuffer points into room, so own must stay alive until ReplaceContent
  // has copied it. If decoding throws, nothing is written and the stream keeps its content.
  ReplaceContent(stream, DecompressBuffer(ReadWhole(stream), room));
}

}  // namespace

// Parsing fails only when fewer than 5 bytes are given; a wrong magic still parses, with Magic
// false. For example, "10 FB 01 02 03" gives DeclaredSize 0x010203 and Bytes 5, while a first byte
// with bit 0 set gives Bytes 8.
std::optional<TRefPackHeader> ParseRefPackHeader(std::span<const uint8_t> head) {
  if (head.size() < 5) return std::nullopt;
  TRefPackHeader header;
  header.Magic = IsMagic(head.data());
  header.DeclaredSize = static_cast<uint32_t>(ReadUint(head, 2, 3, TByteOrder::Big));
  header.Bytes = (head[0] & 1) ? 8 : 5;
  return header;
}

// Peeks at two bytes and seeks back, so the caller's position is unchanged. A stream with fewer
// than 2 bytes left reports false.
bool IsCompressedStream(TStream& stream) {
  const int64_t at = stream.Position();
  uint8_t magic[2];
  const size_t got = stream.Read(magic, 2);
  stream.Seek(at);
  return got == 2 && IsMagic(magic);
}

bool IsCompressedFile(const std::string& fileName) {
  TFileStream file(fileName, TFileMode::OpenRead, TShareMode::DenyNone);
  return IsCompressedStream(file);
}

void DecompressFile(const std::string& fileName, TDecodeBuffer* buffer) {
  // Checks existence first because opening a missing file raises an error. Missing or plain files
  // are left as they are.
  if (!FileExists(fileName) || !IsCompressedFile(fileName)) return;
  TFileStream file(fileName, TFileMode::OpenReadWrite, TShareMode::DenyWrite);
  DecodeInPlace(file, buffer);
}

// Only name is lowered, so the words compared against must be lowercase. "MAX" matches Max, and an
// unknown name gives nullopt.
std::optional<TCompression> CompressionByName(std::string_view name) {
  auto same = [&](std::string_view word) {
    return name.size() == word.size() &&
           std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
           });
  };
  if (same("greedy")) return TCompression::Greedy;
  if (same("max")) return TCompression::Max;
  return std::nullopt;
}

size_t CompressBuffer(std::span<const uint8_t> source, std::span<uint8_t> dest,
                      TCompression compression) {
  // Any value other than Max takes the greedy path.
  return compression == TCompression::Max ? CompressBufferMax(source, dest)
                                          : CompressBuffer(source, dest);
}

std::vector<uint8_t> CompressBuffer(std::span<const uint8_t> source, TCompression compression) {
  if (compression == TCompression::Greedy) return CompressBuffer(source);
  if (source.size() > kRefPackMaxInput) CompressBufferMax(source, std::span<uint8_t>());
  std::vector<uint8_t> dest(CompressBound(source.size()));
  // Allocates the worst-case size, then shrinks to the bytes actually written.
  dest.resize(CompressBufferMax(source, dest));
  return dest;
}

void CompressFile(const std::string& fileName, TCompression compression) {
  // An already compressed file is skipped, so calling this twice does not compress twice.
  if (!FileExists(fileName) || IsCompressedFile(fileName)) return;
  TFileStream file(fileName, TFileMode::OpenReadWrite, TShareMode::DenyWrite);
  const std::vector<uint8_t> packed = CompressBuffer(ReadWhole(file), compression);
  ReplaceContent(file, packed);
}

void CompressStream(TStream* stream, TCompression compression) {
  if (!stream) return;
  const std::vector<uint8_t> packed = CompressBuffer(ReadWhole(*stream), compression);
  ReplaceContent(*stream, packed);
}

void DecompressStream(TStream& stream, TDecodeBuffer* buffer) {
  DecodeInPlace(stream, buffer);
  // Unlike CompressStream, this rewinds to the start after replacing the content.
  stream.Seek(0);
}

void DecompressStreamTo(TStream& source, TMemoryStream& target, TDecodeBuffer* buffer) {
  const int64_t start = source.Position();
  uint8_t head[5];
  const size_t got = source.Read(head, sizeof head);
  source.Seek(start);
  // A source that does not start with the magic leaves both streams untouched.
  if (got < 2 || !IsMagic(head)) return;
  const std::optional<TRefPackHeader> header = ParseRefPackHeader(std::span(head, got));
  if (!header) throw TError("Corrupt compressed data: header cut short at offset 0");
  // The block's own length is not recorded: read at most what a block of the
  // declared size can occupy (all literals in the worst case).
  const size_t declared = header->DeclaredSize;
  // A literal control byte covers at most 112 bytes, plus header and end code. For example,
  // declared 1,000 gives a bound of 1,000 + 8 + 16 = 1,024.
  const int64_t bound = static_cast<int64_t>(declared + declared / 112 + 16);
  // Clipped to what remains, so bytes after the block may also be read.
  const int64_t n = std::min(bound, source.Remaining());
  std::vector<uint8_t> block(static_cast<size_t>(n));
  source.ReadExact(block.data(), block.size());
  source.Seek(start);
  TDecodeBuffer own;
  const std::span<const uint8_t> plain = DecompressBuffer(block, buffer ? *buffer : own);
  // Truncates the target first, so none of its earlier content survives.
  target.SetSize(0);
  target.Write(plain.data(), plain.size());
  target.Seek(0);
}

}  // namespace kelofs
