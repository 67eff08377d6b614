#include "msgbase/base_check.h"

#include <functional>

#include "host/file.h"
#include "host/lock.h"
#include "msgbase/add_message.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/stored_message.h"

namespace {

StoredMsgHeader message(const std::string& to) {
  StoredMsgHeader m;
  m.from_name = "Joe";
  m.to_name = to;
  m.subject = "Hi";
  m.date_time = "05 Mar 91  14:02:33";
  return m;
}

class BaseCheckTest : public BaseTest {
 protected:
  // A base of three messages: 1 on board 1, 2 and 3 on board 2.
  void three_messages() {
    for (const char* name : {"MSGIDX.BBS", "MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
      write_base_file(name, "");
    }
    ASSERT_TRUE(open());
    add_message(*base_, 1, message("Ann"), "one\r");
    add_message(*base_, 2, message("Bob"), "two\r");
    add_message(*base_, 2, message("Cid"), "three\r");
    close_base();
  }
};

TEST_F(BaseCheckTest, ASoundBaseHasNothingToRepair) {
  three_messages();
  ASSERT_TRUE(open());
  EXPECT_EQ(base_check(*base_, false), std::vector<std::string>{});
  EXPECT_EQ(base_check(*base_, true), std::vector<std::string>{});
}

TEST_F(BaseCheckTest, SummariesThatDisagreeWithTheHeadersAreRebuiltFromThem) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::vector<std::string> found;
  };
  const std::vector<Case> cases = {
      {"a header cut short",
       [this] { write_base_file("MSGHDR.BBS", base_file("MSGHDR.BBS") + std::string(50, 'x')); },
       {"MSGHDR.BBS ends in a header record cut short"}},
      {"the last header never written",
       [this] {
         write_base_file("MSGHDR.BBS", base_file("MSGHDR.BBS").substr(0, 2 * kHeaderRecordSize));
       },
       {"MSGIDX.BBS holds 3 records for 2 headers", "MSGTOIDX.BBS holds 3 records for 2 headers",
        "MSGINFO.BBS counts 3 active messages, the headers 2"}},
      {"an index record of another message",
       [this] {
         std::string idx = base_file("MSGIDX.BBS");
         idx[3] = 9;
         write_base_file("MSGIDX.BBS", idx);
       },
       {"MSGIDX.BBS disagrees with the headers at 1 positions"}},
      {"index files cut short",
       [this] {
         write_base_file("MSGIDX.BBS", base_file("MSGIDX.BBS").substr(0, 3));
         write_base_file("MSGTOIDX.BBS", base_file("MSGTOIDX.BBS").substr(0, 36));
       },
       {"MSGIDX.BBS holds 1 records for 3 headers", "MSGIDX.BBS disagrees with the headers at 2 positions",
        "MSGTOIDX.BBS holds 1 records for 3 headers"}},
      {"index files ending in a record cut short behind the last header's",
       [this] {
         write_base_file("MSGIDX.BBS", base_file("MSGIDX.BBS") + std::string(2, 'x'));
         write_base_file("MSGTOIDX.BBS", base_file("MSGTOIDX.BBS") + std::string(10, 'x'));
       },
       {"MSGIDX.BBS holds 3 records for 3 headers", "MSGTOIDX.BBS holds 3 records for 3 headers"}},
      {"a highest number below a header's",
       [this] {
         std::string info = base_file("MSGINFO.BBS");
         info[2] = 2;
         write_base_file("MSGINFO.BBS", info);
       },
       {"MSGINFO.BBS gives 2 as the highest number, a header has 3"}},
  };
  for (const Case& c : cases) {
    three_messages();
    const std::string headers = base_file("MSGHDR.BBS").substr(0, 3 * kHeaderRecordSize);
    const std::string text = base_file("MSGTXT.BBS");
    const std::string to_index = base_file("MSGTOIDX.BBS");
    const std::string index = base_file("MSGIDX.BBS");
    c.damage();
    ASSERT_TRUE(open());
    // Each of these the cheap check at opening sees too, so that opening
    // the base repairs it.
    EXPECT_EQ(base_summaries_agree(*base_), false) << c.what;
    EXPECT_EQ(base_check(*base_, false), c.found) << c.what;
    EXPECT_EQ(base_check(*base_, true), c.found) << c.what;
    EXPECT_EQ(base_check(*base_, false), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(base_summaries_agree(*base_), true) << c.what;
    close_base();
    // The headers and texts are never touched; the summaries read as new.
    const std::size_t kept = base_file("MSGHDR.BBS").size() / kHeaderRecordSize;
    EXPECT_EQ(base_file("MSGHDR.BBS"), headers.substr(0, kept * kHeaderRecordSize)) << c.what;
    EXPECT_EQ(base_file("MSGTXT.BBS"), text) << c.what;
    EXPECT_EQ(base_file("MSGIDX.BBS"), index.substr(0, kept * kIndexRecordSize)) << c.what;
    EXPECT_EQ(base_file("MSGTOIDX.BBS"), to_index.substr(0, kept * kToIndexRecordSize)) << c.what;
    ASSERT_TRUE(open());
    EXPECT_EQ(base_find(*base_, 2), 1) << c.what;
    EXPECT_EQ(base_info(*base_).total_active, static_cast<std::int16_t>(kept)) << c.what;
    close_base();
  }
}

TEST_F(BaseCheckTest, TheCheapCheckSeesAFaultOfTheLastHeaderOrTheCountsButNotOneInTheMiddle) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    bool agree;  // what the cheap check says
  };
  const auto set_byte = [this](const char* name, std::size_t at, char value) {
    std::string bytes = base_file(name);
    bytes[at] = value;
    write_base_file(name, bytes);
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, true},
      // Position 2 (number 3, board 2) said to be on board 1: the counts of
      // the boards disagree.
      {"the last index record on another board", [&] { set_byte("MSGIDX.BBS", 8, 1); }, false},
      // Its header renumbered 2, within the highest number: only the last
      // header shows it.
      {"the last header renumbered", [&] { set_byte("MSGHDR.BBS", 2 * kHeaderRecordSize, 2); }, false},
      {"a board's count wrong", [&] { set_byte("MSGINFO.BBS", 6, 2); }, false},
      // Position 1 said to hold number 1 of board 2: the counts and the
      // highest number still agree.
      {"an index record in the middle naming another number", [&] { set_byte("MSGIDX.BBS", 3, 1); }, true},
  };
  for (const Case& c : cases) {
    three_messages();
    c.damage();
    ASSERT_TRUE(open());
    EXPECT_EQ(base_summaries_agree(*base_), c.agree) << c.what;
    close_base();
  }
}

// Opening reads every header only when the cheap check disagrees, or when
// asked to: a fault only the headers show stays through an ordinary open and
// goes with one that checks every header.  (Were every header read at every
// open, the first open would repair it.)
TEST_F(BaseCheckTest, AnOrdinaryOpenReadsTheHeadersOnlyWhenTheCheapCheckDisagrees) {
  const std::vector<std::string> middle = {"MSGIDX.BBS disagrees with the headers at 1 positions"};
  three_messages();
  std::string idx = base_file("MSGIDX.BBS");
  idx[3] = 1;  // position 1 names number 1
  write_base_file("MSGIDX.BBS", idx);
  {
    std::optional<MessageBase> base = open_checked_base("BASE\\", 0);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base_check(*base, false), middle);
    EXPECT_TRUE(base_close(*base));
  }
  EXPECT_EQ(base_file("MSGIDX.BBS"), idx);
  {
    std::optional<MessageBase> base = open_checked_base("BASE\\", 0, BaseCheck::every_header);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base_check(*base, false), std::vector<std::string>{});
    EXPECT_EQ(base_find(*base, 2), 1);
    EXPECT_TRUE(base_close(*base));
  }
  // With the counts wrong as well, the ordinary open reads every header and
  // repairs both.
  write_base_file("MSGIDX.BBS", idx);
  std::string info = base_file("MSGINFO.BBS");
  info[4] = 5;  // total active
  write_base_file("MSGINFO.BBS", info);
  {
    std::optional<MessageBase> base = open_checked_base("BASE\\", 0);
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(base_check(*base, false), std::vector<std::string>{});
    EXPECT_EQ(base_info(*base).total_active, 3);
    EXPECT_EQ(base_find(*base, 2), 1);
    EXPECT_TRUE(base_close(*base));
  }
}

TEST_F(BaseCheckTest, DeletionsAsEditorsMarkThemAreNoFault) {
  three_messages();
  ASSERT_TRUE(open());
  HeaderRecord h;
  ASSERT_TRUE(base_read_header_at(*base_, 1, h));
  h.msg_attr |= kAttrDeleted;
  ASSERT_TRUE(base_write_header(*base_, h));
  close_base();
  std::string idx = base_file("MSGIDX.BBS");
  idx[3] = '\xff';
  idx[4] = '\xff';  // number -1: deleted
  write_base_file("MSGIDX.BBS", idx);
  std::string info = base_file("MSGINFO.BBS");
  info[4] = 2;   // total active
  info[8] = 1;   // board 2
  write_base_file("MSGINFO.BBS", info);
  ASSERT_TRUE(open());
  EXPECT_EQ(base_check(*base_, false), std::vector<std::string>{});
  EXPECT_EQ(base_summaries_agree(*base_), true);
  // Counting the deleted one as active is a fault.
  info[4] = 3;
  close_base();
  write_base_file("MSGINFO.BBS", info);
  ASSERT_TRUE(open());
  EXPECT_EQ(base_check(*base_, false),
            std::vector<std::string>{"MSGINFO.BBS counts 3 active messages, the headers 2"});
}

// The check at opening is made under the base's lock; the opened base gives
// it back, so that a message editor (here another open file of MSGINFO.BBS,
// whose lock conflicts as another program's would) can save while the base
// is open and the run's next batch takes the lock anew.
TEST_F(BaseCheckTest, AnOpenedAndCheckedBaseHoldsNoLock) {
  three_messages();
  std::optional<MessageBase> base = open_checked_base("BASE\\", 0);
  ASSERT_TRUE(base.has_value());
  EXPECT_FALSE(base_locked(*base));
  std::optional<host::File> editor = host::open_file("BASE\\MSGINFO.BBS", host::OpenMode::read_write);
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(host::lock_record(*editor, kBaseLockOffset, kBaseLockLength, 0), host::LockOutcome::locked);
  ASSERT_TRUE(host::unlock_record(*editor, kBaseLockOffset, kBaseLockLength));
  base_lock(*base);
  EXPECT_EQ(host::lock_record(*editor, kBaseLockOffset, kBaseLockLength, 0), host::LockOutcome::busy);
  base_unlock(*base);
  EXPECT_FALSE(base_locked(*base));
  EXPECT_EQ(host::lock_record(*editor, kBaseLockOffset, kBaseLockLength, 0), host::LockOutcome::locked);
  EXPECT_TRUE(base_close(*base));
}

}  // namespace
