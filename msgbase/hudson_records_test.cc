#include "msgbase/hudson_records.h"

#include "msgbase/msgbase_test_support.h"

namespace {

// A header record with every number distinct and texts whose fields hold
// leftover bytes (0xEE) after their characters, as another program may leave.
Bytes sample_header_bytes() {
  Bytes b;
  b.u16(12).u16(11).u16(13).u16(2).u16(0xFFF0).u16(3);  // number, replies, times read, start block, blocks
  b.u16(250).u16(10).u16(251).u16(5).u8(2).u8(3).u16(0xFFFF);  // addresses, cost
  b.u8(0x61).u8(0x01).u8(200);                                 // attributes, board
  b.counted("14:02", 5, 0xEE).counted("03-05-91", 8, 0xEE);
  b.counted("Sysop", 35, 0xEE).counted("Joe Point", 35, 0xEE).counted("Re: hello", 72, 0xEE);
  return b;
}

TEST(HudsonRecordsTest, HeaderDecodesEveryFieldAndEncodesBackByteForByte) {
  const Bytes bytes = sample_header_bytes();
  ASSERT_EQ(bytes.size(), kHeaderRecordSize);
  std::array<std::uint8_t, kHeaderRecordSize> raw{};
  std::copy_n(bytes.str().begin(), kHeaderRecordSize, raw.begin());
  const HeaderRecord h = decode_header(raw);
  EXPECT_EQ(h.msg_num, 12);
  EXPECT_EQ(h.start_block, 0xFFF0);
  EXPECT_EQ(h.num_blocks, 3);
  EXPECT_EQ(h.cost, -1);
  EXPECT_EQ(h.msg_attr, 0x61);
  EXPECT_EQ(h.board, 200);
  EXPECT_EQ(h.post_time, "14:02");
  EXPECT_EQ(h.post_date, "03-05-91");
  EXPECT_EQ(h.to_name, "Sysop");
  EXPECT_EQ(h.from_name, "Joe Point");
  EXPECT_EQ(h.subject, "Re: hello");
  EXPECT_EQ(encode_header(h), raw);

  // A changed text keeps the other bytes of its field.
  HeaderRecord changed = h;
  changed.subject = "Hi";
  changed.msg_attr = 0x41;
  Bytes expected;
  expected.u16(12).u16(11).u16(13).u16(2).u16(0xFFF0).u16(3).u16(250).u16(10).u16(251).u16(5).u8(2).u8(3).u16(0xFFFF);
  expected.u8(0x41).u8(0x01).u8(200);
  expected.counted("14:02", 5, 0xEE).counted("03-05-91", 8, 0xEE);
  expected.counted("Sysop", 35, 0xEE).counted("Joe Point", 35, 0xEE);
  expected.u8(2).text("Hi: hello", 72, 0xEE);
  const auto out = encode_header(changed);
  EXPECT_EQ(std::string(out.begin(), out.end()), expected.str());
}

TEST(HudsonRecordsTest, TextLengthsNeverExceedTheirCapacity) {
  Bytes b;
  b.zeros(27);
  b.u8(9).text("12:34:56!", 5);         // post_time: length 9 in a field of 5
  b.u8(8).text("01-02-03", 8);
  b.u8(0).text("ignored", 35);          // length 0: no text, whatever follows
  b.u8(5).text(std::string_view("Ab\0cd", 5), 35);  // ends early at a NUL
  b.u8(80).text(std::string(72, 'S'), 72);
  std::array<std::uint8_t, kHeaderRecordSize> raw{};
  std::copy_n(b.str().begin(), kHeaderRecordSize, raw.begin());
  const HeaderRecord h = decode_header(raw);
  EXPECT_EQ(h.post_time, "12:34");
  EXPECT_EQ(h.to_name, "");
  EXPECT_EQ(h.from_name, "Ab");
  EXPECT_EQ(h.subject, std::string(72, 'S'));
}

TEST(HudsonRecordsTest, InfoIndexToIndexAndTextBlockLayouts) {
  InfoRecord info;
  info.low_msg = 1;
  info.high_msg = 300;
  info.total_active = -2;
  info.active[0] = 7;     // board 1 at offset 6
  info.active[199] = 9;   // board 200 at offset 404
  const auto info_bytes = encode_info(info);
  EXPECT_EQ(std::string(info_bytes.begin(), info_bytes.end()),
            Bytes().u16(1).u16(300).u16(0xFFFE).u16(7).zeros(2 * 198).u16(9).str());
  const InfoRecord back = decode_info(info_bytes);
  EXPECT_EQ(back.high_msg, 300);
  EXPECT_EQ(back.active[199], 9);

  const auto index = encode_index(IndexRecord{0xFFFD, 200});
  EXPECT_EQ(std::string(index.begin(), index.end()), Bytes().u16(0xFFFD).u8(200).str());

  const auto to_index = encode_to_index(std::string(40, 'n'));
  EXPECT_EQ(std::string(to_index.begin(), to_index.end()), Bytes().counted(std::string(35, 'n'), 35).str());

  std::array<std::uint8_t, kTextBlockSize> block;
  block.fill(0xEE);  // every byte is written
  encode_text_block_into(block, "Hello\r");
  EXPECT_EQ(std::string(block.begin(), block.end()), Bytes().counted("Hello\r", 255).str());
  EXPECT_EQ(text_block_chars(block), "Hello\r");
  std::array<std::uint8_t, kTextBlockSize> early{};
  early[0] = 10;
  early[1] = 'a';
  early[2] = 'b';  // the NUL at 3 ends the characters before the length byte does
  EXPECT_EQ(text_block_chars(early), "ab");
}

}  // namespace
