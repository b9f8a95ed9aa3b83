// RefPack compression: an LZ77 scheme with byte-aligned control codes.
//
// Stream layout (big-endian): byte 0 flags (the encoder writes 0x10; bit 0
// set means an 8-byte header), byte 1 0xFB, bytes 2-4 the decompressed size
// (24 bits), bytes 5-7 only with flag bit 0 (skipped), then control codes,
// each followed by its literal bytes, ending with an end code 0xFC-0xFF.
//
// Two encoders, both fully determined by their input (the same bytes on every
// platform and for every caller): the greedy parse over hash chains, the
// default, whose output is the format's reference; and an optimal parse
// ("max"), which writes shorter streams more slowly. Every decoder of the
// format reads both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"

namespace kelofs {

// Largest input the 24-bit size field can describe.
inline constexpr size_t kRefPackMaxInput = 0xFFFFFF;
// Extra room the decoder allows the codes to produce past the declared size.
inline constexpr size_t kRefPackSlack = 16384;

// The header at the start of a compressed block.
struct TRefPackHeader {
  bool Magic = false;         // bytes 0-1 are 0x10 0xFB
  uint32_t DeclaredSize = 0;  // bytes 2-4, big-endian: the decompressed size
  size_t Bytes = 5;           // where the codes start: 8 when flag bit 0 is set
};
// Reads the header at the start of head; nullopt when head holds fewer than
// the 5 bytes that reach the end of the size field. Bytes may exceed
// head.size(): the caller checks that the codes start within its input.
std::optional<TRefPackHeader> ParseRefPackHeader(std::span<const uint8_t> head);

// Room an encoder output buffer needs for an input of n bytes: the worst case
// (all literals) is n + n / 112 + 7; callers have traditionally passed
// n + 16384, which is kept as the floor.
size_t CompressBound(size_t n);

// Decodes one compressed block. The result has exactly the declared size.
// Throws TError "Corrupt compressed data: ..." (naming the fault and its
// input offset) when the header is cut short, a code claims literals past the
// end of the input, a copy reaches before the start of the output, the codes
// produce more than the declared size + 16384 bytes, or the codes produce
// other than the declared size. Never reads or writes outside its buffers.
std::vector<uint8_t> DecompressBuffer(std::span<const uint8_t> source);

// Room for decoded data that a caller keeps and hands to decode after decode:
// memory is allocated (and first touched) only when a block needs more room
// than any before it, never for the blocks after. One thread at a time.
class TDecodeBuffer {
 public:
  // The bytes of the last block decoded into this buffer.
  std::span<const uint8_t> Bytes() const { return {data_.get(), size_}; }

 private:
  friend std::span<const uint8_t> DecompressBuffer(std::span<const uint8_t> source,
                                                   TDecodeBuffer& buffer);
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_ = 0;
  size_t size_ = 0;
};

// Decodes one block into buffer, growing it first when the declared size
// needs more room than it has; returns buffer.Bytes(). The same checks and
// errors as above; after an error the buffer holds no block (Bytes() is
// empty). The decoder never writes past the buffer's room, whatever the
// header declares.
std::span<const uint8_t> DecompressBuffer(std::span<const uint8_t> source, TDecodeBuffer& buffer);

// Encodes source into dest and returns the number of bytes written, header
// included. Throws TError when source holds 16,777,216 bytes or more (the
// message names the size and the limit) or when dest is smaller than
// CompressBound(source.size()).
size_t CompressBuffer(std::span<const uint8_t> source, std::span<uint8_t> dest);
std::vector<uint8_t> CompressBuffer(std::span<const uint8_t> source);

// The optimal parse: the same contract as CompressBuffer, the cheapest
// stream the code forms allow for the matches its finder sees (every length
// of every match, offsets up to 131,072, literal runs priced exactly). Its
// output is never longer than the all-literal encoding. Memory: about 4 MiB
// for large inputs (a tree over the 128 KiB window, the parse in blocks of
// 32 KiB), less for small ones. Several times slower than CompressBuffer.
size_t CompressBufferMax(std::span<const uint8_t> source, std::span<uint8_t> dest);

// Which encoder a run uses.
enum class TCompression {
  Greedy,  // the default: the format's reference bytes
  Max,     // the optimal parse
};
// The level a -compression= value names ("greedy" or "max", case ignored);
// nullopt for any other text.
std::optional<TCompression> CompressionByName(std::string_view name);

size_t CompressBuffer(std::span<const uint8_t> source, std::span<uint8_t> dest,
                      TCompression compression);
std::vector<uint8_t> CompressBuffer(std::span<const uint8_t> source, TCompression compression);

// The magic test: the first two bytes are 0x10 0xFB. Reads at the current
// position and leaves the position unchanged; fewer than two bytes left is
// "not compressed".
bool IsCompressedStream(TStream& stream);
// Opens the file read-only with full sharing and tests its first two bytes.
// The file must exist (a missing file throws the platform's error).
bool IsCompressedFile(const std::string& fileName);

// Convert a whole file in place (others may read it meanwhile, not write).
// Nothing happens for a missing file or one already in the wanted state.
// A corrupt compressed file, or one too large to compress, throws TError and
// is left unchanged.
// With a buffer, decoding goes through it (see TDecodeBuffer).
void DecompressFile(const std::string& fileName, TDecodeBuffer* buffer = nullptr);
void CompressFile(const std::string& fileName, TCompression compression = TCompression::Greedy);

// Encodes the whole stream in place; the position is left at the end. A null
// stream is ignored. Throws (stream unchanged) for 16 MiB or more.
void CompressStream(TStream* stream, TCompression compression = TCompression::Greedy);
// Decodes the whole stream in place and moves back to offset 0. Callers test
// IsCompressedStream first. A corrupt stream throws and is left unchanged.
void DecompressStream(TStream& stream, TDecodeBuffer* buffer = nullptr);
// Decodes the block that starts at source's position into target (whose
// position is then 0) and leaves source's position unchanged. When the magic
// is not there, neither stream changes.
void DecompressStreamTo(TStream& source, TMemoryStream& target, TDecodeBuffer* buffer = nullptr);

}  // namespace kelofs
