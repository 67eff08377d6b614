// Whole toss runs over a bundle that the archiver zip made: the recovery of
// an interrupted unpacking comes before any other work, and a bundle set
// aside decides the run's exit code.
#include <cerrno>

#include "app/point_test_support.h"
#include "app/run.h"
#include "host/fault.h"
#include "testing/packet_fixture.h"

namespace {

testing_support::FixtureMessage echomail(const std::string& text) {
  return fixture_message("AREA:LOCAL\r" + text + "\r");
}

class BundleRunTest : public AppTest {
 protected:
  BundleRunTest() {
    write("MIRLET.CTL", "address 2:250/10.5\r\nbossnode 2:250/10\r\nhudson base\r\nnetmail net\r\ninbound in\r\n"
                        "logfile point.log\r\n");
    write("AREAS.BBS", "1 LOCAL\r\n");
    for (const char* dir : {"Base", "Net", "In"}) write(std::string(dir) + "/.keep", "");
  }
  ~BundleRunTest() override { host::clear_faults(); }

  int toss() { return run_mirlet({"toss"}, {}); }
  // The number of messages in the base's header file.
  std::size_t messages() const { return read("Base/MSGHDR.BBS").size() / 187; }
};

TEST_F(BundleRunTest, AnInterruptedUnpackingIsFinishedFirstAndWhatCameOutIsTossed) {
  const std::optional<std::string> zip = testing_support::find_on_path("zip");
  if (!zip) {
    if (testing_support::under_ci()) FAIL() << "zip is not installed";
    GTEST_SKIP() << "zip is not installed";
  }
  testing_support::FixturePacket first;
  first.messages = {echomail("one"), echomail("two")};
  testing_support::FixturePacket second;
  second.messages = {echomail("three")};
  write("packets/00000001.PKT", testing_support::packet_bytes(first));
  write("packets/00000002.PKT", testing_support::packet_bytes(second));
  const testing_support::ProgramRun zipped =
      testing_support::run_program(*zip, {"-j", "-q", path("In/0000fff6.mo0"), path("packets/00000001.PKT"),
                                          path("packets/00000002.PKT")},
                                   dir_.path(), {});
  ASSERT_EQ(zipped.exit_code, 0) << zipped.err;

  // The packets are put in place, but the bundle cannot be deleted.
  host::inject_fault(host::FaultOp::remove, EIO);
  EXPECT_EQ(toss(), 28);
  host::clear_faults();
  EXPECT_NE(console_.err.find("Unable to delete unpacked bundle In/0000fff6.mo0"), std::string::npos) << console_.err;
  EXPECT_EQ(messages(), 0u);

  EXPECT_EQ(toss(), 0);
  const std::size_t finishing = console_.out.find(
      "\n  Finishing the unpacking of In/0000fff6.mo0, interrupted in an earlier run ...\n");
  const std::size_t scanning = console_.out.find("  Scanning inbound directory for packets ...");
  EXPECT_NE(finishing, std::string::npos) << console_.out;
  EXPECT_LT(finishing, scanning) << console_.out;
  EXPECT_EQ(console_.out.find("Unpacking ARCmail bundles"), std::string::npos) << console_.out;
  EXPECT_EQ(messages(), 3u);
  EXPECT_EQ(testing_support::list_dir(path("In")), std::vector<std::string>{".keep"});

  // A bundle that is no archive is set aside; the packets beside it are
  // tossed, and the run's exit code says that a bundle was not unpacked.
  write("In/0000FFF6.TU0", "no archive");
  testing_support::FixturePacket third;
  third.messages = {echomail("four")};
  write("In/00000003.PKT", testing_support::packet_bytes(third));
  EXPECT_EQ(toss(), 3);
  EXPECT_EQ(console_.err, "    [0000FFF6.TU0] no archive of a known format -> set aside as In/0000FFF6.BAD\n"
                          "\n  Unable to unpack packet\n");
  EXPECT_EQ(messages(), 4u);
  EXPECT_EQ(testing_support::list_dir(path("In")), (std::vector<std::string>{".keep", "0000FFF6.BAD"}));
}

}  // namespace

namespace {

// The boss sends a bundle again under another name after a broken session:
// its messages are stored once, and the log names each duplicate.
TEST_F(BundleRunTest, ABundleSentTwiceUnderTwoNamesIsStoredOnce) {
  const std::optional<std::string> zip = testing_support::find_on_path("zip");
  if (!zip) {
    if (testing_support::under_ci()) FAIL() << "zip is not installed";
    GTEST_SKIP() << "zip is not installed";
  }
  testing_support::FixturePacket packet;
  packet.messages = {fixture_message("AREA:LOCAL\r\x01MSGID: 2:250/10 00000001\rone\r"),
                     fixture_message("AREA:LOCAL\rtwo, no MSGID\r")};
  write("packets/11110001.PKT", testing_support::packet_bytes(packet));
  for (const char* name : {"In/0000fff6.fr6", "In/0000fff6.we1"}) {
    const testing_support::ProgramRun zipped =
        testing_support::run_program(*zip, {"-j", "-q", path(name), path("packets/11110001.PKT")}, dir_.path(), {});
    ASSERT_EQ(zipped.exit_code, 0) << zipped.err;
  }
  EXPECT_EQ(toss(), 0) << console_.err;
  EXPECT_EQ(messages(), 2u);
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("Duplicate message 1 of LOCAL (MSGID 2:250/10 00000001) in "), std::string::npos) << log;
  EXPECT_NE(log.find("Duplicate message 2 of LOCAL (no MSGID) in "), std::string::npos) << log;
  EXPECT_NE(log.find("2 duplicate message(s) not stored"), std::string::npos) << log;
  // The same packet sent again on its own, under another name, too.
  write("In/11110002.PKT", read("packets/11110001.PKT"));
  EXPECT_EQ(toss(), 0) << console_.err;
  EXPECT_EQ(messages(), 2u);
  EXPECT_EQ(testing_support::list_dir(path("In")), std::vector<std::string>{".keep"});
}

}  // namespace
