/*
 * Pins the byte layout that the record writer and reader agree on. One constant record is both the
 * expected output of the writer and the input of the reader, so a mistake made alike in both
 * directions still shows. Further cases cover high bits, the ways a text is cut, padded or ended,
 * and the edge of the buffer, where an exact fit passes and a longer field kills the process.
 */
#include "host/codec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using host::ByteReader;
using host::ByteWriter;

// One record with a field of every kind, and its exact on-disk bytes.
const std::vector<std::uint8_t> kRecord = {
    0xAB,                    // u8
    0x34, 0x12,              // u16 0x1234
    0xFE, 0xFF,              // i16 -2
    0x78, 0x56, 0x34, 0x12,  // u32 0x12345678
    'A',  'B',  0,    0,     // text "AB" in 4
    'W',  'X',  'Y',         // text "WXYZ" cut to 3
    0x01, 0x1A,              // bytes
    0,    0,                 // zeros
};

TEST(Codec, WritesFieldsLittleEndianAtFixedOffsets) {
  // Filled with 0xEE so that padding and zero fields match only if the writer really stores their
  // zeros.
  std::vector<std::uint8_t> buffer(kRecord.size(), 0xEE);
  ByteWriter w(buffer);
  w.put_u8(0xAB);
  w.put_u16(0x1234);
  w.put_i16(-2);
  w.put_u32(0x12345678);
  w.put_text("AB", 4);
  w.put_text("WXYZ", 3);
  const std::array<std::uint8_t, 2> raw = {0x01, 0x1A};
  w.put_bytes(raw);
  w.put_zeros(2);
  EXPECT_EQ(w.position(), kRecord.size());
  EXPECT_EQ(buffer, kRecord);
}

TEST(Codec, ReadsTheSameFieldsBack) {
  ByteReader r(kRecord);
  EXPECT_EQ(r.get_u8(), 0xAB);
  EXPECT_EQ(r.get_u16(), 0x1234);
  EXPECT_EQ(r.get_i16(), -2);
  EXPECT_EQ(r.get_u32(), 0x12345678u);
  EXPECT_EQ(r.get_text(4), "AB");
  // 1 + 2 + 2 + 4 + 4 = 13: the text field counts with its whole width of 4, though only two
  // characters came back.
  EXPECT_EQ(r.position(), 13u);
  EXPECT_EQ(r.get_text(3), "WXY");  // no zero byte: the whole field
  std::span<const std::uint8_t> raw = r.get_bytes(2);
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0], 0x01);
  EXPECT_EQ(raw[1], 0x1A);
  r.skip(2);
  EXPECT_EQ(r.position(), kRecord.size());
}

TEST(Codec, HighBitsSurviveTheRoundTrip) {
  std::array<std::uint8_t, 18> buffer{};
  ByteWriter w(buffer);
  w.put_u32(0xFFFFFFFFu);
  w.put_u16(0x8001);
  w.put_i16(-32768);
  w.put_u16(0xFF00);
  w.put_u64(0x8000000100000002ull);
  // The fields before it take 4 + 2 + 2 + 2 bytes, so the 64-bit value fills bytes 10 to 17. Its
  // low half, 0x00000002, comes first; byte 14 starts the high half, 0x80000001, and byte 17 holds
  // the top bits.
  EXPECT_EQ(buffer[10], 0x02);
  EXPECT_EQ(buffer[14], 0x01);
  EXPECT_EQ(buffer[17], 0x80);
  ByteReader r(buffer);
  EXPECT_EQ(r.get_u32(), 0xFFFFFFFFu);
  EXPECT_EQ(r.get_u16(), 0x8001);
  EXPECT_EQ(r.get_i16(), -32768);
  EXPECT_EQ(r.get_u16(), 0xFF00);
  EXPECT_EQ(r.get_u64(), 0x8000000100000002ull);
}

TEST(Codec, TextFieldStopsAtFirstZeroByte) {
  const std::vector<std::uint8_t> field = {'H', 'I', 0, 'X', 'Y'};
  ByteReader r(field);
  EXPECT_EQ(r.get_text(5), "HI");
  EXPECT_EQ(r.position(), 5u);
}

TEST(CodecDeathTest, OverrunStopsTheProgram) {
  // The threadsafe style runs the test program anew for each death check instead of going on in a
  // bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::array<std::uint8_t, 3> buffer{};
  // The first field leaves one byte of three, so the second, which needs two, must stop the
  // program.
  EXPECT_DEATH(
      {
        ByteWriter w(buffer);
        w.put_u16(1);
        w.put_u16(2);
      },
      "overrun");
  EXPECT_DEATH(
      {
        ByteWriter w(buffer);
        w.put_text("ABCD", 4);
      },
      "overrun");
  EXPECT_DEATH(
      {
        ByteReader r(buffer);
        r.get_u32();
      },
      "overrun");
  EXPECT_DEATH(
      {
        ByteReader r(buffer);
        r.skip(2);
        r.get_bytes(2);
      },
      "overrun");
}

// take() refuses only a field longer than what is left, so 4 + 2 + 1 bytes fit a buffer of 7 and
// leave the position at its end.
TEST(Codec, FillingTheBufferExactlyIsAllowed) {
  std::array<std::uint8_t, 7> buffer{};
  ByteWriter w(buffer);
  w.put_u32(7);
  w.put_u16(8);
  w.put_u8(9);
  EXPECT_EQ(w.position(), buffer.size());
  ByteReader r(buffer);
  EXPECT_EQ(r.get_u32(), 7u);
  EXPECT_EQ(r.get_u16(), 8u);
  EXPECT_EQ(r.get_u8(), 9u);
  EXPECT_EQ(r.position(), buffer.size());
}

TEST(Codec, CountedTextsKeepTheirCapacity) {
  const struct {
    std::vector<std::uint8_t> field;  // capacity 5 + length byte
    std::string text;
  } reads[] = {
      {{3, 'a', 'b', 'c', 0, 0}, "abc"},
      {{0, 'a', 'b', 'c', 0, 0}, ""},
      {{80, '1', '2', '3', '4', '5'}, "12345"},  // a length beyond the capacity reads as the capacity
      {{5, 'a', 0, 'c', 'd', 'e'}, "a"},        // the text ends early at a NUL
  };
  for (const auto& c : reads) {
    ByteReader r(c.field);
    EXPECT_EQ(r.get_counted_text(5), c.text);
    // Length byte plus capacity, however short the text was.
    EXPECT_EQ(r.position(), 6u);
  }

  std::vector<std::uint8_t> field(6, 0xEE);
  ByteWriter(field).put_counted_text("abcdefg", 5);
  EXPECT_EQ(field, (std::vector<std::uint8_t>{5, 'a', 'b', 'c', 'd', 'e'}));
  // Written over the longer text before it: the old 'c', 'd' and 'e' must give way to zeros.
  ByteWriter(field).put_counted_text("xy", 5);
  EXPECT_EQ(field, (std::vector<std::uint8_t>{2, 'x', 'y', 0, 0, 0}));
}

TEST(Codec, OverlaidCountedTextLeavesTheRestOfTheFieldAsItWas) {
  std::vector<std::uint8_t> field = {5, 'h', 'e', 'l', 'l', 'o', 0x77};
  ByteWriter w(field);
  w.overlay_counted_text("hi", 5);
  // Shows where the overlay left the cursor: it stored three bytes but moved past all six of the
  // field, so this byte replaces the 0x77 and not the first 'l'.
  w.put_u8(0x11);
  EXPECT_EQ(field, (std::vector<std::uint8_t>{2, 'h', 'i', 'l', 'l', 'o', 0x11}));
}

TEST(Codec, TerminatedTextAlwaysKeepsItsNul) {
  std::vector<std::uint8_t> field(4, 0xEE);
  // Width 4 leaves room for three characters; the fourth byte is the NUL.
  ByteWriter(field).put_terminated_text("ABCDEF", 4);
  EXPECT_EQ(field, (std::vector<std::uint8_t>{'A', 'B', 'C', 0}));
  ByteWriter(field).put_terminated_text("A", 4);
  EXPECT_EQ(field, (std::vector<std::uint8_t>{'A', 0, 0, 0}));
}

}  // namespace
