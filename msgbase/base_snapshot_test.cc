#include "msgbase/base_snapshot.h"

#include <cerrno>
#include <filesystem>

#include "host/fault.h"
#include "msgbase/add_message.h"
#include "msgbase/base_check.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/stored_message.h"

namespace {

const char* const kFiles[] = {"MSGIDX.BBS", "MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"};

class SnapshotTest : public BaseTest {
 protected:
  ~SnapshotTest() override { host::clear_faults(); }

  // The five files, for comparing whole bases.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const char* name : kFiles) out.push_back(base_file(name));
    return out;
  }

  // A base of two messages, open, and its snapshot.
  BaseSnapshot two_messages() {
    EXPECT_TRUE(open());
    add_message(*base_, 1, stored_header("first"), "one\r");
    add_message(*base_, 2, stored_header("second"), std::string(300, 's'));
    return base_snapshot(*base_);
  }

  // A message a message editor adds: local, not yet sent.
  void editor_adds(const std::string& subject, std::int16_t number, const std::string& to = "All") {
    HeaderRecord h;
    h.msg_num = number;
    h.board = 1;
    h.msg_attr = kAttrLocal | kAttrUnexported;
    h.subject = subject;
    h.to_name = to;
    h.from_name = "Point";
    ASSERT_TRUE(base_append(*base_, h, "by the editor\r"));
  }

  void go_back(const BaseSnapshot& snapshot) {
    std::optional<RollBackPlan> plan = plan_roll_back(*base_, snapshot);
    ASSERT_TRUE(plan.has_value());
    ASSERT_TRUE(carry_out_roll_back(*base_, *plan));
  }
};

TEST_F(SnapshotTest, GoingBackUndoesEveryMessageAddedSince) {
  const BaseSnapshot snapshot = two_messages();
  close_base();
  const std::vector<std::string> before = files();
  ASSERT_TRUE(open());
  add_message(*base_, 1, stored_header("third"), "three\r");
  // The fourth is cut off after its index records: no text, no header.
  host::fail_changing_call(4, ENOSPC);
  EXPECT_EQ(exit_code_of([&] { add_message(*base_, 2, stored_header("fourth"), "four\r"); }), 7);
  host::clear_faults();
  close_base();
  ASSERT_TRUE(open());
  std::optional<RollBackPlan> plan = plan_roll_back(*base_, snapshot);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->dropped, 1u);  // the fourth has no header to drop
  EXPECT_TRUE(plan->kept.empty());
  ASSERT_TRUE(carry_out_roll_back(*base_, *plan));
  EXPECT_EQ(base_count(*base_), 2);
  close_base();
  EXPECT_EQ(files(), before);
  // The next message gets the number the dropped one had.
  ASSERT_TRUE(open());
  add_message(*base_, 1, stored_header("third again"), "three\r");
  EXPECT_EQ(base_info(*base_).high_msg, 3);
}

TEST_F(SnapshotTest, MessagesAreFoundByNumberAfterGoingBackAndAddingAgain) {
  const BaseSnapshot snapshot = two_messages();
  add_message(*base_, 1, stored_header("dropped"), "dropped\r");  // number 3 at position 2
  go_back(snapshot);
  EXPECT_EQ(base_find(*base_, 3), -1);
  add_message(*base_, 1, stored_header("third"), "three\r");    // number 3 at position 2
  editor_adds("the editor's", 9);                            // number 9 at position 3
  go_back(snapshot);
  // Number 3 stood behind the cut; the editor's 9 moved down to position 2.
  EXPECT_EQ(base_find(*base_, 9), 2);
  EXPECT_EQ(base_find(*base_, 3), -1);
  add_message(*base_, 1, stored_header("again"), "again\r");     // number 10 at position 3
  HeaderRecord h;
  ASSERT_TRUE(base_read_header(*base_, 10, h));
  EXPECT_EQ(h.subject, "again");
  EXPECT_EQ(base_find(*base_, 3), -1);
  EXPECT_EQ(base_find(*base_, 1), 0);
}

TEST_F(SnapshotTest, AKeptMessageTakesItsAddresseeRecordAlong) {
  const BaseSnapshot snapshot = two_messages();
  StoredMsgHeader dropped = stored_header("dropped");
  dropped.to_name = "Dropped Guy";
  add_message(*base_, 1, dropped, "tossed\r");  // position 2, dropped
  editor_adds("reply", 9, "Editor Target");     // position 3, moves down to 2
  go_back(snapshot);
  close_base();
  const std::string to_index = base_file("MSGTOIDX.BBS");
  ASSERT_EQ(to_index.size(), 3 * kToIndexRecordSize);
  const auto want = encode_to_index("Editor Target");
  EXPECT_EQ(to_index.substr(2 * kToIndexRecordSize), std::string(want.begin(), want.end()));
}

TEST_F(SnapshotTest, AnEditorsMessagesAfterTheSnapshotAreKeptAndStayListed) {
  const BaseSnapshot snapshot = two_messages();
  add_message(*base_, 1, stored_header("ours"), "tossed\r");
  add_message(*base_, 2, stored_header("ours too"), "tossed\r");
  editor_adds("reply", 5);  // position 4
  write_base_file("ECHOMAIL.BBS", Bytes().u16(4).u16(1).u16(3).str());
  go_back(snapshot);
  EXPECT_EQ(base_count(*base_), 3);
  HeaderRecord kept;
  ASSERT_TRUE(base_read_header_at(*base_, 2, kept));
  EXPECT_EQ(kept.msg_num, 5);
  EXPECT_EQ(kept.subject, "reply");
  EXPECT_EQ(base_read_text(*base_, kept), "by the editor\r");
  EXPECT_EQ(base_find(*base_, 5), 2);
  EXPECT_EQ(base_info(*base_).high_msg, 5);
  EXPECT_EQ(base_info(*base_).total_active, 3);
  EXPECT_EQ(base_check(*base_, false), std::vector<std::string>{});
  // Its entry follows it; the entry of a dropped message goes.
  EXPECT_EQ(base_file("ECHOMAIL.BBS"), Bytes().u16(2).u16(1).str());
}

// Without ECHOMAIL.BBS there is nothing to remap; one that is there but
// cannot be read leaves no plan, rather than one that keeps the moved
// messages' old positions.
TEST_F(SnapshotTest, AnEditorsListThatCannotBeReadLeavesNoPlan) {
  const BaseSnapshot snapshot = two_messages();
  add_message(*base_, 1, stored_header("ours"), "tossed\r");
  editor_adds("reply", 5);
  std::optional<RollBackPlan> without = plan_roll_back(*base_, snapshot);
  ASSERT_TRUE(without.has_value());
  EXPECT_FALSE(without->echomail_list.has_value());
  std::filesystem::create_directory(path("BASE/ECHOMAIL.BBS"));
  EXPECT_FALSE(plan_roll_back(*base_, snapshot).has_value());
}

TEST_F(SnapshotTest, APlanCarriedOutAgainAfterACrashFinishesTheWork) {
  const BaseSnapshot snapshot = two_messages();
  add_message(*base_, 1, stored_header("ours"), "tossed\r");
  editor_adds("first reply", 4);
  add_message(*base_, 2, stored_header("ours again"), "tossed\r");
  editor_adds("second reply", 6);
  write_base_file("ECHOMAIL.BBS", Bytes().u16(3).u16(5).str());
  close_base();
  const std::vector<std::string> damaged = files();
  ASSERT_TRUE(open());
  std::optional<RollBackPlan> plan = plan_roll_back(*base_, snapshot);
  ASSERT_TRUE(plan.has_value());
  host::clear_faults();  // counts the calls of carrying it out
  ASSERT_TRUE(carry_out_roll_back(*base_, *plan));
  const std::uint64_t calls = host::changing_calls();
  close_base();
  const std::vector<std::string> done = files();
  const std::string list = base_file("ECHOMAIL.BBS");
  ASSERT_GT(calls, 5u);
  for (std::uint64_t k = 1; k <= calls; ++k) {
    for (std::size_t f = 0; f < damaged.size(); ++f) write_base_file(kFiles[f], damaged[f]);
    write_base_file("ECHOMAIL.BBS", Bytes().u16(3).u16(5).str());
    ASSERT_TRUE(open());
    host::clear_faults();
    host::fail_changing_call(k, EIO);
    EXPECT_FALSE(carry_out_roll_back(*base_, *plan)) << k;
    host::clear_faults();
    close_base();
    ASSERT_TRUE(open());
    // What the cut-short move left is a base the plan still fits.
    std::string problem;
    ASSERT_TRUE(check_plan(*base_, *plan, problem)) << k;
    EXPECT_EQ(problem, "") << k;
    ASSERT_TRUE(carry_out_roll_back(*base_, *plan)) << k;
    close_base();
    EXPECT_EQ(files(), done) << k;
    EXPECT_EQ(base_file("ECHOMAIL.BBS"), list) << k;
  }
}

TEST_F(SnapshotTest, ABaseThatIsNotTheSnapshotsIsLeftAlone) {
  BaseSnapshot snapshot = two_messages();
  snapshot.headers = 9;
  close_base();
  const std::vector<std::string> before = files();
  ASSERT_TRUE(open());
  go_back(snapshot);
  close_base();
  EXPECT_EQ(files(), before);
}

// A snapshot or a plan that no batch on this base can have left is told
// apart from the honest ones, which fit.
TEST_F(SnapshotTest, ASnapshotOrAPlanThatTheBaseCannotHaveGrownFromIsSeen) {
  const BaseSnapshot snapshot = two_messages();
  add_message(*base_, 1, stored_header("ours"), "tossed\r");
  editor_adds("reply", 4);
  std::optional<RollBackPlan> plan = plan_roll_back(*base_, snapshot);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->kept.size(), 1u);
  std::string problem;
  ASSERT_TRUE(check_snapshot(*base_, snapshot, problem));
  EXPECT_EQ(problem, "");
  ASSERT_TRUE(check_plan(*base_, *plan, problem));
  EXPECT_EQ(problem, "");

  const struct {
    BaseSnapshot snapshot;
    const char* says;
  } snapshots[] = {
      {{9, snapshot.text_bytes, snapshot.high_msg}, "has 9 headers, the base only 4"},
      {{snapshot.headers, 1 << 20, snapshot.high_msg}, "bytes of text, the base only"},
      {{snapshot.headers, snapshot.text_bytes, 65535}, "gives 65535 as the highest message number"},
      {{2, 0, snapshot.high_msg}, "keeps 2 headers and 0 bytes of text, but message 1 (header 1)"},
      {{2, 256, snapshot.high_msg}, "but message 2 (header 2) has its text up to byte"},
  };
  for (const auto& c : snapshots) {
    ASSERT_TRUE(check_snapshot(*base_, c.snapshot, problem));
    EXPECT_NE(problem.find(c.says), std::string::npos) << c.says << ": " << problem;
  }

  const auto with = [&](auto change) {
    RollBackPlan changed = *plan;
    change(changed);
    EXPECT_TRUE(check_plan(*base_, changed, problem));
    return problem;
  };
  EXPECT_NE(with([](RollBackPlan& p) { p.kept[0].fill(0xA5); }).find("is no message written on this system"),
            std::string::npos);
  EXPECT_NE(with([](RollBackPlan& p) { p.kept[0][0] ^= 0x10; }).find("is not in the base"), std::string::npos);
  EXPECT_NE(with([](RollBackPlan& p) { p.kept.push_back(p.kept[0]); }).find("is not at its place in the base"),
            std::string::npos);
  EXPECT_NE(with([](RollBackPlan& p) { p.dropped = 7; }).find("but the base holds 4"), std::string::npos);
  EXPECT_NE(with([](RollBackPlan& p) { p.echomail_list = std::vector<std::uint8_t>{3, 0}; }).find("lists position 3"),
            std::string::npos);
  EXPECT_NE(with([](RollBackPlan& p) { p.snapshot.high_msg = 65535; }).find("65535"), std::string::npos);
}

TEST(SnapshotCodecTest, PlansSurviveTheJournalAndDamageIsSeen) {
  RollBackPlan plan;
  plan.snapshot = BaseSnapshot{7, 2048, 40000};
  plan.dropped = 4;
  std::array<std::uint8_t, kHeaderRecordSize> header{};
  header[0] = 5;
  header[186] = 0xEE;
  plan.kept = {header, header};
  plan.echomail_list = std::vector<std::uint8_t>{1, 0, 7, 0};
  const std::vector<std::uint8_t> bytes = encode_roll_back_plan(plan);
  std::optional<RollBackPlan> back = decode_roll_back_plan(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->snapshot.headers, 7u);
  EXPECT_EQ(back->snapshot.text_bytes, 2048u);
  EXPECT_EQ(back->snapshot.high_msg, 40000);
  EXPECT_EQ(back->dropped, 4u);
  EXPECT_EQ(back->kept, plan.kept);
  EXPECT_EQ(back->echomail_list, plan.echomail_list);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    EXPECT_FALSE(decode_roll_back_plan(std::span(bytes.data(), cut)).has_value()) << cut;
  }
  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(decode_roll_back_plan(longer).has_value());
}

}  // namespace
