// A base at either ceiling of the Hudson format: the toss stops before the
// message that does not fit, keeps what it did not toss, and after a pack the
// next toss stores the rest, every message once, even when the toss is
// killed anywhere.  And the pack command itself: its keep rules, its report,
// a run that fails anywhere in it, a base another program holds open, and the
// autopack of a nearly full base.


#include <sys/stat.h>

#include <cerrno>

#include "app/point_test_support.h"
#include "host/clock.h"
#include "host/fault.h"
#include "msgbase/add_message.h"
#include "testing/packet_fixture.h"

namespace {

// How the base stands before the toss.
enum class Prefill {
  roomy,         // one message numbered 100, two small deleted ones
  numbers_full,  // one message numbered 32764: three more numbers to give
  blocks_full,   // two deleted messages of 32,766 blocks each: three blocks left
};

class PackRunTest : public AppTest {
 protected:
  ~PackRunTest() override { host::clear_faults(); }

  // The point of the exactly-once tests (a stray message, two packets; the
  // first packet's third echomail goes past either ceiling) with a base
  // filled as `prefill` says.
  void lay_out(const std::string& root, Prefill prefill) const {
    lay_out_point_files(root);
    write_point_packets(root, std::string(30000, 'x'));
    testing_support::write_file(root + "/Net/2.MSG", stray_message("AREA:LOCAL\rstray\r"));

    std::optional<MessageBase> base = base_open(root + "/Base/");
    ASSERT_TRUE(base.has_value());
    HeaderRecord kept;
    kept.board = 1;
    kept.msg_num = prefill == Prefill::numbers_full ? 32764 : 100;
    kept.subject = "was there";
    ASSERT_TRUE(base_append(*base, kept, "kept\r"));
    const std::size_t deleted_text = prefill == Prefill::blocks_full ? 32766 * kTextBlockChars : 10;
    for (std::uint16_t n : {101, 102}) {
      HeaderRecord gone;
      gone.board = 2;
      gone.msg_num = n;
      gone.msg_attr = kAttrDeleted;
      ASSERT_TRUE(base_append(*base, gone, std::string(deleted_text, 'd')));
    }
    ASSERT_TRUE(base_close(*base));
  }

  int run(const std::string& root, const std::string& command, std::vector<std::string> options = {}) {
    std::vector<std::string> args = {command, "-a" + root + "/MIRLET.CTL", "-f" + root + "/AREAS.BBS"};
    args.insert(args.end(), options.begin(), options.end());
    return run_mirlet(args, {"MIRLET=" + root});
  }

  // What a toss makes of the point with a roomy base.
  PointContents wanted() {
    testing_support::TempDir point;
    lay_out(point.path(), Prefill::roomy);
    EXPECT_EQ(run(point.path(), "toss"), 0);
    PointContents p = read_point(point.path());
    EXPECT_EQ(p.base.size(), 6u);  // was there, the stray, 3 + 1 echomail
    return p;
  }
};

TEST_F(PackRunTest, ATossIntoAFullBaseStopsThenGoesOnAfterAPackStoringEachMessageOnce) {
  const PointContents want = wanted();
  for (Prefill prefill : {Prefill::numbers_full, Prefill::blocks_full}) {
    SCOPED_TRACE(prefill == Prefill::numbers_full ? "numbers" : "text blocks");
    testing_support::TempDir point;
    lay_out(point.path(), prefill);
    const std::string packets[] = {"/In/00000001.PKT", "/In/00000002.PKT"};
    std::map<std::string, std::string> before;
    for (const std::string& p : packets) before[p] = testing_support::read_file(point.path() + p).value_or("");

    EXPECT_EQ(run(point.path(), "toss"), 32);
    EXPECT_NE(console_.err.find("Messagebase full: run 'mirlet pack' to free it"), std::string::npos) << console_.err;
    EXPECT_NE(console_.out.find("-> Not tossed: the message base is full"), std::string::npos) << console_.out;
    // Packets come in directory order: one tossed before the base was full
    // is gone, the one it was full in keeps its header and the messages not
    // tossed, one after it stays whole.
    int cut = 0;
    for (const std::string& p : packets) {
      const std::optional<std::string> after = testing_support::read_file(point.path() + p);
      if (!after || *after == before[p]) continue;
      ++cut;
      ASSERT_LT(after->size(), before[p].size());
      EXPECT_EQ(after->substr(0, 58), before[p].substr(0, 58));
      EXPECT_EQ(after->substr(58), before[p].substr(before[p].size() - (after->size() - 58)));
    }
    EXPECT_EQ(cut, 1);
    EXPECT_TRUE(read_point(point.path()).leftovers.empty());

    // A second toss before the pack stores nothing more and nothing twice.
    const PointContents stopped = read_point(point.path());
    EXPECT_EQ(run(point.path(), "toss"), 32);
    EXPECT_EQ(point_difference(read_point(point.path()), stopped), "");

    EXPECT_EQ(run(point.path(), "pack"), 0) << console_.err;
    EXPECT_EQ(run(point.path(), "toss"), 0) << console_.err;
    EXPECT_EQ(point_difference(read_point(point.path()), want), "");
  }
}

TEST_F(PackRunTest, AFullTossKilledAtAnyChangingCallStoresEachMessageOnceAfterThePack) {
  const PointContents want = wanted();
  std::uint64_t calls = 0;
  {
    testing_support::TempDir point;
    lay_out(point.path(), Prefill::numbers_full);
    host::clear_faults();
    EXPECT_EQ(run(point.path(), "toss"), 32);
    calls = host::changing_calls();
  }
  for (std::uint64_t k = 1; k <= calls; ++k) {
    testing_support::TempDir point;
    lay_out(point.path(), Prefill::numbers_full);
    ASSERT_FALSE(testing_support::exit_of_killed_run(k, [&] { run(point.path(), "toss"); })) << "call " << k;
    host::clear_faults();
    EXPECT_EQ(run(point.path(), "toss"), 32) << "the toss after the kill at call " << k;
    EXPECT_EQ(run(point.path(), "pack"), 0) << "killed at call " << k;
    EXPECT_EQ(run(point.path(), "toss"), 0) << "killed at call " << k;
    EXPECT_EQ(point_difference(read_point(point.path()), want), "") << "killed at call " << k;
  }
}

TEST_F(PackRunTest, AutopackPacksANearlyFullBaseBeforeTheToss) {
  const PointContents want = wanted();
  testing_support::TempDir point;
  lay_out(point.path(), Prefill::numbers_full);
  testing_support::write_file(point.path() + "/MIRLET.CTL", point_control(point.path()) + "autopack\r\n");
  EXPECT_EQ(run(point.path(), "toss"), 0) << console_.err;
  EXPECT_NE(console_.out.find("The message base is nearly full"), std::string::npos);
  EXPECT_EQ(point_difference(read_point(point.path()), want), "");
  std::optional<MessageBase> base = base_open(point.path() + "/Base/");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base_info(*base).high_msg, 6);  // numbered from 1 again
}

TEST_F(PackRunTest, AutopackWaitsForARunWithoutAnotherProgramOnTheBase) {
  const PointContents want = wanted();
  testing_support::TempDir point;
  lay_out(point.path(), Prefill::numbers_full);
  testing_support::write_file(point.path() + "/MIRLET.CTL", point_control(point.path()) + "autopack\r\n");
  {
    testing_support::FileHoldingChild editor({point.path() + "/Base/MSGHDR.BBS"});
    ASSERT_TRUE(editor.opened());
    // The toss goes on as it would without autopack: into the full base.
    EXPECT_EQ(run(point.path(), "toss"), 32) << console_.err;
    const std::string line =
        "Autopack skipped: the message base is open in another program: " + std::to_string(editor.pid()) + " (";
    EXPECT_NE(testing_support::read_file(point.path() + "/POINT.LOG").value_or("").find(line), std::string::npos);
    EXPECT_NE(console_.out.find("Not packed: the message base is open in another program"), std::string::npos);
    EXPECT_EQ(console_.out.find("Packing"), std::string::npos);
  }
  // With the editor gone, the next toss packs first and stores the rest.
  EXPECT_EQ(run(point.path(), "toss"), 0) << console_.err;
  EXPECT_NE(console_.out.find("Packing message base"), std::string::npos);
  EXPECT_EQ(point_difference(read_point(point.path()), want), "");
}

TEST_F(PackRunTest, APackWithTheBaseOpenElsewhereWarnsAndPacksInPlace) {
  testing_support::TempDir point;
  lay_out(point.path(), Prefill::roomy);
  const std::string header_path = point.path() + "/Base/MSGHDR.BBS";
  struct stat before;
  ASSERT_EQ(stat(header_path.c_str(), &before), 0);
  testing_support::FileHoldingChild editor({header_path, point.path() + "/Base/MSGINFO.BBS"});
  ASSERT_TRUE(editor.opened());
  EXPECT_EQ(run(point.path(), "pack"), 0) << console_.err;
  const std::string pid = std::to_string(editor.pid());
  EXPECT_NE(console_.out.find("Warning: the message base is open in another program: " + pid + " ("), std::string::npos)
      << console_.out;
  EXPECT_NE(console_.out.find("restart it after the pack"), std::string::npos) << console_.out;
  EXPECT_NE(testing_support::read_file(point.path() + "/POINT.LOG")
                .value_or("")
                .find("Packing while the message base is open in another program: " + pid + " ("),
            std::string::npos);
  // Packed, in the very file the editor holds.
  std::optional<MessageBase> base = base_open(point.path() + "/Base/");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base_count(*base), 1);
  EXPECT_EQ(base_info(*base).high_msg, 1);
  struct stat after;
  ASSERT_EQ(stat(header_path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ASSERT_TRUE(editor.write_at(0, 0, "\x07"));
  HeaderRecord h;
  ASSERT_TRUE(base_read_header_at(*base, 0, h));
  EXPECT_EQ(h.msg_num, 7);
}

TEST_F(PackRunTest, APackRunFailingAtAnyChangingCallLeavesTheOldBaseOrTheNewOne) {
  const auto base_files = [](const std::string& root) {
    std::map<std::string, std::string> out;
    for (const std::string& name : testing_support::list_dir(root + "/Base")) {
      if (name.front() != '.') out[name] = testing_support::read_file(root + "/Base/" + name).value_or("");
    }
    return out;
  };
  std::map<std::string, std::string> old_base;
  std::map<std::string, std::string> new_base;
  std::uint64_t calls = 0;
  {
    testing_support::TempDir point;
    lay_out(point.path(), Prefill::roomy);
    old_base = base_files(point.path());
    host::clear_faults();
    EXPECT_EQ(run(point.path(), "pack"), 0);
    calls = host::changing_calls();
    new_base = base_files(point.path());
  }
  ASSERT_NE(old_base, new_base);
  bool saw_old = false;
  bool saw_new = false;
  for (std::uint64_t k = 1; k <= calls; ++k) {
    SCOPED_TRACE("failed at call " + std::to_string(k));
    testing_support::TempDir point;
    lay_out(point.path(), Prefill::roomy);
    host::clear_faults();
    host::fail_changing_call(k, EIO);
    const int code = run(point.path(), "pack");
    host::clear_faults();
    const std::map<std::string, std::string> after_run = base_files(point.path());
    EXPECT_TRUE(after_run == old_base || after_run == new_base) << "exit " << code;
    saw_old = saw_old || after_run == old_base;
    saw_new = saw_new || (after_run == new_base && code != 0);
    // The next run leaves the base so, and nothing of the pack behind.
    EXPECT_EQ(run(point.path(), "scan"), 0) << console_.err;
    EXPECT_EQ(base_files(point.path()), after_run);
    EXPECT_TRUE(read_point(point.path()).leftovers.empty());
  }
  // Failures came before the switch, and after the new base was in place.
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

TEST_F(PackRunTest, AutopackLeavesABaseWithRoomAlone) {
  testing_support::TempDir point;
  lay_out(point.path(), Prefill::roomy);
  testing_support::write_file(point.path() + "/MIRLET.CTL", point_control(point.path()) + "autopack\r\n");
  EXPECT_EQ(run(point.path(), "toss"), 0);
  EXPECT_EQ(console_.out.find("Packing"), std::string::npos);
}

// A header of board `board` written `days_ago` days before now.
HeaderRecord dated(std::uint8_t board, int days_ago, const std::string& subject) {
  const std::int64_t when = host::now_seconds() - static_cast<std::int64_t>(days_ago) * 24 * 60 * 60;
  HeaderRecord h;
  h.board = board;
  h.post_date = host::format_local_time("%m-%d-%y", when);
  h.post_time = host::format_local_time("%H:%M", when);
  h.subject = subject;
  return h;
}

TEST_F(PackRunTest, PackFollowsTheKeepRulesAndReportsEachBoard) {
  // Each board has messages 100, 50, 10 and 1 days old.  The rules: LOCAL
  // has a line of its own; -k sets the days of every other area, the
  // `keep *` line their count.
  struct Case {
    std::string lines;
    std::vector<std::string> options;
    std::set<std::string> kept;
  };
  const Case cases[] = {
      {"", {}, {"1:100", "1:50", "1:10", "1:1", "2:100", "2:50", "2:10", "2:1"}},
      {"keep * 0 3\r\n", {}, {"1:50", "1:10", "1:1", "2:50", "2:10", "2:1"}},
      {"keep * 0 3\r\nkeep local 30 0\r\n", {"-k60"}, {"1:10", "1:1", "2:50", "2:10", "2:1"}},
      {"keep * 0 3\r\nkeep LOCAL 0 0\r\n", {"-k20", "-m1"}, {"1:100", "1:50", "1:10", "1:1", "2:1"}},
      {"keep * 5 0\r\nkeep * 0 2\r\n", {}, {"1:10", "1:1", "2:10", "2:1"}},  // the last `keep *` line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines + (c.options.empty() ? "" : c.options[0]));
    testing_support::TempDir point;
    lay_out(point.path(), Prefill::roomy);
    testing_support::write_file(point.path() + "/MIRLET.CTL", point_control(point.path()) + c.lines);
    testing_support::write_file(point.path() + "/MIRLET.HIS", "untouched");
    {
      std::optional<MessageBase> base = base_open(point.path() + "/Base/");
      ASSERT_TRUE(base.has_value());
      // Start from a base of only the dated messages.
      for (HeaderRecord h : {dated(1, 100, "1:100"), dated(2, 100, "2:100"), dated(1, 50, "1:50"),
                             dated(2, 50, "2:50"), dated(1, 10, "1:10"), dated(2, 10, "2:10"), dated(1, 1, "1:1"),
                             dated(2, 1, "2:1")}) {
        h.msg_num = static_cast<std::uint16_t>(base_info(*base).high_msg + 1);
        ASSERT_TRUE(base_append(*base, h, "text of " + h.subject + "\r"));
      }
      ASSERT_TRUE(base_close(*base));
    }
    ASSERT_EQ(run(point.path(), "pack", c.options), 0) << console_.err;
    std::set<std::string> kept;
    for (const std::string& m : read_point(point.path()).base) {
      const std::string subject = m.substr(0, m.rfind('|'));
      kept.insert(subject.substr(subject.rfind('|') + 1));
    }
    kept.erase("was there");
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(testing_support::read_file(point.path() + "/MIRLET.HIS"), "untouched");
  }
  // The report of the last case: per board, then the total.
  EXPECT_NE(console_.out.find("LOCAL: 5 message(s), 3 purged, 2 kept"), std::string::npos) << console_.out;
  EXPECT_NE(console_.out.find("NET.CHAT: 6 message(s), 4 purged, 2 kept"), std::string::npos) << console_.out;
  EXPECT_NE(console_.out.find("4 message(s) kept, numbered from 1;"), std::string::npos) << console_.out;
}

TEST_F(PackRunTest, EveryRunFinishesOrUndoesAnInterruptedPackFirst) {
  testing_support::TempDir point;
  lay_out(point.path(), Prefill::roomy);
  // New files of a pack that ended before its switch.
  testing_support::write_file(point.path() + "/Base/.mirlet.pack.msghdr.bbs", "half-written");
  EXPECT_EQ(run(point.path(), "scan"), 0) << console_.err;
  EXPECT_TRUE(read_point(point.path()).leftovers.empty());
}

}  // namespace
