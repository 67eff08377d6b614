/*
 * Exercises appending to a Hudson base, from date conversion to full bases and failing writes.
 * Starting contents are laid down with write_base_file before open(), so that the base takes its
 * counts and lengths from them. Messages then go in through add_message, and the outcome is
 * checked through the base's own readers, as raw file bytes, or both. Where an add must end the
 * run, exit_code_of yields the exit code and the test goes on to inspect what reached the files.
 */
#include "msgbase/add_message.h"

#include <sys/resource.h>

#include <csignal>
#include <string>

#include "host/file.h"
#include "msgbase/base_snapshot.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/stored_message.h"
#include "testing/test_support.h"

namespace {

// Sets just the four fields that new_base_header copies; the others keep their defaults and have
// no effect on the stored record.
StoredMsgHeader current(std::string to = "Sysop", std::string date = "05 Mar 91  14:02:33") {
  StoredMsgHeader m;
  m.from_name = "Joe Point";
  m.to_name = std::move(to);
  m.subject = "Hello there";
  m.date_time = std::move(date);
  return m;
}

class AddMessageTest : public BaseTest {};

TEST(HudsonDateTest, PacketDatesBecomeBaseDateAndTime) {
  // The short day in "5 Mar 91  14:02" shifts every field by one: day "5 ", month "ar ", year "1 "
  // and time "4:02". Joined, they make "ar -5 -1 ", which is cut to 8 characters.
  const struct {
    const char* date_time;
    const char* post_date;
    const char* post_time;
  } cases[] = {
      {"05 Mar 91  14:02:33", "03-05-91", "14:02"},
      {"05 MAR 91  14:02:33", "03-05-91", "14:02"},
      {"05 mar 91  14:02:33", "03-05-91", "14:02"},
      {"31 Dec 99  23:59:59", "12-31-99", "23:59"},
      {"01 Jan 00  00:00:00", "01-01-00", "00:00"},
      {"05 XYZ 91  14:02:33", "XYZ-05-9", "14:02"},  // an unknown month keeps its letters, cut to 8
      {"05 Mar 91", "03-05-91", "     "},            // no time: blanks
      {"5 Mar 91  14:02", "ar -5 -1", "4:02 "},      // positions only
      {"", "   -  - ", "     "},
  };
  for (const auto& c : cases) {
    const HudsonDate d = hudson_date_fields(c.date_time);
    EXPECT_EQ(d.post_date, c.post_date) << c.date_time;
    EXPECT_EQ(d.post_time, c.post_time) << c.date_time;
  }
}

TEST_F(AddMessageTest, FirstMessageOfAnEmptyBaseWritesAllFiveFilesExactly) {
  ASSERT_TRUE(open());
  add_message(*base_, 3, current(), "Hello\rBye\r");
  // Writes may still be gathered in the open files, so the base is closed before the bytes on disk
  // are compared.
  ASSERT_TRUE(base_close(*base_));

  EXPECT_EQ(base_file("MSGTOIDX.BBS"), Bytes().counted("Sysop", 35).str());
  // The first word stays 0 because an append raises only high_msg and the counts. The four zero
  // bytes are the counters of boards 1 and 2; board 3 has the next one, and 197 boards follow.
  EXPECT_EQ(base_file("MSGINFO.BBS"), Bytes().u16(0).u16(1).u16(1).zeros(4).u16(1).zeros(2 * 197).str());
  EXPECT_EQ(base_file("MSGIDX.BBS"), Bytes().u16(1).u8(3).str());
  EXPECT_EQ(base_file("MSGTXT.BBS"), Bytes().counted("Hello\rBye\r", 255).str());
  Bytes hdr;
  hdr.u16(1).zeros(6).u16(0).u16(1).zeros(12).u8(0).u8(0).u8(3);  // number 1, block 0, one block, board 3
  hdr.counted("14:02", 5).counted("03-05-91", 8).counted("Sysop", 35).counted("Joe Point", 35);
  hdr.counted("Hello there", 72);
  EXPECT_EQ(base_file("MSGHDR.BBS"), hdr.str());
}

TEST_F(AddMessageTest, MessagesGetConsecutiveNumbersAndPositions) {
  ASSERT_TRUE(open());
  add_message(*base_, 3, current(), "one\r");
  add_message(*base_, 5, current(), "two\r");
  EXPECT_EQ(base_count(*base_), 2);
  // Numbers start at 1 and positions at 0, so message 1 is found at position 0.
  EXPECT_EQ(base_find(*base_, 1), 0);
  EXPECT_EQ(base_find(*base_, 2), 1);
  HeaderRecord h;
  ASSERT_TRUE(base_read_header(*base_, 2, h));
  EXPECT_EQ(h.board, 5);
  EXPECT_EQ(h.start_block, 1);
  EXPECT_EQ(base_read_text(*base_, h), "two\r");
  EXPECT_EQ(h.msg_attr, 0);  // neither local nor waiting for export
  EXPECT_EQ(base_info(*base_).total_active, 2);
  // Board counters are indexed from board 1, so [2] belongs to board 3 and [4] to board 5.
  EXPECT_EQ(base_info(*base_).active[2], 1);
  EXPECT_EQ(base_info(*base_).active[4], 1);
  ASSERT_TRUE(base_close(*base_));
  // Two records in each file: 3 bytes an index entry, 36 an addressee (length byte and 35
  // characters), 187 a header and 256 a text block.
  EXPECT_EQ(base_file("MSGIDX.BBS").size(), 6u);
  EXPECT_EQ(base_file("MSGTOIDX.BBS").size(), 72u);
  EXPECT_EQ(base_file("MSGHDR.BBS").size(), 374u);
  EXPECT_EQ(base_file("MSGTXT.BBS").size(), 512u);

  // The next run carries on from what is on disk.
  ASSERT_TRUE(open());
  add_message(*base_, 3, current(), "three\r");
  EXPECT_EQ(base_info(*base_).high_msg, 3);
  EXPECT_EQ(base_info(*base_).active[2], 2);
  EXPECT_EQ(base_find(*base_, 3), 2);
}

TEST_F(AddMessageTest, TextsAreCutInto255CharacterBlocks) {
  const struct {
    std::size_t length;
    std::vector<int> block_lengths;
  } cases[] = {
      {600, {255, 255, 90}},
      {0, {0}},          // an empty text still takes one block
      {510, {255, 255}}, // no empty block after full ones
      {256, {255, 1}},
  };
  write_base_file("MSGTXT.BBS", std::string(2 * kTextBlockSize, 'x'));  // two blocks of other messages
  ASSERT_TRUE(open());
  // The two blocks already there push the first text to block 2. The cases then start at blocks 2,
  // 5, 6 and 8, as they take 3, 1, 2 and 2 blocks.
  std::uint16_t expected_start = 2;
  for (const auto& c : cases) {
    std::string text;
    // 255 is no multiple of 26, so neighbouring blocks begin with different letters and a swapped
    // or repeated block would show.
    for (std::size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    add_message(*base_, 1, current(), text);
    HeaderRecord h;
    ASSERT_TRUE(base_read_header(*base_, base_info(*base_).high_msg, h));
    EXPECT_EQ(h.start_block, expected_start) << c.length;
    EXPECT_EQ(h.num_blocks, static_cast<std::int16_t>(c.block_lengths.size())) << c.length;
    EXPECT_EQ(base_read_text(*base_, h), text);
    const std::string txt = base_file("MSGTXT.BBS");
    for (std::size_t b = 0; b < c.block_lengths.size(); ++b) {
      // The first byte of a block holds the number of characters used in it.
      EXPECT_EQ(static_cast<unsigned char>(txt[(expected_start + b) * kTextBlockSize]), c.block_lengths[b]);
    }
    expected_start = static_cast<std::uint16_t>(expected_start + c.block_lengths.size());
  }
}

// The longest text a base is said to take reads back whole: its block count
// fits the header's signed field.  One character more is refused.
TEST_F(AddMessageTest, TheLongestTextAMessageHoldsReadsBackWhole) {
  const std::string most(kMaxMessageBlocks * kTextBlockChars, 'm');
  ASSERT_TRUE(base_can_ever_hold(most));
  // The text fills its last block exactly, so one more character needs another block and passes
  // the limit.
  EXPECT_FALSE(base_can_ever_hold(most + "m"));
  ASSERT_TRUE(open());
  add_message(*base_, 1, current(), most);
  HeaderRecord h;
  ASSERT_TRUE(base_read_header(*base_, base_info(*base_).high_msg, h));
  EXPECT_EQ(h.num_blocks, static_cast<std::int16_t>(kMaxMessageBlocks));
  EXPECT_EQ(base_read_text(*base_, h), most);
}

TEST_F(AddMessageTest, TextBehindADamagedLastBlockStartsAtTheNextWholeBlock) {
  // 300 bytes are one whole block and 44 bytes of a second. Rounding up gives (300 + 255) / 256 =
  // 2, so the new text starts at byte 512 and the damaged bytes stay as they were.
  write_base_file("MSGTXT.BBS", std::string(300, 'x'));
  ASSERT_TRUE(open());
  add_message(*base_, 1, current(), "new\r");
  HeaderRecord h;
  ASSERT_TRUE(base_read_header(*base_, 1, h));
  EXPECT_EQ(h.start_block, 2);
  EXPECT_EQ(base_read_text(*base_, h), "new\r");
  EXPECT_EQ(base_file("MSGTXT.BBS").substr(0, 300), std::string(300, 'x'));
}

TEST_F(AddMessageTest, AddresseeNamesUpTo35Characters) {
  ASSERT_TRUE(open());
  add_message(*base_, 1, current(std::string(35, 'N')), "");
  // One character too many: the name is cut to 35 in both the header and the addressee index.
  add_message(*base_, 1, current(std::string(36, 'M')), "");
  HeaderRecord h;
  ASSERT_TRUE(base_read_header(*base_, 1, h));
  EXPECT_EQ(h.to_name, std::string(35, 'N'));
  ASSERT_TRUE(base_read_header(*base_, 2, h));
  EXPECT_EQ(h.to_name, std::string(35, 'M'));
  ASSERT_TRUE(base_close(*base_));
  const std::string toidx = base_file("MSGTOIDX.BBS");
  EXPECT_EQ(toidx.substr(0, 36), Bytes().counted(std::string(35, 'N'), 35).str());
  EXPECT_EQ(toidx.substr(36, 36), Bytes().counted(std::string(35, 'M'), 35).str());
  // Byte 42 is the length byte of the addressee: 27 bytes of numeric fields, 6 of time and 9 of
  // date come before it.
  EXPECT_EQ(static_cast<unsigned char>(base_file("MSGHDR.BBS")[42]), 35);
}

TEST_F(AddMessageTest, BoardsWithoutACounterTouchNoCounter) {
  ASSERT_TRUE(open());
  add_message(*base_, 0, current(), "a\r");
  add_message(*base_, 201, current(), "b\r");
  // Boards 0 and 201 lie just outside the counted range. Comparing the whole encoded record with
  // one that has only the two totals set would expose a stray count on any board.
  InfoRecord expected;
  expected.high_msg = 2;
  expected.total_active = 2;
  EXPECT_EQ(encode_info(base_info(*base_)), encode_info(expected));
}

TEST_F(AddMessageTest, AFullBaseTakesNoMoreMessagesAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void()> fill;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"message numbers", [this] { write_base_file("MSGINFO.BBS", Bytes().u16(1).u16(32767).zeros(402).str()); },
       "Value too large for defined data type"},
      {"text blocks",
       [] {
         // Truncating upwards makes a 16 MiB file of 65,536 blocks without writing them, so even a
         // one-block text finds no number left.
         std::optional<host::File> txt = host::open_file("BASE\\MSGTXT.BBS", host::OpenMode::create);
         ASSERT_TRUE(txt && txt->truncate(std::uint64_t{65536} * kTextBlockSize));
       },
       "File too large"},
  };
  for (const Case& c : cases) {
    // Each case starts from empty files. Otherwise the high number 32767 of the first case would
    // stay, and as numbers are checked before blocks, the second case would report the wrong
    // limit.
    for (const char* name : {"MSGIDX.BBS", "MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
      write_base_file(name, "");
    }
    c.fill();
    const std::string info_before = base_file("MSGINFO.BBS");
    const std::uint64_t txt_before = base_file("MSGTXT.BBS").size();
    ASSERT_TRUE(open());
    console_.err.clear();
    EXPECT_EQ(exit_code_of([&] { add_message(*base_, 1, current(), "text\r"); }), 7) << c.what;
    EXPECT_EQ(console_.err, std::string("\n  Messagebase access failure: ") + c.error + "\n\n");
    ASSERT_TRUE(base_close(*base_));
    EXPECT_EQ(base_file("MSGINFO.BBS"), info_before) << c.what;
    EXPECT_EQ(base_file("MSGTXT.BBS").size(), txt_before) << c.what;
    EXPECT_EQ(base_file("MSGHDR.BBS"), "") << c.what;
    EXPECT_EQ(base_file("MSGIDX.BBS"), "") << c.what;
    EXPECT_EQ(base_file("MSGTOIDX.BBS"), "") << c.what;
  }
}

// Lowers the file-size limit of the process for the length of a test, so that
// a write beyond it fails the way a full disk fails.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with EFBIG, which the
    // code under test can report.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    // Only the soft limit is lowered: an unprivileged process may raise that again, but not a
    // lowered hard limit.
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    // The limit goes back up before the signal handler does, so no write can meet the low limit
    // with the default action in force.
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(AddMessageTest, AFailedWriteEndsTheRunAndKeepsWhatWasWritten) {
  write_base_file("MSGTXT.BBS", std::string(15 * kTextBlockSize, 'x'));
  ASSERT_TRUE(open());
  {
    // The text would fill blocks 15 to 17, but the limit ends the file after block 15. The small
    // files written earlier stay far below 4,096 bytes. The scope lifts the limit before the base
    // is closed and its files are read.
    FileSizeLimit limit(16 * kTextBlockSize);  // room for one more block, the text needs three
    EXPECT_EQ(exit_code_of([&] { add_message(*base_, 2, current(), std::string(600, 't')); }), 7);
  }
  // A failed write adds a line naming its file, which the refusal of a full base does not have.
  EXPECT_EQ(console_.err, "\n  Messagebase access failure: File too large\n  BASE/MSGTXT.BBS: File too large\n\n");
  ASSERT_TRUE(base_close(*base_));
  // The index files and the info record were written before the text.
  EXPECT_EQ(base_file("MSGTOIDX.BBS"), Bytes().counted("Sysop", 35).str());
  EXPECT_EQ(base_file("MSGIDX.BBS"), Bytes().u16(1).u8(2).str());
  EXPECT_EQ(base_file("MSGINFO.BBS").substr(0, 4), Bytes().u16(0).u16(1).str());
  // The header is written last, so the message is already counted and indexed but has no header
  // record.
  EXPECT_EQ(base_file("MSGHDR.BBS"), "");
}

// A batch that grows the text past several pieces has them synced in the
// background while messages go on being added; every message reads back
// whole, and the base's own sync and close still succeed.
TEST_F(AddMessageTest, ATextGrowingPastItsPiecesIsSyncedInTheBackgroundAndStaysWhole) {
  ASSERT_TRUE(open());
  const int count = 1500;  // 1,500 texts of 8 blocks: 3 MiB
  for (int i = 0; i < count; ++i) {
    // 2,001 characters need 8 blocks. The text file passes the 1 MiB piece size twice, while 1,500
    // headers come to 280,500 bytes and never reach it.
    add_message(*base_, 1 + i % 4, current(), std::string(2000, static_cast<char>('a' + i % 26)) + "\r");
  }
  // The background sync finishes in its own time and no add waits for it, so the test polls until
  // one is done.
  EXPECT_TRUE(testing_support::wait_until(10, [&] { return base_->background_sync.syncs_done() > 0; }));
  for (int number : {1, count / 2, count}) {
    HeaderRecord h;
    ASSERT_TRUE(base_read_header(*base_, static_cast<std::uint16_t>(number), h));
    // Message numbers run one ahead of the loop counter: message 1500 was added with i = 1499 and
    // holds the letter at 1499 % 26 = 17, "r".
    EXPECT_EQ(base_read_text(*base_, h), std::string(2000, static_cast<char>('a' + (number - 1) % 26)) + "\r");
  }
  EXPECT_TRUE(base_sync(*base_));
  ASSERT_TRUE(base_close(*base_));
  // The exact size shows that syncing in pieces added no padding and lost no block.
  EXPECT_EQ(base_file("MSGTXT.BBS").size(), static_cast<std::size_t>(count) * 8 * 256);
}

}  // namespace
