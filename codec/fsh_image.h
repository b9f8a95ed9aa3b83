// FSH images: reading and rewriting the hash records of an "SHPI" container.
// Pixel data and palettes are not interpreted.
//
// Container layout (little-endian; offsets from the container's first byte,
// which may lie inside a larger stream such as an archive):
//   0   4        magic "SHPI"
//   4   4        container size (not used)
//   8   4        number of directory entries
//   12  4        directory identifier (not used)
//   16  8 x n    directory: 4-character tag, 4-byte offset of the entry's
//                first block
// Each entry is a chain of blocks. A block begins with a 32-bit header: bits
// 0-7 the type, bits 8-31 the distance from this block's start to the next
// block of the entry (0 ends the chain). A hash record is a block of type
// 0x6F: header, 32-bit length L, then L - 1 text bytes and a terminator. The
// text is a list of fields (see SplitHashFields); its last field is the hash.
//
// Checks made on the untrusted bytes (all before anything is read or kept):
// - the 16-byte header must be there and begin with "SHPI", and the whole
//   directory must fit in the stream, else "Not a FSH file";
// - every block header must lie inside the stream (an entry offset or a
//   chain distance reaching the end of the stream or beyond fails);
// - a hash record's L must be at least 1, its text at most 16,777,215 bytes
//   (what a 24-bit distance can span), and the text must lie inside the
//   stream and, unless the record ends its chain, inside its own block (the
//   terminator is neither read nor required);
// - all chains together visit at most one block per 4 bytes between the
//   container's start and the stream's end (a chain only moves forward, but
//   hostile directories can make every entry walk one long shared chain).
// Any other failure than a missing or cut-short header or directory raises
// "Seeking FSH hash failed". The records found before the fault stay in
// Hashes and HashPositions, so a later WriteHash still rewrites them; the
// faulty record itself is not recorded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace kelofs {

inline constexpr size_t kFshHeaderSize = 16;
inline constexpr size_t kFshEntrySize = 8;
inline constexpr size_t kFshBlockHeaderSize = 4;
inline constexpr uint8_t kFshHashRecordType = 0x6F;

struct TFSHHeader {
  std::array<char, 4> Magic{};  // "SHPI" in an FSH image
  uint32_t Size = 0;            // not used
  uint32_t Count = 0;           // number of directory entries
  uint32_t Identifier = 0;      // not used
};

struct TFSHEntry {
  std::array<char, 4> Tag{};
  uint32_t Offset = 0;  // from the container's first byte
};

using TFSHEntryArray = std::vector<TFSHEntry>;

// Splits a hash record's text into fields: commas, CR and LF separate; empty
// fields are dropped; text between a pair of single or double quotes is not
// split (the quotes stay part of the field, and an unclosed quote runs to the
// end of the text). Blanks are kept.
std::vector<std::string> SplitHashFields(const std::string& text);

class TkeloFSH {
 public:
  TkeloFSH() = default;
  ~TkeloFSH() = default;
  TkeloFSH(const TkeloFSH&) = delete;
  TkeloFSH& operator=(const TkeloFSH&) = delete;

  // Reads the FSH that starts at the stream's position and records its hash
  // records. A RefPack-compressed block there is decoded into memory first
  // and the copy is parsed; HashPositions then refer to that copy, and
  // WriteHash refuses to write them (decompress the stream first). The
  // stream's position is restored in every case. Throws TError "Not a FSH
  // file", "Seeking FSH hash failed" or "Corrupt compressed data: ...".
  void LoadFromStream(TStream& stream);

  // Rewrites every recorded hash record of stream with hash as its last
  // field: the fields are joined with "," and every blank is removed, then
  // the new length (text + 1) and the text are written over the old ones (no
  // terminator is written; the length field is what readers use). A record
  // without fields is left alone. Does nothing when the header read last is
  // not "SHPI". Finally moves to StartPosition.
  //
  // Every record is read and checked before the first one is written, so on
  // any throw the stream is unchanged. Throws TError
  // - "Seeking FSH hash failed" when a recorded record is no longer readable
  //   in stream (length field cut short, L of 0, text past the end);
  // - "FSH hash record at position P would grow from N to M bytes" when the
  //   new text is longer than the old one: the record would overwrite the
  //   bytes after it, which belong to the next block;
  // - "FSH hashes were read from a compressed copy; decompress the stream
  //   before writing them" after LoadFromStream decoded a compressed stream.
  void WriteHash(const std::string& hash, TStream& stream);

  TFSHHeader Header;             // the 16 bytes read last
  TFSHEntryArray FSHEntryArray;  // the directory
  // One per hash record with at least one field, in the order found; the
  // first one counts as the image's hash.
  std::vector<std::string> Hashes;
  // One per hash record found (fields or not): the stream position of its
  // length field, in the stream that was parsed.
  std::vector<int64_t> HashPositions;
  int64_t StartPosition = 0;  // where LoadFromStream began

 private:
  // The walk itself, on the container at the stream's position; the position
  // is moved back there afterwards, also when it throws. Header, directory,
  // Hashes and HashPositions are replaced (emptied first, so nothing of an
  // earlier image remains). StartPosition is not touched.
  void Parse(TStream& stream, bool decodedCopy);

  bool parsedCopy_ = false;  // the last walk was over a decoded copy
};

// "0x" and eight lower-case hexadecimal digits of the absolute value of
// r1 - r2 + r3 * r4 computed in 32 bits, drawing r1 (any 32-bit value),
// r2 < 65,535, r3 < 10 and r4 < 1,000 from the process's generator
// (base/random.h; callers seed it from the clock).
std::string MakeRandomHash();

// The formatting behind MakeRandomHash for given draws. The sum wraps around
// in 32 bits; a negative result is negated in 32 bits, so -2^31 stays
// 0x80000000.
std::string FormatRandomHash(uint32_t r1, uint32_t r2, uint32_t r3, uint32_t r4);

}  // namespace kelofs
