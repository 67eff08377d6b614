#include "toss/inbound.h"

#include <cerrno>

#include "frame/text.h"
#include "host/dir.h"
#include "host/fault.h"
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
  EXPECT_TRUE(console_.out.starts_with("  Scanning inbound directory for packets ...\n\n  Unpacking IN\\"));
  EXPECT_TRUE(console_.out.ends_with("\n  Packet contained 4 message(s)\n\n  2 packets processed, 7 messages tossed\n") ||
              console_.out.ends_with("\n  Packet contained 3 message(s)\n\n  2 packets processed, 7 messages tossed\n"))
      << console_.out;
  EXPECT_EQ(base_messages().size(), 7u);
  EXPECT_EQ(testing_support::open_files_under(path("BASE")), std::vector<std::string>{});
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
  const std::string warning = "    IN\\BAD.PKT: password does not match, packet set aside under a new name";
  EXPECT_EQ(console_.err, warning + warning);
  EXPECT_TRUE(console_.out.ends_with("\n  1 packets processed, 1 messages tossed\n")) << console_.out;
  EXPECT_NE(read("POINT.LOG").find("# 14:02:33  1 packets processed, 1 messages tossed\r\n"), std::string::npos);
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
  EXPECT_NE(read("POINT.LOG").find("No BADPASSW name is free for IN\\BAD.PKT, left in place"), std::string::npos);
}

TEST_F(InboundTest, APacketThatCannotBeDeletedIsTossedOnce) {
  good_packet("STUCK.PKT", 2);
  host::inject_fault(host::FaultOp::remove, EACCES);
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(toss_inbound(run_), 1);
  log_close();
  EXPECT_EQ(base_messages().size(), 2u);
  EXPECT_EQ(console_.err, "    Unable to delete tossed packet IN\\STUCK.PKT\n");
  EXPECT_NE(read("POINT.LOG").find("! 14:02:33  Unable to delete tossed packet IN\\STUCK.PKT\r\n"), std::string::npos);
}

TEST_F(InboundTest, PacketsBeforeADamagedOneAreTossedAndDeletedFirst) {
  good_packet("ONE.PKT", 1);
  good_packet("TWO.PKT", 1);
  testing_support::FixturePacket type3 = packet_of({fixture_message("AREA:LOCAL\rx\r")});
  type3.packet_type = 3;
  write_packet("THREE.PKT", type3);
  good_packet("FOUR.PKT", 1);
  // The directory's own order decides which packets come before the damaged one.
  std::vector<std::string> order;
  host::DirSearch search = host::dir_search("IN\\*.PKT");
  while (auto found = host::dir_next(search)) order.push_back(found->name);
  const auto damaged = std::find(order.begin(), order.end(), "THREE.PKT");
  const std::size_t before = static_cast<std::size_t>(damaged - order.begin());

  EXPECT_EQ(exit_code_of([&] { toss_inbound(run_); }), 4);
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(testing_support::file_exists(path("IN/" + order[i])), i >= before) << order[i];
  }
  EXPECT_EQ(base_messages().size(), before);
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
            "    [5.MSG] local -> Imported\n"
            "\n  1 message(s) imported from netmail\n\n"
            "  Scanning inbound directory for packets ...\n    No packets to process\n");
}

TEST_F(InboundTest, ABaseThatCannotBeOpenedIsFatal5) {
  run_.config.hudson = "NO\\SUCH\\";
  EXPECT_EQ(exit_code_of([&] { toss_inbound(run_); }), 5);
  EXPECT_EQ(console_.err, "\n  Unable to open messagebase\n");
}

}  // namespace
