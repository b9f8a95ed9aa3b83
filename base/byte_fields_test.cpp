/*
 * Tests of the byte field helpers: table-driven reads and writes in every width and both orders,
 * the exact error text, and a record parser run over every truncated prefix. Together they show
 * that Try reads report failure and throwing reads raise TError without touching bytes past the
 * span. Each failing case prints its offset and width.
 */
#include "base/byte_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kelofs {
namespace {

using TBytes = std::vector<uint8_t>;
constexpr auto kLittle = TByteOrder::Little;
constexpr auto kBig = TByteOrder::Big;
// Offsets near SIZE_MAX probe the subtraction in the bounds check.
constexpr size_t kHuge = std::numeric_limits<size_t>::max();

TEST(ByteFields, ReadsEachWidthInBothOrders) {
  const TBytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
  struct TCase {
    size_t At, Width;
    TByteOrder Order;
    std::optional<uint64_t> Value;  // none: the field runs past the end
  } const cases[] = {
      {0, 1, kLittle, 0x01},
      {8, 1, kBig, 0xFF},
      {0, 2, kLittle, 0x0201},
      {0, 2, kBig, 0x0102},
      {2, 3, kLittle, 0x050403},
      {2, 3, kBig, 0x030405},
      {5, 4, kLittle, 0xFF080706},
      {5, 4, kBig, 0x060708FF},
      {0, 8, kLittle, 0x0807060504030201},
      {1, 8, kBig, 0x02030405060708FF},
      {6, 4, kLittle, std::nullopt},  // one byte short
      {9, 1, kBig, std::nullopt},     // at the very end
      {10, 1, kBig, std::nullopt},    // beyond it
      {kHuge, 4, kLittle, std::nullopt},
      {kHuge - 2, 4, kBig, std::nullopt},  // at + width would wrap around
  };
  // Cases with a value must decode to it; cases without must throw, covering fields that end one
  // byte past the span, start at its end, or start beyond it.
  for (const TCase& c : cases) {
    if (c.Value)
      EXPECT_EQ(ReadUint(bytes, c.At, c.Width, c.Order), *c.Value) << c.At << "/" << c.Width;
    else
      EXPECT_THROW(ReadUint(bytes, c.At, c.Width, c.Order), TError) << c.At << "/" << c.Width;
  }
  EXPECT_EQ(ReadU32le(bytes, 1), 0x05040302u);
  EXPECT_EQ(ReadU32be(bytes), 0x01020304u);
  EXPECT_THROW(ReadU32be(std::span(bytes).first(3)), TError);
  // Widths 0 and 9 throw even though offset 0 lies within the nine bytes.
  EXPECT_THROW(ReadUint(bytes, 0, 0, kLittle), TError);
  EXPECT_THROW(ReadUint(bytes, 0, 9, kLittle), TError);
}

TEST(ByteFields, TheErrorNamesTheDataAndTheField) {
  const TBytes bytes(6);
  try {
    // Four bytes from offset 4 of six need offsets 4 to 7, two past the end.
    ReadUint(bytes, 4, 4, kLittle, "FAT");
    FAIL() << "no error";
  } catch (const TError& e) {
    EXPECT_STREQ(e.what(), "FAT: a 4-byte field at offset 4 lies beyond the 6 bytes read");
  }
}

// A record as a directory holds it: big-endian offset and size, a name up to
// a zero byte, then a little-endian 16-bit field.
struct TRecord {
  uint32_t Offset = 0, Size = 0;
  std::string Name;
  uint16_t Tail = 0;
};

// The && chain stops at the first failed read; the comma expression stores the tail and still
// yields true.
bool TryRecord(TByteReader& in, TRecord& r) {
  uint64_t tail = 0;
  return in.TryU32be(r.Offset) && in.TryU32be(r.Size) && in.TryCString(r.Name) &&
         in.TryUint(2, kLittle, tail) && (r.Tail = static_cast<uint16_t>(tail), true);
}

TEST(ByteFields, EveryTruncatedPrefixFailsWithoutReadingPastIt) {
  // Offset 0x00000100, size 0x0000002A = 42, name "a/b" ended by a zero, and tail bytes 34 12 read
  // little-endian as 0x1234.
  const TBytes whole = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                        0x2A, 'a',  '/',  'b',  0x00, 0x34, 0x12};
  {
    TByteReader in(whole);
    TRecord r;
    ASSERT_TRUE(TryRecord(in, r));
    EXPECT_EQ(r.Offset, 0x100u);
    EXPECT_EQ(r.Size, 42u);
    EXPECT_EQ(r.Name, "a/b");
    EXPECT_EQ(r.Tail, 0x1234);
    EXPECT_EQ(in.Remaining(), 0u);
  }
  // Each prefix lives in a buffer of exactly its size, so the sanitizer sees
  // any read past it.
  for (size_t n = 0; n < whole.size(); ++n) {
    // Every prefix shorter than the whole record, the empty one included, must fail somewhere in
    // the chain.
    const TBytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    TByteReader in(prefix);
    TRecord r;
    EXPECT_FALSE(TryRecord(in, r)) << n;
    // A failed read does not advance, so the position never passes the bytes that exist.
    EXPECT_LE(in.Position(), n);
    TByteReader strict(prefix);
    // The throwing path reads the same 14-byte layout, with Take(4) covering the name "a/b" and
    // its zero.
    EXPECT_THROW(
        {
          strict.U32be();
          strict.U32be();
          strict.Take(4);
          strict.U16le();
        },
        TError)
        << n;
  }
}

TEST(ByteFields, AFailedReadChangesNothing) {
  const TBytes bytes = {0xAA, 0xBB, 0xCC, 'x'};
  TByteReader in(bytes);
  EXPECT_EQ(in.U8(), 0xAA);
  uint32_t value = 7;
  EXPECT_FALSE(in.TryU32le(value));
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(in.Position(), 1u);
  std::string name = "kept";
  EXPECT_FALSE(in.TryCString(name));  // no zero byte follows
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(in.Position(), 1u);
  // Take(kHuge) must throw, since pos_ + n would wrap.
  EXPECT_THROW(in.Take(kHuge), TError);
  EXPECT_THROW(in.Take(4), TError);
  EXPECT_EQ(in.Position(), 1u);
  EXPECT_EQ(in.Take(3).size(), 3u);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_THROW(in.U8(), TError);
  // Zero bytes fit even at the end, so Take(0) succeeds with an empty span.
  EXPECT_EQ(in.Take(0).size(), 0u);
}

TEST(ByteFields, WritesEachWidthInBothOrders) {
  struct TCase {
    uint64_t Value;
    size_t Width;
    TByteOrder Order;
    TBytes Bytes;
  } const cases[] = {
      {0xAB, 1, kLittle, {0xAB}},
      {0x1234, 2, kLittle, {0x34, 0x12}},
      {0x1234, 2, kBig, {0x12, 0x34}},
      {0x123456, 3, kBig, {0x12, 0x34, 0x56}},
      {0x12345678, 4, kLittle, {0x78, 0x56, 0x34, 0x12}},
      {0x12345678, 4, kBig, {0x12, 0x34, 0x56, 0x78}},
      {0x1FF, 1, kBig, {0xFF}},  // higher bytes dropped
      {0x0102030405060708, 8, kLittle, {8, 7, 6, 5, 4, 3, 2, 1}},
  };
  for (const TCase& c : cases) {
    TBytes out = {0xEE};
    // Writing after a leading 0xEE shows that AppendUint appends instead of overwriting.
    AppendUint(out, c.Value, c.Width, c.Order);
    TBytes expected = {0xEE};
    expected.insert(expected.end(), c.Bytes.begin(), c.Bytes.end());
    EXPECT_EQ(out, expected) << c.Value;
    // What is written reads back (within its width).
    EXPECT_EQ(ReadUint(out, 1, c.Width, c.Order),
              c.Width == 8 ? c.Value : c.Value & ((uint64_t{1} << (8 * c.Width)) - 1));
  }
  TByteWriter w;
  w.U8(1);
  w.U16le(0x0302);
  w.U32be(0x04050607);
  w.U32le(0x0B0A0908);
  w.U64le(0x131211100F0E0D0C);
  const uint8_t raw[] = {0x14};
  w.Raw(raw);
  TBytes expected;
  // The writer calls above emit bytes 0x01 to 0x14 in order, so the expected buffer is just that
  // count.
  for (uint8_t b = 1; b <= 0x14; ++b)
    expected.push_back(b);
  EXPECT_EQ(w.Bytes(), expected);
}

}  // namespace
}  // namespace kelofs
