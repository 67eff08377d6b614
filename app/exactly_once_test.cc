// Every message exactly once, whatever the moment a run is stopped: a toss
// (with its stray import) fails at each of its changing calls in turn, or is
// killed there, and the next run must leave the point as one undisturbed run
// would have: every message stored once, the base consistent, nothing left
// behind.

#include <cerrno>

#include <filesystem>
#include <map>
#include <string>

#include "app/point_test_support.h"
#include "frame/step_journal.h"
#include "host/codec.h"
#include "host/fault.h"
#include "msgbase/add_message.h"
#include "testing/packet_fixture.h"

namespace {

using testing_support::FixturePacket;


class ExactlyOnceTest : public AppTest {
 protected:
  ~ExactlyOnceTest() override { host::clear_faults(); }

  // A point with two packets (echomail of both areas, netmail, echomail of an
  // area it does not carry), a stray message of a carried area and a netmail
  // of the user's in the netmail folder.
  void lay_out(const std::string& root) const {
    lay_out_point_files(root);
    write_point_packets(root, "second local");
    testing_support::write_file(root + "/Net/1.MSG", stray_message("Written by the user\r"));
    testing_support::write_file(root + "/Net/2.MSG", stray_message("AREA:LOCAL\rstray local\r"));
  }

  int toss(const std::string& root) {
    return run_mirlet({"toss", "-l", "-a" + root + "/MIRLET.CTL", "-f" + root + "/AREAS.BBS"}, {"MIRLET=" + root});
  }

  // A toss of the point at `root` that fails at its `k`-th changing call,
  // or with `kill` is killed just before it.  A failed toss must end with
  // an error; with `journal_may_stay`, it may also end well when all that
  // failed was the removal of its journal, which the log then says.
  void disturbed_toss(const std::string& root, std::uint64_t k, bool kill, bool journal_may_stay = false) {
    host::clear_faults();
    if (kill) {
      EXPECT_FALSE(testing_support::exit_of_killed_run(k, [&] { toss(root); })) << "call " << k;
    } else {
      host::fail_changing_call(k, EIO);
      const int code = toss(root);
      if (!journal_may_stay) {
        EXPECT_NE(code, 0) << "call " << k;
      } else if (code == 0) {
        EXPECT_NE(testing_support::read_file(root + "/POINT.LOG").value_or("").find("Unable to remove the toss journal"),
                  std::string::npos)
            << "call " << k << " failed, exit 0";
      }
    }
    host::clear_faults();
  }

  // What one undisturbed toss makes of the point, and how many changing
  // calls it takes.
  PointContents undisturbed(std::uint64_t* calls) {
    testing_support::TempDir point;
    lay_out(point.path());
    host::clear_faults();
    EXPECT_EQ(toss(point.path()), 0);
    *calls = host::changing_calls();
    PointContents p = read_point(point.path());
    EXPECT_TRUE(p.leftovers.empty());
    EXPECT_EQ(p.base.size(), 5u);     // 3 + 1 echomail and the stray
    EXPECT_EQ(p.netmail.size(), 4u);  // the user's, 2 netmail, 1 of an area not carried
    return p;
  }
};

TEST_F(ExactlyOnceTest, ATossFailingAtAnyChangingCallStoresEverythingOnceOnTheNextRun) {
  std::uint64_t calls = 0;
  const PointContents want = undisturbed(&calls);
  ASSERT_GT(calls, 20u);
  // What the runs said on standard error, by exit code.
  std::map<int, std::string> reports;
  // An I/O error, and a disk that is full at that call.
  for (const int error : {EIO, ENOSPC}) {
    for (std::uint64_t k = 1; k <= calls; ++k) {
      testing_support::TempDir point;
      lay_out(point.path());
      host::clear_faults();
      host::fail_changing_call(k, error);
      const int code = toss(point.path());
      host::clear_faults();
      reports[code] += console_.err;
      if (code == 0) {
        // Only a journal that could not be removed lets a run end well: it
        // loses nothing, and the next run looks at the journal and removes it.
        EXPECT_NE(testing_support::read_file(point.path() + "/POINT.LOG")
                      .value_or("")
                      .find("Unable to remove the toss journal"),
                  std::string::npos)
            << "call " << k << " failed, exit 0";
        PointContents got = read_point(point.path());
        std::erase(got.leftovers, "Base/TOSS.JNL");
        EXPECT_EQ(point_difference(got, want), "") << "call " << k << " failed, exit 0";
      }
      EXPECT_EQ(toss(point.path()), 0) << "the run after call " << k << " failed (exit " << code << ")";
      EXPECT_EQ(point_difference(read_point(point.path()), want), "") << "call " << k << " failed, exit " << code;
    }
  }
  // No failure goes unreported: the files a toss writes besides the mail
  // each have their exit code and their line on standard error.
  const struct {
    int code;
    const char* says;
  } expected[] = {
      {7, "Messagebase access failure: Input/output error"},
      {9, "Unable to write netmail"},
      {25, "Unable to write logfile"},
      {26, "Unable to write tosslog file\n  "},
      {27, "Unable to write history file\n  "},
      {28, "Unable to remove tossed file"},
  };
  for (const auto& e : expected) {
    EXPECT_NE(reports[e.code].find(e.says), std::string::npos) << e.code << ": " << reports[e.code];
  }
}

TEST_F(ExactlyOnceTest, ATossKilledAtAnyChangingCallStoresEverythingOnceOnTheNextRun) {
  std::uint64_t calls = 0;
  const PointContents want = undisturbed(&calls);
  for (std::uint64_t k = 1; k <= calls; ++k) {
    testing_support::TempDir point;
    lay_out(point.path());
    ASSERT_FALSE(testing_support::exit_of_killed_run(k, [&] { toss(point.path()); })) << "call " << k;
    host::clear_faults();
    EXPECT_EQ(toss(point.path()), 0) << "the run after the kill at call " << k;
    EXPECT_EQ(point_difference(read_point(point.path()), want), "") << "killed at call " << k;
  }
}

// A boss's resend: the first packet comes again under another name, with a
// message of the second packet.  Whatever call of the toss fails or is
// killed, the next run stores every message once and none is lost to the
// duplicate check: no key stays in the duplicate file for a message that
// was not stored.
TEST_F(ExactlyOnceTest, ATossWithDuplicatesFailedOrKilledAtAnyChangingCallLosesNoMessageToTheCheck) {
  const auto lay_out_resend = [](const std::string& root) {
    lay_out_point_files(root);
    write_point_packets(root, "second local");
    const std::string first = testing_support::read_file(root + "/In/00000001.PKT").value_or("");
    testing_support::write_file(root + "/In/00000003.PKT", first);
    FixturePacket more;
    more.messages = {fixture_message("AREA:NET.CHAT\rmore chat\r", "four"),
                     fixture_message("AREA:LOCAL\rnew local\r", "five")};
    testing_support::write_file(root + "/In/00000004.PKT", testing_support::packet_bytes(more));
  };
  testing_support::TempDir clean;
  lay_out_resend(clean.path());
  host::clear_faults();
  ASSERT_EQ(toss(clean.path()), 0);
  const std::uint64_t calls = host::changing_calls();
  const PointContents want = read_point(clean.path());
  ASSERT_EQ(want.base.size(), 5u);     // 3 + 1 of the first two packets, 1 new of the last
  ASSERT_EQ(want.netmail.size(), 3u);  // 2 netmail, 1 of an area not carried
  const std::optional<std::string> keys = testing_support::read_file(clean.path() + "/Base/DUPES.DAT");
  ASSERT_EQ(keys.value_or("").size(), 8 * 8u);  // one for each message stored
  for (const bool kill : {false, true}) {
    for (std::uint64_t k = 1; k <= calls; ++k) {
      testing_support::TempDir point;
      lay_out_resend(point.path());
      disturbed_toss(point.path(), k, kill, true);
      EXPECT_EQ(toss(point.path()), 0) << "the run after call " << k << (kill ? " was killed" : " failed");
      EXPECT_EQ(point_difference(read_point(point.path()), want), "") << "call " << k << (kill ? " killed" : " failed");
      EXPECT_EQ(testing_support::read_file(point.path() + "/Base/DUPES.DAT"), keys)
          << "call " << k << (kill ? " killed" : " failed");
    }
  }
}

// With `autoadd`, echomail of an area not carried adds the area: whatever
// call of the toss is killed, the next run completes the point as one
// undisturbed run would, the area added once; a failed call may also leave
// the area out (the areas file could not be rewritten), its message then
// in the netmail folder as without `autoadd`, but never lost or twice.
TEST_F(ExactlyOnceTest, ATossAddingAnAreaFailedOrKilledAtAnyChangingCallAddsItOnce) {
  const auto lay_out_adding = [](const std::string& root, bool autoadd) {
    lay_out_point_files(root);
    if (autoadd) testing_support::write_file(root + "/MIRLET.CTL", point_control(root) + "autoadd\r\n");
    write_point_packets(root, "second local");
  };
  const std::string added_areas = std::string(kPointAreas) + "3 FAR.AWAY\r\n";
  const auto want_of = [&](bool autoadd) {
    testing_support::TempDir clean;
    lay_out_adding(clean.path(), autoadd);
    host::clear_faults();
    EXPECT_EQ(toss(clean.path()), 0);
    return read_point(clean.path());
  };
  const PointContents plain = want_of(false);
  testing_support::TempDir clean;
  lay_out_adding(clean.path(), true);
  host::clear_faults();
  ASSERT_EQ(toss(clean.path()), 0);
  const std::uint64_t calls = host::changing_calls();
  const PointContents want = read_point(clean.path());
  ASSERT_EQ(testing_support::read_file(clean.path() + "/AREAS.BBS"), added_areas);
  // The area's message is in its new board, not in the netmail folder.
  ASSERT_EQ(want.base.size(), plain.base.size() + 1);
  ASSERT_EQ(want.netmail.size() + 1, plain.netmail.size());
  for (const bool kill : {false, true}) {
    for (std::uint64_t k = 1; k <= calls; ++k) {
      testing_support::TempDir point;
      lay_out_adding(point.path(), true);
      disturbed_toss(point.path(), k, kill, true);
      EXPECT_EQ(toss(point.path()), 0) << "the run after call " << k << (kill ? " was killed" : " failed");
      const PointContents got = read_point(point.path());
      const std::optional<std::string> areas = testing_support::read_file(point.path() + "/AREAS.BBS");
      if (!kill && areas == kPointAreas) {
        EXPECT_EQ(point_difference(got, plain), "") << "call " << k << " failed, the area left out";
      } else {
        EXPECT_EQ(areas, added_areas) << "call " << k << (kill ? " killed" : " failed");
        EXPECT_EQ(point_difference(got, want), "") << "call " << k << (kill ? " killed" : " failed");
      }
    }
  }
}

// A packet large enough that the base's text and headers are synced in the
// background while it is tossed, with more netmail than is synced one by
// one: a failure or a kill at calls spread over its toss still leaves what
// one undisturbed run makes.
TEST_F(ExactlyOnceTest, ALargeTossFailedOrKilledWhileSyncingInTheBackgroundStoresEverythingOnce) {
  const auto lay_out_large = [](const std::string& root) {
    lay_out_point_files(root);
    FixturePacket packet;
    for (int i = 0; i < 1200; ++i) {
      const std::string area = i % 2 == 0 ? "AREA:LOCAL\r" : "AREA:NET.CHAT\r";
      packet.messages.push_back(
          fixture_message(area + std::string(2000, 'a' + i % 26) + "\r", "echo " + std::to_string(i)));
      if (i % 30 == 0) packet.messages.push_back(fixture_message("Netmail\r", "mail " + std::to_string(i)));
    }
    testing_support::write_file(root + "/In/00000001.PKT", testing_support::packet_bytes(packet));
  };
  testing_support::TempDir clean;
  lay_out_large(clean.path());
  host::clear_faults();
  ASSERT_EQ(toss(clean.path()), 0);
  const std::uint64_t calls = host::changing_calls();
  const PointContents want = read_point(clean.path());
  ASSERT_EQ(want.base.size(), 1200u);
  ASSERT_EQ(want.netmail.size(), 40u);
  for (int part = 1; part <= 6; ++part) {
    const std::uint64_t k = calls * static_cast<std::uint64_t>(part) / 7;
    for (const bool kill : {false, true}) {
      testing_support::TempDir point;
      lay_out_large(point.path());
      disturbed_toss(point.path(), k, kill);
      EXPECT_EQ(toss(point.path()), 0) << "the run after call " << k << (kill ? " was killed" : " failed");
      EXPECT_EQ(point_difference(read_point(point.path()), want), "") << "call " << k << (kill ? " killed" : " failed");
    }
  }
}

// A packet that ended inside a message: its messages before the cut are
// stored once and the packet is set aside as damaged, whatever call of the
// toss fails or is killed; the run that completes it never stores a message
// twice nor tosses the packet again.
TEST_F(ExactlyOnceTest, ATossOfACutPacketFailedOrKilledAtAnyChangingCallStoresItsWholeMessagesOnce) {
  const auto lay_out_cut = [this](const std::string& root) {
    lay_out(root);
    const std::string packet = testing_support::read_file(root + "/In/00000001.PKT").value_or("");
    // Cut inside the fourth message's text: netmail and echomail before it.
    testing_support::write_file(root + "/In/00000001.PKT", packet.substr(0, packet.find("second lo")));
  };
  testing_support::TempDir clean;
  lay_out_cut(clean.path());
  host::clear_faults();
  ASSERT_EQ(toss(clean.path()), 4);
  EXPECT_NE(console_.err.find("00000001.PKT ended inside message 4: 3 message(s) before it stored"), std::string::npos)
      << console_.err;
  const std::uint64_t calls = host::changing_calls();
  const PointContents want = read_point(clean.path());
  ASSERT_EQ(want.inbound, std::vector<std::string>{"00000001.BAD"});
  ASSERT_EQ(want.base.size(), 4u);     // 2 of the cut packet, 1 of the other, the stray
  ASSERT_EQ(want.netmail.size(), 3u);  // the user's, 1 of each packet
  EXPECT_TRUE(want.leftovers.empty());
  for (std::uint64_t k = 1; k <= calls; ++k) {
    for (const bool kill : {false, true}) {
      testing_support::TempDir point;
      lay_out_cut(point.path());
      disturbed_toss(point.path(), k, kill);
      const int code = toss(point.path());
      // The packet is set aside by the run that commits it (exit 4), or was
      // committed before the stop and is set aside as that batch is finished.
      EXPECT_TRUE(code == 0 || code == 4) << "the run after call " << k << ": exit " << code;
      EXPECT_EQ(point_difference(read_point(point.path()), want), "") << "call " << k << (kill ? " killed" : " failed");
    }
  }
}

class ExactlyOnceScanTest : public ExactlyOnceTest {
 protected:
  // The point of ExactlyOnceTest, its inbound empty, with real zip as its
  // archiver, three local messages waiting in ECHOMAIL.BBS, and one sent
  // long ago, which must never go out again.
  void lay_out_scan(const std::string& root) const {
    lay_out(root);
    std::filesystem::remove(root + "/In/00000001.PKT");
    std::filesystem::remove(root + "/In/00000002.PKT");
    std::string control = point_control(root);
    control.replace(control.find("compress "), std::string::npos, "compress zip -j -q %a %f\r\n");
    testing_support::write_file(root + "/MIRLET.CTL", control);
    std::optional<MessageBase> base = base_open(root + "/Base/");
    ASSERT_TRUE(base.has_value());
    std::string list;
    for (int i = 1; i <= 4; ++i) {
      StoredMsgHeader m;
      m.from_name = "Point";
      m.to_name = "All";
      m.subject = "Local " + std::to_string(i);
      m.date_time = "22 Dec 26  09:40:00";
      const int position = base_count(*base);
      add_message(*base, 1 + i % 2, m, "Text " + std::to_string(i) + "\r");
      HeaderRecord h;
      ASSERT_TRUE(base_read_header_at(*base, position, h));
      h.msg_attr = i == 4 ? kAttrLocal : kAttrLocal | kAttrUnexported;
      ASSERT_TRUE(base_write_header(*base, h));
      list.push_back(static_cast<char>(position));
      list.push_back('\0');
    }
    testing_support::write_file(root + "/Base/ECHOMAIL.BBS", list);
  }

  int scan(const std::string& root) {
    return run_mirlet({"scan", "-a" + root + "/MIRLET.CTL", "-f" + root + "/AREAS.BBS"}, {"MIRLET=" + root});
  }

  // What went out: the subjects in the bundles the mailer will send (those
  // an attach message names), the subjects marked as sent in the base, and
  // what lies about.
  struct Sent {
    std::multiset<std::string> in_bundles;
    std::multiset<std::string> marked;
    std::vector<std::string> lying_about;
  };
  static Sent sent(const std::string& root) {
    Sent s;
    // The bundles the mailer will send: those an attach message names, or a
    // pending line of the boss's flow file; and the netmail marked Sent.
    std::vector<std::string> bundles;
    for (const std::string& name : testing_support::list_dir(root + "/Net")) {
      const std::string msg = testing_support::read_file(root + "/Net/" + name).value_or("");
      if (msg.size() < kStoredMsgHeaderSize) continue;
      const StoredMsgHeader h =
          decode_stored_header(std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), kStoredMsgHeaderSize));
      if (h.subject.starts_with("Netmail ") && (h.attribute & kMsgSent) != 0) s.marked.insert(h.subject);
      if (h.from_name != "ARCmail") continue;
      std::string bundle = h.subject.substr(h.subject.rfind('\\') + 1);
      for (const std::string& have : testing_support::list_dir(root + "/Out")) {
        if (host::upper_case(have) == bundle) bundle = root + "/Out/" + have;
      }
      bundles.push_back(bundle);
    }
    const std::string flow = testing_support::read_file(root + "/Out/00fa000a.flo").value_or("");
    for (std::size_t start = 0, nl; (nl = flow.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (flow[start] == '#') bundles.push_back(flow.substr(start + 1, nl - start - 1));
    }
    // The netmail in the boss's netmail packet.
    for (const std::string& subject :
         testing_support::packet_subjects(testing_support::read_file(root + "/Out/00fa000a.out").value_or(""))) {
      s.in_bundles.insert(subject);
    }
    const std::string unzip = testing_support::find_on_path("unzip").value_or("unzip");
    const std::string cwd = std::filesystem::current_path().string();
    for (const std::string& bundle : bundles) {
      for (std::string member : [&] {
             std::vector<std::string> members;
             std::string listing = testing_support::run_program(unzip, {"-Z1", bundle}, cwd, {}).out;
             for (std::size_t start = 0, nl; (nl = listing.find('\n', start)) != std::string::npos; start = nl + 1) {
               members.push_back(listing.substr(start, nl - start));
             }
             return members;
           }()) {
        for (const std::string& subject :
             testing_support::packet_subjects(testing_support::run_program(unzip, {"-p", bundle, member}, cwd, {}).out)) {
          s.in_bundles.insert(subject);
        }
      }
    }
    // Netmail gone from the folder: 12.MSG of the BSO test asks to be killed once sent.
    if (testing_support::file_exists(root + "/Out/00fa000a.out") && !testing_support::file_exists(root + "/Net/12.MSG")) {
      s.marked.insert("Netmail 2");
    }
    std::optional<MessageBase> base = base_open(root + "/Base/");
    for (int p = 0; base && p < base_count(*base); ++p) {
      HeaderRecord h;
      if (base_read_header_at(*base, p, h) && (h.msg_attr & kAttrUnexported) == 0 && h.subject != "Local 4") {
        s.marked.insert(h.subject);
      }
    }
    for (const std::string& name : testing_support::list_dir(root + "/Out")) {
      const std::string upper = host::upper_case(name);
      if (name.front() == '.' || upper.ends_with(".PKT") || upper.ends_with(".BSY")) s.lying_about.push_back("Out/" + name);
    }
    for (const std::string& name : testing_support::list_dir(root + "/Base")) {
      const std::string upper = host::upper_case(name);
      if (upper.ends_with(".JNL") || upper == "ECHOMAIL.BBS" || name.front() == '.') s.lying_about.push_back(name);
    }
    return s;
  }

  // Fails, then kills, the scan of the point `lay_out` makes at each of its
  // changing calls in turn (more than `at_least` of them); the next scan must
  // send and mark `want`, each once, and leave nothing lying about.
  void sweep(const std::function<void(const std::string&)>& lay_out, const std::multiset<std::string>& want,
             std::uint64_t at_least) {
    if (!testing_support::find_on_path("zip") || !testing_support::find_on_path("unzip")) {
      if (testing_support::under_ci()) FAIL() << "zip and unzip are needed";
      GTEST_SKIP() << "zip and unzip are not installed";
    }
    std::uint64_t calls = 0;
    {
      testing_support::TempDir point;
      lay_out(point.path());
      host::clear_faults();
      ASSERT_EQ(scan(point.path()), 0) << console_.err;
      calls = host::changing_calls();
      const Sent s = sent(point.path());
      ASSERT_EQ(s.in_bundles, want);
      ASSERT_EQ(s.marked, want);
      ASSERT_EQ(s.lying_about, std::vector<std::string>{});
    }
    ASSERT_GT(calls, at_least);
    for (bool kill : {false, true}) {
      for (std::uint64_t k = 1; k <= calls; ++k) {
        testing_support::TempDir point;
        lay_out(point.path());
        int code = -1;
        if (kill) {
          ASSERT_FALSE(testing_support::exit_of_killed_run(k, [&] { scan(point.path()); })) << "call " << k;
        } else {
          host::clear_faults();
          host::fail_changing_call(k, EIO);
          code = scan(point.path());
          host::clear_faults();
        }
        // Nothing sent twice, and nothing marked that is not on its way.
        const Sent before = sent(point.path());
        for (const std::string& subject : before.in_bundles) EXPECT_EQ(before.in_bundles.count(subject), 1u) << k;
        for (const std::string& subject : before.marked) EXPECT_EQ(before.in_bundles.count(subject), 1u) << k;
        const std::string what = std::string(kill ? "killed" : "failed") + " at call " + std::to_string(k);
        EXPECT_EQ(scan(point.path()), 0) << what << ", exit " << code << ": " << console_.err;
        const Sent after = sent(point.path());
        EXPECT_EQ(after.in_bundles, want) << what;
        EXPECT_EQ(after.marked, want) << what;
        EXPECT_EQ(after.lying_about, std::vector<std::string>{}) << what;
      }
    }
  }

  // The point of lay_out_scan through a BSO mailer, with two netmail of the
  // user's (the second killed once sent).
  void lay_out_bso(const std::string& root) {
    lay_out_scan(root);
    testing_support::write_file(root + "/MIRLET.CTL",
                                testing_support::read_file(root + "/MIRLET.CTL").value_or("") + "mailer bso\r\n");
    StoredMsgHeader h;
    h.from_name = "Point";
    h.to_name = "Areafix";
    h.date_time = "22 Dec 26  10:00:00";
    h.dest_net = 250;
    h.dest_node = 10;
    h.orig_net = 250;
    h.orig_node = 10;
    for (int i = 1; i <= 2; ++i) {
      h.subject = "Netmail " + std::to_string(i);
      h.attribute = kMsgLocal | (i == 2 ? kMsgKillSent : 0);
      const auto bytes = encode_stored_header(h);
      testing_support::write_file(root + "/Net/1" + std::to_string(i) + ".MSG",
                                  std::string(bytes.begin(), bytes.end()) + "\x01" "FMPT 5\r+AREA\r");
    }
  }
};

TEST_F(ExactlyOnceScanTest, AScanFailingOrKilledAtAnyChangingCallSendsEverythingOnceOnTheNextRun) {
  sweep([this](const std::string& root) { lay_out_scan(root); }, {"Local 1", "Local 2", "Local 3"}, 10);
}

// The same through a BSO mailer: the bundle goes into the boss's flow file,
// and two netmail of the user's (one killed once sent) into its netmail
// packet.
TEST_F(ExactlyOnceScanTest, ABsoScanFailingOrKilledAtAnyChangingCallSendsEverythingOnceOnTheNextRun) {
  sweep([this](const std::string& root) { lay_out_bso(root); },
        {"Local 1", "Local 2", "Local 3", "Netmail 1", "Netmail 2"}, 0);
}

// Every file of the point but its log and its lock file (which every run
// makes), with its bytes: a run refused for a damaged journal leaves them as
// they were.
std::map<std::string, std::string> point_files(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string extension = host::upper_case(e.path().extension().string());
    if (e.is_directory() || extension == ".LOG" || extension == ".LCK") continue;
    files[std::filesystem::relative(e.path(), root).string()] =
        testing_support::read_file(e.path().string()).value_or("<unreadable>");
  }
  return files;
}

// A journal of a scan or a netmail export that is not what an interrupted
// one leaves (a record naming files outside its folder or positions the base
// never had, one the disk cut or changed) stops the run with exit code 36,
// and nothing of the point changes; `mirlet check` says so too.
class DamagedScanJournalTest : public ExactlyOnceScanTest {
 protected:
  struct Item {
    std::uint32_t position;
    std::uint16_t msg_num;
  };
  // The positions and numbers of Local 1 to 3 in the base of `root`.
  static std::vector<Item> waiting(const std::string& root) {
    std::vector<Item> items;
    std::optional<MessageBase> base = base_open(root + "/Base/");
    for (int p = 0; base && p < base_count(*base); ++p) {
      HeaderRecord h;
      if (base_read_header_at(*base, p, h) && h.subject != "Local 4" && h.subject.starts_with("Local ")) {
        items.push_back(Item{static_cast<std::uint32_t>(p), h.msg_num});
      }
    }
    return items;
  }
  static std::vector<std::uint8_t> scan_payload(const std::string& name, const std::vector<Item>& items) {
    host::ByteAppender out;
    out.put_string(name);
    out.put_u32(static_cast<std::uint32_t>(items.size()));
    for (const Item& item : items) {
      out.put_u32(item.position);
      out.put_u16(item.msg_num);
      out.put_u8(kAttrLocal | kAttrUnexported);
    }
    return out.bytes();
  }
  struct Message {
    std::string name;
    std::uint8_t kill;
    std::optional<std::string> attached;
  };
  static std::vector<std::uint8_t> export_payload(const std::string& staged, const std::string& target,
                                                  const std::vector<Message>& messages) {
    host::ByteAppender out;
    out.put_string(staged);
    out.put_string(target);
    out.put_u64(0);
    out.put_u32(static_cast<std::uint32_t>(messages.size()));
    for (const Message& m : messages) {
      out.put_string(m.name);
      out.put_u8(m.kill);
      out.put_u8(m.attached ? 1 : 0);
      if (m.attached) out.put_string(*m.attached);
    }
    return out.bytes();
  }
  // Runs a scan on `root` with the journal `name` of the base directory
  // holding `bytes`: it must end with 36 and change nothing, and the check
  // must name the journal.
  void expect_refused(const std::string& root, const std::string& name, const std::string& bytes,
                      const std::string& what) {
    testing_support::write_file(root + "/Base/" + name, bytes);
    testing_support::write_file(root + "/victim.txt", "victim");
    const auto before = point_files(root);
    console_.err.clear();
    EXPECT_EQ(scan(root), 36) << what << ": " << console_.err;
    EXPECT_NE(console_.err.find("The journal "), std::string::npos) << what;
    EXPECT_NE(console_.err.find(name + " is damaged: "), std::string::npos) << what << ": " << console_.err;
    EXPECT_EQ(point_files(root), before) << what;
    console_.out.clear();
    EXPECT_EQ(run_mirlet({"check", "-a" + root + "/MIRLET.CTL", "-f" + root + "/AREAS.BBS"}, {"MIRLET=" + root}), 34)
        << what;
    EXPECT_NE(console_.out.find(name + ": the journal is damaged: "), std::string::npos) << what << ": " << console_.out;
    EXPECT_EQ(point_files(root), before) << what;
  }
  // The bytes of a step journal holding `payload` as a record of `kind`.
  static std::string journal_of(std::uint8_t kind, const std::vector<std::uint8_t>& payload) {
    testing_support::TempDir dir;
    EXPECT_TRUE(step_journal_write(dir.path() + "/J.JNL", kind, payload));
    return testing_support::read_file(dir.path() + "/J.JNL").value_or("");
  }
  // `journal` as the disk may damage it.
  static std::vector<std::pair<std::string, std::string>> damaged(const std::string& journal) {
    std::string flipped = journal;
    flipped[journal.size() / 2] = static_cast<char>(flipped[journal.size() / 2] ^ 0x04);
    return {{"cut to half", journal.substr(0, journal.size() / 2)},
            {"cut by a byte", journal.substr(0, journal.size() - 1)},
            {"a bit changed", flipped},
            {"emptied", ""},
            {"a byte more", journal + "x"}};
  }
};

// The run was stopped once the bundle held the packet and the packet was
// deleted, before its messages were marked: an honest journal has them
// marked and none sent again; the journal damaged, the run is refused, not
// read as if the bundle had never been made (which sent them twice).
TEST_F(DamagedScanJournalTest, AScanJournalIsFinishedWhenHonestAndRefusedWhenDamagedOrHostile) {
  {
    testing_support::TempDir point;
    lay_out_scan(point.path());
    const std::string journal = journal_of(2, scan_payload("0000ABCD.PKT", waiting(point.path())));
    testing_support::write_file(point.path() + "/Base/SCAN.JNL", journal);
    ASSERT_EQ(scan(point.path()), 0) << console_.err;
    const Sent s = sent(point.path());
    EXPECT_EQ(s.marked, (std::multiset<std::string>{"Local 1", "Local 2", "Local 3"}));
    EXPECT_EQ(s.in_bundles, std::multiset<std::string>{});
    EXPECT_EQ(s.lying_about, std::vector<std::string>{});
  }
  testing_support::TempDir point;
  lay_out_scan(point.path());
  const std::vector<Item> items = waiting(point.path());
  const std::string honest = journal_of(2, scan_payload("0000ABCD.PKT", items));
  for (const auto& [what, bytes] : damaged(honest)) expect_refused(point.path(), "SCAN.JNL", bytes, what);
  std::vector<std::uint8_t> cut = scan_payload("0000ABCD.PKT", items);
  cut.resize(cut.size() - 2);
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"a record cut inside a message", journal_of(2, cut)},
      {"a record of only a name", journal_of(2, std::vector<std::uint8_t>{3, 0, 'A', 'B'})},
      {"a record of an unknown kind", journal_of(9, scan_payload("0000ABCD.PKT", items))},
      {"a packet above the outbound", journal_of(2, scan_payload("..\\0000ABCD.PKT", items))},
      {"a packet on a drive", journal_of(2, scan_payload("C:\\0000ABCD.PKT", items))},
      {"a packet by an absolute path", journal_of(1, scan_payload("/etc/shadow", items))},
      {"a packet of another form", journal_of(2, scan_payload("MIRLET.CTL", items))},
      {"a position beyond the base", journal_of(2, scan_payload("0000ABCD.PKT", {{999, items[0].msg_num}}))},
      {"a message numbered 0", journal_of(2, scan_payload("0000ABCD.PKT", {{items[0].position, 0}}))},
      {"no message", journal_of(2, scan_payload("0000ABCD.PKT", {}))},
      {"a packet not written that is not there", journal_of(1, scan_payload("0000ABCD.PKT", items))},
  };
  for (const auto& [what, bytes] : hostile) expect_refused(point.path(), "SCAN.JNL", bytes, what);
}

TEST_F(DamagedScanJournalTest, ANetmailJournalIsFinishedWhenHonestAndRefusedWhenDamagedOrHostile) {
  const std::vector<Message> both = {{"11.MSG", 0, std::nullopt}, {"12.MSG", 1, std::nullopt}};
  const std::string honest = journal_of(1, export_payload(".MIRLET.NETMAIL.NEW", "00fa000a.out", both));
  {
    // The packet was put in place, and the run stopped before the messages
    // were marked.
    testing_support::TempDir point;
    lay_out_bso(point.path());
    testing_support::write_file(point.path() + "/Base/NETMAIL.JNL", honest);
    ASSERT_EQ(scan(point.path()), 0) << console_.err;
    EXPECT_FALSE(testing_support::file_exists(point.path() + "/Net/12.MSG"));
    const std::string msg = testing_support::read_file(point.path() + "/Net/11.MSG").value_or("");
    ASSERT_GE(msg.size(), kStoredMsgHeaderSize);
    const StoredMsgHeader h =
        decode_stored_header(std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), kStoredMsgHeaderSize));
    EXPECT_NE(h.attribute & kMsgSent, 0);
  }
  testing_support::TempDir point;
  lay_out_bso(point.path());
  for (const auto& [what, bytes] : damaged(honest)) expect_refused(point.path(), "NETMAIL.JNL", bytes, what);
  std::vector<std::uint8_t> cut = export_payload(".MIRLET.NETMAIL.NEW", "00fa000a.out", both);
  cut.resize(cut.size() - 3);
  const std::string staged = ".MIRLET.NETMAIL.NEW";
  const std::vector<std::pair<std::string, std::string>> hostile = {
      {"a record cut inside a message", journal_of(1, cut)},
      {"a target above the outbound", journal_of(1, export_payload(staged, "..\\MIRLET.CTL", both))},
      {"a target by an absolute path", journal_of(1, export_payload(staged, "/etc/shadow", both))},
      {"a staged packet on a drive", journal_of(1, export_payload("C:\\..\\victim.txt", "00fa000a.out", both))},
      {"a message above the netmail folder",
       journal_of(1, export_payload(staged, "00fa000a.out", {{"..\\MIRLET.CTL", 1, std::nullopt}}))},
      {"a message by an absolute path",
       journal_of(1, export_payload(staged, "00fa000a.out", {{"/etc/shadow", 1, std::nullopt}}))},
      {"a message of another form",
       journal_of(1, export_payload(staged, "00fa000a.out", {{"MIRLET.CTL", 0, std::nullopt}}))},
      {"a file the message does not attach",
       journal_of(1, export_payload(staged, "00fa000a.out", {{"11.MSG", 0, "/etc/shadow"}}))},
      {"a flag of another value",
       journal_of(1, export_payload(staged, "00fa000a.out", {{"11.MSG", 2, std::nullopt}}))},
      {"no message", journal_of(1, export_payload(staged, "00fa000a.out", {}))},
  };
  for (const auto& [what, bytes] : hostile) expect_refused(point.path(), "NETMAIL.JNL", bytes, what);
}

// A scan (with a netmail export) killed at each of its changing calls in
// turn, and then whatever journal it left damaged by the disk (cut to half):
// the next run refuses it with exit code 36 and changes nothing; read as a
// crash's torn tail it could send the journalled messages a second time.
TEST_F(DamagedScanJournalTest, AJournalAKilledScanLeftIsRefusedWhenTheDiskDamagedIt) {
  if (!testing_support::find_on_path("zip") || !testing_support::find_on_path("unzip")) {
    if (testing_support::under_ci()) FAIL() << "zip and unzip are needed";
    GTEST_SKIP() << "zip and unzip are not installed";
  }
  std::uint64_t calls = 0;
  {
    testing_support::TempDir point;
    lay_out_bso(point.path());
    host::clear_faults();
    ASSERT_EQ(scan(point.path()), 0) << console_.err;
    calls = host::changing_calls();
  }
  int refused = 0;
  for (std::uint64_t k = 1; k <= calls; ++k) {
    testing_support::TempDir point;
    lay_out_bso(point.path());
    ASSERT_FALSE(testing_support::exit_of_killed_run(k, [&] { scan(point.path()); })) << "call " << k;
    for (const char* name : {"SCAN.JNL", "NETMAIL.JNL"}) {
      const std::string journal = point.path() + "/Base/" + name;
      if (!testing_support::file_exists(journal)) continue;
      const std::string bytes = testing_support::read_file(journal).value_or("");
      testing_support::write_file(journal, bytes.substr(0, bytes.size() / 2));
      const auto before = point_files(point.path());
      EXPECT_EQ(scan(point.path()), 36) << name << ", killed at call " << k << ": " << console_.err;
      EXPECT_EQ(point_files(point.path()), before) << name << ", killed at call " << k;
      ++refused;
      break;
    }
  }
  // The kills left a journal between the commits and their ends.
  EXPECT_GT(refused, 2);
}

}  // namespace
