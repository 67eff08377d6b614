#include "msgbase/message_base.h"

#include <filesystem>

#include "host/file.h"
#include "msgbase/msgbase_test_support.h"

namespace {

const char* const kFiles[] = {"MSGIDX.BBS", "MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"};

// A header record of message `number` on `board` whose text is `blocks`
// blocks from `start`, with leftover bytes after each text.
std::string header(std::int16_t number, std::uint8_t board, std::uint16_t start = 0, std::int16_t blocks = 0,
                   std::uint8_t attr = 0) {
  Bytes b;
  b.u16(static_cast<std::uint16_t>(number)).zeros(6).u16(start).u16(static_cast<std::uint16_t>(blocks)).zeros(12);
  b.u8(attr).u8(0).u8(board);
  b.counted("14:02", 5, 0x20).counted("03-05-91", 8, 0x33).counted("All", 35, 0x44);
  b.counted("Joe", 35, 0x55).counted("Subject " + std::to_string(number), 72, 0x66);
  return b.str();
}

std::string info(std::int16_t low, std::int16_t high) {
  return Bytes().u16(static_cast<std::uint16_t>(low)).u16(static_cast<std::uint16_t>(high)).zeros(402).str();
}

std::string index(std::initializer_list<std::pair<std::int16_t, std::uint8_t>> records) {
  Bytes b;
  for (const auto& [number, board] : records) b.u16(static_cast<std::uint16_t>(number)).u8(board);
  return b.str();
}

std::string block(const std::string& chars) { return Bytes().counted(chars, 255).str(); }

// A header that names `blocks` text blocks from `start`.
HeaderRecord text_at(std::uint16_t start, std::int16_t blocks) {
  HeaderRecord h;
  h.start_block = start;
  h.num_blocks = blocks;
  return h;
}

class MessageBaseTest : public BaseTest {};

TEST_F(MessageBaseTest, OpeningAnEmptyDirectoryCreatesFiveEmptyFiles) {
  ASSERT_TRUE(open());
  EXPECT_EQ(base_count(*base_), 0);
  EXPECT_EQ(base_info(*base_).high_msg, 0);
  EXPECT_EQ(base_find(*base_, 0), -1);
  ASSERT_TRUE(base_close(*base_));
  EXPECT_EQ(testing_support::list_dir(path("BASE")),
            (std::vector<std::string>{".keep", "MSGHDR.BBS", "MSGIDX.BBS", "MSGINFO.BBS", "MSGTOIDX.BBS", "MSGTXT.BBS"}));
  for (const char* name : kFiles) EXPECT_EQ(base_file(name), "") << name;
}

TEST_F(MessageBaseTest, ExistingFilesAreFoundInAnyCase) {
  write("BASE/msghdr.bbs", header(1, 1));
  write("BASE/msgidx.bbs", index({{1, 1}}));
  write("BASE/MsgInfo.Bbs", info(1, 1));
  ASSERT_TRUE(open());
  EXPECT_EQ(base_count(*base_), 1);
  EXPECT_EQ(base_find(*base_, 1), 0);
  base_close(*base_);
  EXPECT_EQ(testing_support::list_dir(path("BASE")).size(), 6u);
}

TEST_F(MessageBaseTest, ABaseThatCannotBeOpenedHoldsNoFileOpen) {
  EXPECT_FALSE(base_open("NO\\SUCH\\").has_value());
  // The fourth of the five files cannot be opened: the three before it are
  // closed again.
  std::filesystem::create_directory(path("BASE/MSGTXT.BBS"));
  EXPECT_FALSE(open());
  EXPECT_EQ(testing_support::open_files_under(path(".")), std::vector<std::string>{});
}

TEST_F(MessageBaseTest, CountComesFromWholeHeaderRecords) {
  write_base_file("MSGHDR.BBS", header(1, 1) + header(2, 1) + std::string(50, 'x'));  // 374 + a partial record
  write_base_file("MSGIDX.BBS", index({{1, 1}, {2, 1}}));
  write_base_file("MSGINFO.BBS", info(1, 2));
  ASSERT_TRUE(open());
  EXPECT_EQ(base_count(*base_), 2);
  HeaderRecord h;
  EXPECT_TRUE(base_read_header_at(*base_, 1, h));
  EXPECT_FALSE(base_read_header_at(*base_, 2, h));  // the partial record
  EXPECT_FALSE(base_read_header_at(*base_, -1, h));
}

TEST_F(MessageBaseTest, ShortFilesReadAsZeros) {
  write_base_file("MSGHDR.BBS", header(5, 1) + header(6, 1) + header(7, 1));
  write_base_file("MSGIDX.BBS", index({{5, 1}}));  // two index records missing
  write_base_file("MSGINFO.BBS", Bytes().u16(5).u16(7).str());  // 4 of 406 bytes
  ASSERT_TRUE(open());
  EXPECT_EQ(base_count(*base_), 3);
  EXPECT_EQ(base_info(*base_).low_msg, 5);
  EXPECT_EQ(base_info(*base_).high_msg, 7);
  EXPECT_EQ(base_info(*base_).total_active, 0);
  EXPECT_EQ(base_find(*base_, 5), 0);
  EXPECT_EQ(base_find(*base_, 6), -1);  // its index record reads as number 0
}

TEST_F(MessageBaseTest, FindLooksOnlyBetweenLowAndHighAndTakesTheFirstMatch) {
  write_base_file("MSGHDR.BBS", header(5, 1) + header(7, 1) + header(7, 2) + header(9, 1));
  write_base_file("MSGIDX.BBS", index({{5, 1}, {7, 1}, {7, 2}, {9, 1}}));
  write_base_file("MSGINFO.BBS", info(5, 8));
  ASSERT_TRUE(open());
  const struct {
    std::int16_t number;
    int position;
  } cases[] = {{5, 0}, {7, 1}, {6, -1}, {4, -1}, {9, -1} /* above high_msg */, {-1, -1}};
  for (const auto& c : cases) EXPECT_EQ(base_find(*base_, c.number), c.position) << c.number;
  HeaderRecord h;
  ASSERT_TRUE(base_read_header(*base_, 7, h));
  EXPECT_EQ(h.board, 1);
  EXPECT_FALSE(base_read_header(*base_, 9, h));
}

TEST_F(MessageBaseTest, HeaderReadAndWrittenBackLeavesTheFileUnchanged) {
  const std::string headers = header(1, 3, 0, 1, 0x60) + header(2, 4, 1, 2, 0x61) + header(3, 5, 3, 1);
  write_base_file("MSGHDR.BBS", headers);
  write_base_file("MSGIDX.BBS", index({{1, 3}, {2, 4}, {3, 5}}));
  write_base_file("MSGINFO.BBS", info(1, 3));
  ASSERT_TRUE(open());
  for (std::int16_t n = 1; n <= 3; ++n) {
    HeaderRecord h;
    ASSERT_TRUE(base_read_header(*base_, n, h));
    ASSERT_TRUE(base_write_header(*base_, h));
  }
  EXPECT_EQ(base_file("MSGHDR.BBS"), headers);

  HeaderRecord h;
  ASSERT_TRUE(base_read_header(*base_, 2, h));
  h.msg_attr = 0x41;  // the export bit cleared
  ASSERT_TRUE(base_write_header(*base_, h));
  std::string expected = headers;
  expected[kHeaderRecordSize + 24] = 0x41;
  EXPECT_EQ(base_file("MSGHDR.BBS"), expected);

  h.msg_num = 4;  // no such message
  EXPECT_FALSE(base_write_header(*base_, h));
}

TEST_F(MessageBaseTest, TextIsAssembledFromItsBlocks) {
  const std::string t1(255, 'a'), t2(255, 'b'), t3 = "ccccccccc\r";
  write_base_file("MSGTXT.BBS", block("other") + block(t1) + block(t2) + block(t3) +
                                    Bytes().u8(9).text(std::string_view("ab\0cdefgh", 9), 255).str());
  write_base_file("MSGINFO.BBS", info(1, 1));
  ASSERT_TRUE(open());
  const struct {
    std::uint16_t start;
    std::int16_t blocks;
    std::optional<std::string> text;
  } cases[] = {
      {1, 3, t1 + t2 + t3},  // 520 characters: block boundaries leave no mark
      {0, 0, ""},
      {4, 1, "ab"},          // a NUL ends a block's characters early
      {4, 2, std::nullopt},  // runs past the end of the file
      {9, 1, std::nullopt},
      {0, -1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base_read_text(*base_, text_at(c.start, c.blocks)), c.text) << c.start << "+" << c.blocks;
  }
  EXPECT_EQ(base_read_text(*base_, text_at(1, 3))->size(), 520u);
}

TEST_F(MessageBaseTest, MoreThan255BlocksAndAnIndexBeyond64KiB) {
  // The old platform's 64 KiB allocations capped both; the formats do not.
  const int messages = 22000;
  std::string hdr, idx;
  hdr.reserve(messages * kHeaderRecordSize);
  for (int n = 1; n <= messages; ++n) {
    hdr += header(static_cast<std::int16_t>(n), 1);
    idx += index({{static_cast<std::int16_t>(n), 1}});
  }
  write_base_file("MSGHDR.BBS", hdr);
  write_base_file("MSGIDX.BBS", idx);
  write_base_file("MSGINFO.BBS", info(1, static_cast<std::int16_t>(messages)));
  std::string txt;
  for (int b = 0; b < 300; ++b) txt += block(std::string(255, static_cast<char>('A' + b % 26)));
  write_base_file("MSGTXT.BBS", txt);
  ASSERT_TRUE(open());
  EXPECT_EQ(base_count(*base_), messages);
  EXPECT_EQ(base_find(*base_, static_cast<std::int16_t>(messages)), messages - 1);
  EXPECT_EQ(base_read_text(*base_, text_at(0, 300))->size(), 300u * 255);
}

TEST_F(MessageBaseTest, AClosedBaseReadsAndWritesNothing) {
  write_base_file("MSGHDR.BBS", header(1, 1));
  write_base_file("MSGIDX.BBS", index({{1, 1}}));
  write_base_file("MSGINFO.BBS", info(1, 1));
  ASSERT_TRUE(open());
  ASSERT_TRUE(base_close(*base_));
  EXPECT_TRUE(base_close(*base_));
  HeaderRecord h;
  EXPECT_FALSE(base_read_header(*base_, 1, h));
  EXPECT_FALSE(base_read_header_at(*base_, 0, h));
  EXPECT_FALSE(base_write_header(*base_, h));
  EXPECT_FALSE(base_read_text(*base_, text_at(0, 1)).has_value());
}

// A header file larger than a base can be (here a sparse file of 30 GiB) is
// refused by its length, before anything of it is loaded.
TEST_F(MessageBaseTest, AHeaderFileLargerThanTheFormatIsRefusedByItsLength) {
  for (std::uint64_t bytes : {std::uint64_t{65536} * kHeaderRecordSize, std::uint64_t{30} << 30}) {
    write_base_file("MSGHDR.BBS", "");
    std::filesystem::resize_file(path("BASE/MSGHDR.BBS"), bytes);
    std::string why;
    EXPECT_FALSE(base_open("BASE\\", &why).has_value());
    EXPECT_NE(why.find("MSGHDR.BBS holds "), std::string::npos) << why;
    EXPECT_NE(why.find(" header records, more than the 65535 a message base can hold"), std::string::npos) << why;
  }
  std::filesystem::resize_file(path("BASE/MSGHDR.BBS"), 65535 * kHeaderRecordSize);
  EXPECT_TRUE(open());  // the largest base there can be
  EXPECT_EQ(base_count(*base_), 65535);
}

TEST(PadToWidthTest, PadsWithBlanksOrCuts) {
  EXPECT_EQ(pad_to_width("14:02:33", 5), "14:02");
  EXPECT_EQ(pad_to_width("ab", 5), "ab   ");
  EXPECT_EQ(pad_to_width("", 2), "  ");
  EXPECT_EQ(pad_to_width("abc", 3), "abc");
  EXPECT_EQ(pad_to_width("abc", 0), "");
}

}  // namespace
