#include "toss/inbound.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>

#include "frame/text.h"
#include "host/ascii.h"
#include "host/dir.h"
#include "host/fault.h"
#include "msgbase/hudson_records.h"
#include "toss/toss_journal.h"
#include "toss/toss_test_support.h"

namespace {

using testing_support::list_dir;

class InboundTest : public TossTest {
 protected:
  InboundTest() { run_.config.skip_netmail_import = true; }
  ~InboundTest() override { host::clear_faults(); }

  void good_packet(const std::string& name, int messages) {
    std::vector<testing_support::FixtureMessage> list;
    for (int i = 0; i < messages; ++i) list.push_back(fixture_message("AREA:LOCAL\rmessage " + std::to_string(i) + "\r"));
    write_packet(name, packet_of(list, "PW"));
  }
  void bad_packet(const std::string& name) { write_packet(name, packet_of({fixture_message("AREA:LOCAL\rx\r")}, "NOPE")); }
  std::vector<std::string> inbound() const { return list_dir(path("IN")); }
};

TEST_F(InboundTest, AnEmptyInboundHasNothingToProcess) {
  EXPECT_EQ(toss_inbound(run_), 0);
  EXPECT_EQ(console_.out, "  Scanning inbound directory for packets ...\n    No packets to process\n");
  EXPECT_EQ(testing_support::open_files_under(path("BASE")), std::vector<std::string>{});
}

TEST_F(InboundTest, TossedPacketsAreDeletedAndCounted) {
  good_packet("A.PKT", 3);
  good_packet("b.pkt", 4);
  write("IN/C.TXT", "not a packet");
  write("IN/D.PKT.OLD", "not a packet either");
  EXPECT_EQ(toss_inbound(run_), 2);
  EXPECT_EQ(inbound(), (std::vector<std::string>{".keep", "C.TXT", "D.PKT.OLD"}));
  EXPECT_TRUE(console_.out.starts_with("  Scanning inbound directory for packets ...\n\n  Unpacking IN/"));
  EXPECT_TRUE(console_.out.ends_with("\n  Packet contained 4 message(s)\n\n  2 packets processed, 7 messages tossed\n") ||
              console_.out.ends_with("\n  Packet contained 3 message(s)\n\n  2 packets processed, 7 messages tossed\n"))
      << console_.out;
  EXPECT_EQ(base_messages().size(), 7u);
  EXPECT_EQ(testing_support::open_files_under(path("BASE")), std::vector<std::string>{});
}

TEST_F(InboundTest, PacketsAreTossedOldestFirstWhateverTheirNames) {
  // Made in the order C, A, B: their messages are numbered in that order.
  const struct {
    const char* name;
    int age_seconds;
  } packets[] = {{"A.PKT", 200}, {"B.PKT", 100}, {"C.PKT", 300}, {"D.PKT", 100}};
  for (const auto& p : packets) {
    write_packet(p.name, packet_of({fixture_message(std::string("AREA:LOCAL\rfrom ") + p.name + "\r")}, "PW"));
    const auto when = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(p.age_seconds);
    std::filesystem::last_write_time(path(std::string("IN/") + p.name), when);
  }
  EXPECT_EQ(toss_inbound(run_), 4);
  std::vector<std::string> order;
  for (const BaseMessage& m : base_messages()) order.push_back(m.text);
  // B and D are of one age: by name.
  EXPECT_EQ(order, (std::vector<std::string>{"from C.PKT\r", "from A.PKT\r", "from B.PKT\r", "from D.PKT\r"}));
}

TEST_F(InboundTest, RefusedPacketsGetTheNextFreeBadpasswName) {
  run_.config.password = "PW";
  run_.config.password_set = true;
  bad_packet("BAD.PKT");
  good_packet("GOOD.PKT", 1);
  write("IN/BADPASSW.001", "refused by an earlier run");
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(toss_inbound(run_), 1);
  log_close();
  EXPECT_EQ(inbound(), (std::vector<std::string>{".keep", "BADPASSW.001", "BADPASSW.002"}));
  EXPECT_EQ(read("IN/BADPASSW.001"), "refused by an earlier run");
  // The name 001 was taken: the packet was refused twice before 002 took it.
  const std::string warning = "    IN/BAD.PKT: password does not match, packet set aside under a new name\n";
  EXPECT_EQ(console_.err, warning + warning);
  EXPECT_TRUE(console_.out.ends_with("\n  1 packets processed, 1 messages tossed\n")) << console_.out;
  EXPECT_NE(read("POINT.LOG").find("# 14:02:33  1 packets processed, 1 messages tossed\r\n"), std::string::npos);
  // The log says under which name the packet was kept, and how to toss it.
  EXPECT_NE(read("POINT.LOG").find("! 14:02:33  IN/BAD.PKT kept as IN/BADPASSW.002; once the password is right, "
                                   "rename it to a name ending in .PKT to toss it\r\n"),
            std::string::npos)
      << read("POINT.LOG");
}

TEST_F(InboundTest, ARunOfOnlyRefusedPacketsProcessesNone) {
  run_.config.password = "PW";
  run_.config.password_set = true;
  bad_packet("BAD.PKT");
  EXPECT_EQ(toss_inbound(run_), 0);
  EXPECT_EQ(inbound(), (std::vector<std::string>{".keep", "BADPASSW.001"}));
  EXPECT_TRUE(console_.out.ends_with("    No packets to process\n"));
}

TEST_F(InboundTest, WhenNoBadpasswNameIsFreeThePacketStaysAndTheRunGoesOn) {
  run_.config.password = "PW";
  run_.config.password_set = true;
  for (int n = 1; n <= 999; ++n) write("IN/" + strprintf("BADPASSW.%03d", n), "");
  bad_packet("BAD.PKT");
  good_packet("GOOD.PKT", 2);
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(toss_inbound(run_), 1);
  log_close();
  EXPECT_TRUE(testing_support::file_exists(path("IN/BAD.PKT")));
  EXPECT_FALSE(testing_support::file_exists(path("IN/GOOD.PKT")));
  EXPECT_NE(read("POINT.LOG").find("No BADPASSW name is free for IN/BAD.PKT, left in place"), std::string::npos);
}

// A tossed packet that cannot be deleted would be tossed again by the next
// run: the run stops instead, and every later one stops before it tosses
// anything, until the packet can go.  Nothing is stored twice.
TEST_F(InboundTest, APacketThatCannotBeDeletedStopsTheRunsAndIsNeverTossedTwice) {
  good_packet("STUCK.PKT", 2);
  good_packet("NEXT.PKT", 1);
  host::inject_fault(host::FaultOp::remove, EACCES);
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(exit_code_of([&] { toss_inbound(run_); }), 28);
  EXPECT_NE(console_.err.find("    Unable to delete tossed packet IN/"), std::string::npos);
  EXPECT_NE(read("POINT.LOG").find("! 14:02:33  Unable to delete tossed packet IN/"), std::string::npos);
  const std::size_t stored = base_messages().size();
  EXPECT_TRUE(stored == 2 || stored == 1) << stored;  // whichever came first
  EXPECT_EQ(exit_code_of([&] { recover_interrupted_toss(run_); }), 28);
  EXPECT_EQ(base_messages().size(), stored);

  host::clear_faults();
  recover_interrupted_toss(run_);
  EXPECT_EQ(toss_inbound(run_), 1);
  log_close();
  EXPECT_EQ(base_messages().size(), 3u);
  EXPECT_EQ(inbound(), std::vector<std::string>{".keep"});
}

// A packet that is no type-2 packet is set aside whole, and the run goes on
// with the others; its exit code says so.
TEST_F(InboundTest, ADamagedPacketIsSetAsideAndTheOthersAreTossed) {
  good_packet("ONE.PKT", 1);
  testing_support::FixturePacket type3 = packet_of({fixture_message("AREA:LOCAL\rx\r")});
  type3.packet_type = 3;
  write_packet("THREE.PKT", type3);
  write("IN/THREE.BAD", "set aside by an earlier run");
  write("IN/SHORT.PKT", "not even a header");
  good_packet("FOUR.PKT", 1);
  const std::string three = read("IN/THREE.PKT");
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(toss_inbound(run_), 2);
  log_close();
  EXPECT_EQ(run_.later_error, FatalError::not_type2);
  EXPECT_EQ(inbound(), (std::vector<std::string>{".keep", "SHORT.BAD", "THREE.B01", "THREE.BAD"}));
  EXPECT_EQ(read("IN/THREE.B01"), three);
  EXPECT_EQ(read("IN/THREE.BAD"), "set aside by an earlier run");
  EXPECT_EQ(base_messages().size(), 2u);
  EXPECT_NE(console_.err.find("    IN/THREE.PKT is not an FTSC type-2 packet, set aside as IN/THREE.B01\n"),
            std::string::npos);
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("! 14:02:33  IN/SHORT.PKT is not an FTSC type-2 packet\r\n"), std::string::npos);
  EXPECT_NE(log.find("! 14:02:33  IN/SHORT.PKT set aside as IN/SHORT.BAD\r\n"), std::string::npos);
}

// With names created in lower case, as on a Linux point, a packet set aside
// is named as the mailer left it, and the name it was renamed to as it was
// created.
TEST_F(InboundTest, APacketSetAsideIsNamedAsItStoodOnTheDisk) {
  const testing_support::ScopedEnv lower_case_names("DOS_NAME_CASE", std::nullopt);
  run_.config.password = "PW";
  run_.config.password_set = true;
  const struct {
    const char* name;
    std::string bytes;
    std::string aside;
    std::string logged;
  } cases[] = {
      {"REFUSED.PKT", "", "badpassw.001", "! 14:02:33  IN/REFUSED.PKT kept as IN/badpassw.001; "},
      {"SHORT.PKT", "not even a header", "short.bad", "! 14:02:33  IN/SHORT.PKT set aside as IN/short.bad\r\n"},
      {"CUT.PKT", "", "cut.bad", "! 14:02:33  IN/CUT.PKT set aside as IN/cut.bad\r\n"},
  };
  for (const auto& c : cases) {
    reset_point();
    const std::string name = c.name;
    if (name == "REFUSED.PKT") {
      bad_packet(name);
    } else if (name == "CUT.PKT") {
      good_packet(name, 2);
      const std::string whole = read("IN/" + name);
      write("IN/" + name, whole.substr(0, whole.rfind("message 1") + 4));
    } else {
      write("IN/" + name, c.bytes);
    }
    write("POINT.LOG", "");
    ASSERT_TRUE(log_open("POINT.LOG"));
    toss_inbound(run_);
    log_close();
    EXPECT_EQ(inbound(), (std::vector<std::string>{".keep", c.aside})) << name;
    const std::string log = read("POINT.LOG");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(console_.err.find(host::lower_case(name)), std::string::npos) << console_.err;
    console_.err.clear();
  }
}

TEST_F(InboundTest, StrayEchomailIsImportedFirstUnlessSkipped) {
  // A stray message of a carried area waits in the netmail folder.
  testing_support::write_file(path("NET/5.MSG"), std::string(kStoredMsgHeaderSize, '\0') + "AREA:LOCAL\rstray\r");
  EXPECT_EQ(toss_inbound(run_), 0);  // -i
  EXPECT_TRUE(testing_support::file_exists(path("NET/5.MSG")));
  EXPECT_EQ(console_.out.find("stray echomail"), std::string::npos);

  run_.config.skip_netmail_import = false;
  console_.out.clear();
  EXPECT_EQ(toss_inbound(run_), 0);
  EXPECT_FALSE(testing_support::file_exists(path("NET/5.MSG")));
  EXPECT_EQ(console_.out,
            "\n  Scanning netmail area, looking for stray echomail ...\n"
            "    [5.MSG] LOCAL -> Imported\n"
            "\n  1 message(s) imported from netmail\n\n"
            "  Scanning inbound directory for packets ...\n    No packets to process\n");
}

// A packet that ends inside a message: the messages before the cut are
// stored, the packet is set aside whole as damaged and not tossed again,
// the run goes on with the others and its exit code says so.
TEST_F(InboundTest, APacketEndingInsideAMessageIsSetAsideOnceItsWholeMessagesAreStored) {
  good_packet("CUT.PKT", 3);
  const std::string whole = read("IN/CUT.PKT");
  const std::string cut = whole.substr(0, whole.rfind("message 2") + 4);  // inside the third text
  write("IN/CUT.PKT", cut);
  write("IN/CUT.BAD", "set aside by an earlier run");
  good_packet("NEXT.PKT", 1);
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(toss_inbound(run_), 2);
  log_close();
  EXPECT_EQ(run_.later_error, FatalError::not_type2);
  EXPECT_EQ(inbound(), (std::vector<std::string>{".keep", "CUT.B01", "CUT.BAD"}));
  EXPECT_EQ(read("IN/CUT.B01"), cut);
  const std::vector<BaseMessage> base = base_messages();
  ASSERT_EQ(base.size(), 3u);
  std::multiset<std::string> texts;
  for (const BaseMessage& m : base) texts.insert(m.text);
  EXPECT_EQ(texts, (std::multiset<std::string>{"message 0\r", "message 1\r", "message 0\r"}));
  EXPECT_NE(console_.err.find("    IN/CUT.PKT ended inside message 3: 2 message(s) before it stored\n"),
            std::string::npos)
      << console_.err;
  EXPECT_NE(console_.err.find("    IN/CUT.PKT set aside as IN/CUT.B01\n"), std::string::npos) << console_.err;
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("! 14:02:33  IN/CUT.PKT ended inside message 3: 2 message(s) before it stored\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("! 14:02:33  IN/CUT.PKT set aside as IN/CUT.B01\r\n"), std::string::npos) << log;
  EXPECT_NE(console_.out.find("2 packets processed, 3 messages tossed"), std::string::npos) << console_.out;

  // The next toss finds nothing to toss: what was stored stays stored once.
  run_.later_error.reset();
  EXPECT_EQ(toss_inbound(run_), 0);
  EXPECT_FALSE(run_.later_error);
  EXPECT_EQ(base_messages().size(), 3u);
}

// When no name is free to set a cut packet aside, its messages are stored
// all the same, and the run stops with the packet under its own name and the
// commit in the journal: the next run, once a name is free, sets it aside
// without storing anything again.
TEST_F(InboundTest, ACutPacketWithNoFreeNameIsSetAsideByTheNextRun) {
  good_packet("CUT.PKT", 2);
  const std::string whole = read("IN/CUT.PKT");
  write("IN/CUT.PKT", whole.substr(0, whole.size() - 3));  // the second text without its NUL
  write("IN/CUT.BAD", "");
  for (int n = 1; n <= 99; ++n) write(strprintf("IN/CUT.B%02d", n), "");
  EXPECT_EQ(exit_code_of([&] { toss_inbound(run_); }), 28);
  EXPECT_TRUE(testing_support::file_exists(path("IN/CUT.PKT")));
  EXPECT_EQ(base_messages().size(), 1u);
  EXPECT_EQ(exit_code_of([&] { recover_interrupted_toss(run_); }), 28);
  EXPECT_EQ(base_messages().size(), 1u);

  std::filesystem::remove(path("IN/CUT.B42"));
  recover_interrupted_toss(run_);
  EXPECT_FALSE(testing_support::file_exists(path("IN/CUT.PKT")));
  EXPECT_EQ(read("IN/CUT.B42"), whole.substr(0, whole.size() - 3));
  EXPECT_EQ(toss_inbound(run_), 0);
  EXPECT_EQ(base_messages().size(), 1u);
}

// Echomail too large for any base never wedges its packet: the toss goes
// on behind it, the next toss (with its stray import) finds nothing to do
// and no full base, and the message stays whole in the netmail folder.
TEST_F(InboundTest, EchomailTooLargeForAnyBaseNeverHoldsUpTheToss) {
  run_.config.skip_netmail_import = false;
  const std::string huge = "AREA:LOCAL\r" + std::string(kMaxTextBlocks * kTextBlockChars + 1, 'H');
  write_packet("HUGE.PKT", packet_of({fixture_message(huge, "Huge"), fixture_message("AREA:LOCAL\rsmall\r")}));
  good_packet("NEXT.PKT", 1);
  EXPECT_EQ(toss_inbound(run_), 2);
  EXPECT_FALSE(run_.later_error);
  EXPECT_EQ(inbound(), std::vector<std::string>{".keep"});
  EXPECT_EQ(base_messages().size(), 2u);
  EXPECT_EQ(stored("1.MSG").second, huge);

  console_.out.clear();
  EXPECT_EQ(toss_inbound(run_), 0);
  EXPECT_FALSE(run_.later_error);
  EXPECT_EQ(base_messages().size(), 2u);
  EXPECT_EQ(stored("1.MSG").second, huge);
  EXPECT_NE(console_.out.find("    [1.MSG] LOCAL -> Not imported: too large for the message base\n"), std::string::npos)
      << console_.out;
}

// A stray message too large for any base stays in the netmail folder, and
// the stray messages behind it are imported: it never holds the toss up.
TEST_F(InboundTest, AStrayMessageTooLargeForAnyBaseIsPassedOver) {
  run_.config.skip_netmail_import = false;
  const std::string header(kStoredMsgHeaderSize, '\0');
  const std::string huge = header + "AREA:LOCAL\r" + std::string(kMaxTextBlocks * kTextBlockChars + 1, 'H');
  write("NET/1.MSG", huge);
  write("NET/2.MSG", header + "AREA:LOCAL\rstray\r");
  good_packet("ONE.PKT", 1);
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(toss_inbound(run_), 1);
  log_close();
  EXPECT_FALSE(run_.later_error);
  EXPECT_EQ(read("NET/1.MSG"), huge);
  EXPECT_FALSE(testing_support::file_exists(path("NET/2.MSG")));
  EXPECT_EQ(base_messages().size(), 2u);
  EXPECT_NE(console_.out.find("    [1.MSG] LOCAL -> Not imported: too large for the message base\n"), std::string::npos)
      << console_.out;
  EXPECT_NE(read("POINT.LOG").find("! 14:02:33  1.MSG is too large for the message base, left in the netmail folder\r\n"),
            std::string::npos);
}

TEST_F(InboundTest, ABaseThatCannotBeOpenedIsFatal5) {
  run_.config.hudson = "NO\\SUCH\\";
  EXPECT_EQ(exit_code_of([&] { toss_inbound(run_); }), 5);
  EXPECT_EQ(console_.err, "\n  Unable to open messagebase\n  NO/SUCH/MSGIDX.BBS: No such file or directory\n");
}

// A packet or bundle that is a link to a file outside the inbound directory
// is never read, tossed, unpacked, set aside or deleted: it stays where it is,
// the file it leads to as it was, and the log names it.
TEST_F(InboundTest, APacketOrBundleThatIsASymbolicLinkIsLeftAndLogged) {
  good_packet("A.PKT", 2);
  good_packet("B.PKT", 3);
  std::filesystem::rename(path("IN/B.PKT"), path("outside.pkt"));
  std::filesystem::create_symlink(path("outside.pkt"), path("IN/B.PKT"));
  write("outside.bundle", "PK not really a bundle");
  std::filesystem::create_symlink(path("outside.bundle"), path("IN/0000FFFF.SU0"));
  const std::string packet_before = read("outside.pkt");
  const std::string bundle_before = read("outside.bundle");
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(toss_inbound(run_), 1);
  log_close();
  EXPECT_EQ(inbound(), (std::vector<std::string>{".keep", "0000FFFF.SU0", "B.PKT"}));
  EXPECT_EQ(read("outside.pkt"), packet_before);
  EXPECT_EQ(read("outside.bundle"), bundle_before);
  EXPECT_EQ(base_messages().size(), 2u);
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("IN/B.PKT is a symbolic link: passed over"), std::string::npos) << log;
  EXPECT_NE(log.find("IN/0000FFFF.SU0 is a symbolic link: passed over"), std::string::npos) << log;
}

}  // namespace
