#include "app/run.h"

#include <cerrno>
#include <filesystem>

#include "app/point_test_support.h"
#include "frame/command_line.h"
#include "frame/run_config.h"
#include "host/ascii.h"
#include "host/disk.h"
#include "host/fault.h"
#include "testing/expected_output.h"
#include "testing/packet_fixture.h"

namespace {

using testing_support::kBanner;
using testing_support::kUsage;
const char kControl[] =
    "; a point below 2:250/10\r\n"
    "address 2:250/10.5\r\n"
    "bossnode 2:250/10\r\n"
    "hudson base\r\n"
    "netmail net\r\n"
    "inbound in\r\n"
    "logfile point.log\r\n";
const char kAreas[] = "1 LOCAL\r\n2 NET.CHAT\r\n";
const char kReadLines[] =
    "\n  Reading control file (MIRLET.CTL) ... (2:250/10.5)\n"
    "  Reading areas file (AREAS.BBS) ... 2 areas defined\n";
const char kLogHeader[] = "\r\n----------  Tue 22 Dec 26 Mirlet 1/b\r\n";
// What a scan of the whole base shows when there is nothing to send.
const char kNothingToSend[] = "\n  Scanning messages, looking for outbound mail ...\n    No mail to send\n";
// What a toss shows when there is nothing to toss.
const char kNothingToToss[] =
    "\n  Scanning netmail area, looking for stray echomail ...\n    No messages to import\n"
    "  Scanning inbound directory for packets ...\n    No packets to process\n";

std::optional<host::DiskFree> tiny_disk() { return host::DiskFree{10, 1024}; }

class RunTest : public AppTest {
 protected:
  RunTest() {
    write("Base/.keep", "");
    write("Net/.keep", "");
    write("In/.keep", "");
  }
  int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return run_mirlet(args, env);
  }
};

// `mirlet` alone shows the usage and ends well; a command line it does not
// understand (a typo of a command word, an unknown option, no command word)
// is a usage error: the usage on standard error, exit code 64 (EX_USAGE), so
// that a mailer that runs it logs a failure.  Nothing is touched.
TEST_F(RunTest, WithoutACommandTheUsageTextEndsTheRunWithZero) {
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(console_.out, std::string(kBanner) + kUsage);
  EXPECT_EQ(console_.err, "");
  const std::vector<std::vector<std::string>> errors = {{"-s"},     {"junk", "toss"}, {"toss", "-x"}, {"--HELP"},
                                                        {"-?"},     {"help"},         {"tosss"},      {"toss", "now"},
                                                        {"-q"}};
  for (const auto& args : errors) {
    console_.out.clear();
    console_.err.clear();
    EXPECT_EQ(run(args), 64) << args[0];
    EXPECT_EQ(console_.out, kBanner) << args[0];
    EXPECT_EQ(console_.err, kUsage) << args[0];
  }
  EXPECT_EQ(testing_support::list_dir(dir_.path()), (std::vector<std::string>{"Base", "In", "Net"}));
  // Every line of the usage fits 80 columns.
  for (std::string_view rest = kUsage; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    EXPECT_LE(end, 80u) << rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
}

TEST_F(RunTest, HelpHasALineForEveryCommandAndOptionAndEndsWithZero) {
  EXPECT_EQ(run({"--help"}), 0);
  const std::string help = console_.out;
  EXPECT_TRUE(help.starts_with("Usage: mirlet <command> [options]\n")) << help;
  EXPECT_EQ(console_.err, "");
  for (const char* command : {"toss", "scan", "pack", "check", "post", "areafix"}) {
    EXPECT_NE(help.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  }
  // Exactly the option letters the command line takes have a line.
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    RunConfig config;
    const bool taken = apply_arguments(config, {"toss", std::string("-") + letter + "5"});
    const bool listed = help.find(std::string("\n  -") + letter) != std::string::npos;
    EXPECT_EQ(listed, taken) << letter;
  }
  for (const char* option : {"--help", "--version"}) {
    EXPECT_NE(help.find(std::string("\n  ") + option), std::string::npos) << option;
  }
  // It fits a terminal of 80 columns.
  for (std::size_t start = 0, end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << help.substr(start, end - start);
  }
  // Asked for among other arguments it is all a run does.
  EXPECT_EQ(run({"toss", "--help"}), 0);
  EXPECT_EQ(console_.out, help);
  EXPECT_EQ(testing_support::list_dir(dir_.path()), (std::vector<std::string>{"Base", "In", "Net"}));
}

TEST_F(RunTest, VersionNamesTheProgramAndEndsWithZero) {
  EXPECT_EQ(run({"--version"}), 0);
  EXPECT_EQ(console_.out, "mirlet 1.00/b (package 1.0)\n");
  EXPECT_EQ(console_.err, "");
}

TEST_F(RunTest, TossAndScanReadTheSettingsAndLogTheRunOrder) {
  write("MIRLET.CTL", kControl);
  write("AREAS.BBS", kAreas);
  EXPECT_EQ(run({"toss"}), 0);
  EXPECT_EQ(console_.out, std::string(kBanner) + kReadLines + kNothingToToss);
  EXPECT_EQ(console_.err, "");
  EXPECT_EQ(run({"SCAN", "-e"}), 0);
  EXPECT_EQ(console_.out, std::string(kBanner) + kReadLines + kNothingToSend);
  EXPECT_EQ(read("POINT.LOG"), std::string(kLogHeader) + "# 14:02:33  Toss\r\n" +
                                   "# 14:02:33  Scanning netmail area ...\r\n# 14:02:33  No messages to import\r\n"
                                   "# 14:02:33  Looking for packets ...\r\n# 14:02:33  No packets to process\r\n" +
                                   kLogHeader + "# 14:02:33  Scan\r\n# 14:02:33  Scanning messages 0 thru 0 ...\r\n" +
                                   "# 14:02:33  No mail to send\r\n");
}

TEST_F(RunTest, MissingControlFileIsFatal10) {
  write("AREAS.BBS", kAreas);
  EXPECT_EQ(run({"toss"}), 10);
  EXPECT_EQ(console_.out, kBanner);
  EXPECT_TRUE(console_.err.starts_with("\n  Unable to open control file\n  /")) << console_.err;
  // (The name is as a file made here would be named: these tests make them in upper case.)
  EXPECT_TRUE(host::lower_case(console_.err).ends_with("/mirlet.ctl: no such file or directory (the control file is looked for in the "
                                     "current directory and in the directory the environment variable mirlet "
                                     "names; set mirlet to the folder that holds it)\n"))
      << console_.err;
  // With the home directory set, the file is named there.
  write("Home/.keep", "");
  console_.err.clear();
  EXPECT_EQ(run({"toss"}, {"MIRLET=" + path("Home")}), 10);
  EXPECT_EQ(host::lower_case(console_.err),
            host::lower_case("\n  Unable to open control file\n  " + path("Home") +
                             "/mirlet.ctl: No such file or directory (nor is it in the current directory)\n"));
}

TEST_F(RunTest, MissingOrEmptyAreasFileIsFatal14AndLogged) {
  write("MIRLET.CTL", kControl);
  EXPECT_EQ(run({"toss"}), 14);
  write("AREAS.BBS", "; no areas yet\r\n");
  EXPECT_EQ(run({"toss"}), 14);
  EXPECT_EQ(console_.out, std::string(kBanner) + "\n  Reading control file (MIRLET.CTL) ... (2:250/10.5)\n" +
                              "  Reading areas file (AREAS.BBS) ... 0 areas defined\n");
  EXPECT_EQ(console_.err, "\n  Areas file is empty\n  AREAS.BBS: no area line\n");
  const std::string log = read("POINT.LOG");
  EXPECT_TRUE(log.starts_with(std::string(kLogHeader) + "! 14:02:33  Areas file is missing or empty\r\n! 14:02:33  /"))
      << log;
  EXPECT_TRUE(log.ends_with("! 14:02:33  Areas file is missing or empty\r\n! 14:02:33  AREAS.BBS: no area line\r\n"))
      << log;
}

// A directory the run works in that is not there stops it before anything
// changes, with what the directory is, where, and which line names it.
TEST_F(RunTest, AMissingDirectoryIsNamedAsWhatItIs) {
  write("MIRLET.CTL", std::string(kControl) + "outbound out\r\n");
  write("AREAS.BBS", kAreas);
  write("In/1.PKT", "a packet left alone");
  const struct {
    const char* command;
    const char* missing;
    int code;
    const char* fatal;
    const char* says;
  } cases[] = {
      {"toss", "Net", 9, "Unable to write netmail", "(the netmail folder, the netmail line of the control file)"},
      {"scan", "Net", 9, "Unable to write netmail", "(the netmail folder, the netmail line of the control file)"},
      {"toss", "In", 2, "Unable to open packet", "(the inbound directory, the inbound line of the control file)"},
      {"scan", "Out", 12, "Unable to create packet", "(the outbound directory, the outbound line of the control file)"},
  };
  for (const auto& c : cases) {
    for (const char* dir : {"Net", "In", "Out"}) std::filesystem::create_directories(path(dir));
    std::filesystem::rename(path(c.missing), path("gone"));
    console_.err.clear();
    EXPECT_EQ(run({c.command}), c.code) << c.command << " " << c.missing;
    EXPECT_EQ(host::lower_case(console_.err),
              host::lower_case(std::string("\n  ") + c.fatal + "\n  " + c.missing +
                               ": No such file or directory " + c.says + "\n"))
        << c.command << " " << c.missing;
    std::filesystem::rename(path("gone"), path(c.missing));
  }
  EXPECT_EQ(read("In/1.PKT"), "a packet left alone");
}

TEST_F(RunTest, UnparsableAddressesAreFatal20AndLogged) {
  // The second line says which line of which control file to put right.
  const struct {
    const char* control;
    const char* problem;
  } cases[] = {
      {"address 2:250/10.5\r\nlogfile point.log\r\n", "no bossnode line"},
      {"address 2:250\r\nbossnode 2:250/10\r\nlogfile point.log\r\n",
       "the address \"2:250\" is not a FidoNet address (zone:net/node or zone:net/node.point)"},
      {"address 2:250/10.5\r\nbossnode 2:250/10\r\nfakenet x\r\nlogfile point.log\r\n",
       "the fakenet \"x\" is not a FidoNet address (zone:net/node or zone:net/node.point)"},
  };
  write("AREAS.BBS", kAreas);
  for (const auto& c : cases) {
    write("MIRLET.CTL", c.control);
    write("POINT.LOG", "");
    EXPECT_EQ(run({"scan"}), 20) << c.control;
    const std::string where = std::string("MIRLET.CTL: ") + c.problem;
    EXPECT_EQ(console_.err, "\n  Unable to parse network addresses from control file\n  " + where + "\n");
    EXPECT_EQ(read("POINT.LOG"),
              std::string(kLogHeader) + "! 14:02:33  Unable to parse addresses in control file\r\n! 14:02:33  " + where + "\r\n");
  }
}

TEST_F(RunTest, FreeSpaceGuardRunsAfterTheSettingsAreRead) {
  write("MIRLET.CTL", kControl);
  write("AREAS.BBS", kAreas);
  host::set_free_space_query(&tiny_disk);  // 10 KiB free
  EXPECT_EQ(run({"scan", "-d10"}), 0);
  EXPECT_EQ(run({"toss", "-d11"}), 18);
  host::set_free_space_query(nullptr);
  EXPECT_EQ(console_.out, std::string(kBanner) + kReadLines);
  EXPECT_EQ(console_.err, "\n  Disk too full\n");
}

// Without -d a toss still keeps its margin of free space: what it has no
// room for stays, the run says "Disk too full" at its end, and the first run
// with the room tosses it.
TEST_F(RunTest, ATossWithoutRoomLeavesThePacketsAndEndsWithDiskTooFull) {
  write("MIRLET.CTL", kControl);
  write("AREAS.BBS", kAreas);
  testing_support::FixturePacket packet;
  packet.messages.resize(1);
  packet.messages[0].text = "AREA:LOCAL\rx\r";
  const std::string bytes = testing_support::packet_bytes(packet);
  write("In/1.PKT", bytes);
  host::set_free_space_query(&tiny_disk);
  EXPECT_EQ(run({"toss"}), 18);
  host::set_free_space_query(nullptr);
  EXPECT_TRUE(console_.err.ends_with("\n  Disk too full\n")) << console_.err;
  EXPECT_EQ(read("In/1.PKT"), bytes);
  EXPECT_EQ(run({"toss"}), 0);
  EXPECT_FALSE(testing_support::file_exists(path("In/1.PKT")));
}

TEST_F(RunTest, SettingsFilesComeFromTheHomeDirectoryAndTheOptions) {
  testing_support::TempDir home;
  testing_support::write_file(home / "POINT.CTL", "address 2:250/10.5\r\nbossnode 2:250/10\r\n");
  testing_support::write_file(home / "my.bbs", "7 LOCAL\r\n");
  EXPECT_EQ(run({"scan", "-aPoint.Ctl", "-FMY.BBS"}, {"PATH=/bin", "mirlet=" + home.path()}), 0);
  EXPECT_EQ(console_.out, std::string(kBanner) + "\n  Reading control file (" + home.path() + "/POINT.CTL) ... (2:250/10.5)\n" +
                              "  Reading areas file (" + home.path() + "/my.bbs) ... 1 areas defined\n" +
                              "\n  ECHOMAIL.BBS missing, scanning entire messagebase ...\n" + kNothingToSend);
  // An entry that only begins with MIRLET is not the home directory.
  EXPECT_EQ(run({"scan", "-aPoint.Ctl"}, {"MIRLET_HOME=" + home.path()}), 10);
}

TEST_F(RunTest, TossWithoutPacketsLeavesTheTossedListAlone) {
  write("MIRLET.CTL", kControl);
  write("AREAS.BBS", kAreas);
  write("tossed.log", "from an earlier run\r\n");
  EXPECT_EQ(run({"toss", "-l"}), 0);
  EXPECT_EQ(read("tossed.log"), "from an earlier run\r\n");
}

TEST_F(RunTest, WithoutALogfileLineNoLogIsWritten) {
  write("MIRLET.CTL", "address 2:250/10.5\r\nbossnode 2:250/10\r\nhudson base\r\n");
  write("AREAS.BBS", kAreas);
  EXPECT_EQ(run({"toss"}), 0);
  EXPECT_EQ(run({"scan"}), 0);
  EXPECT_EQ(testing_support::list_dir(dir_.path()), (std::vector<std::string>{"AREAS.BBS", "Base", "In", "MIRLET.CTL", "MIRLET.LCK", "Net"}));
}

TEST_F(RunTest, AScanWithMinusENeverLooksAtEchomailBbs) {
  write("MIRLET.CTL", kControl);
  write("AREAS.BBS", kAreas);
  write("Base/ECHOMAIL.BBS", std::string(2, '\0'));
  EXPECT_EQ(run({"scan", "-e"}), 0);
  EXPECT_EQ(console_.out, std::string(kBanner) + kReadLines + kNothingToSend);
  EXPECT_EQ(read("Base/ECHOMAIL.BBS"), std::string(2, '\0'));
  // Without -e the list is read (its one entry names no message) and deleted.
  EXPECT_EQ(run({"scan"}), 0);
  EXPECT_EQ(console_.out, std::string(kBanner) + kReadLines +
                              "\n  Checking unscanned messages in ECHOMAIL.BBS ...\n    No mail to send\n");
  EXPECT_FALSE(testing_support::file_exists(path("Base/ECHOMAIL.BBS")));
  // A missing list makes the scan fall back to the whole base, and says so.
  EXPECT_EQ(run({"scan"}), 0);
  EXPECT_EQ(console_.out, std::string(kBanner) + kReadLines +
                              "\n  ECHOMAIL.BBS missing, scanning entire messagebase ...\n" + kNothingToSend);
  EXPECT_NE(read("POINT.LOG").find("# 14:02:33  ECHOMAIL.BBS missing\r\n"), std::string::npos);
}

TEST_F(RunTest, TheTossedListNamesTheAreasThatReceivedEchomail) {
  write("MIRLET.CTL", kControl);
  write("AREAS.BBS", "1 LOCAL\r\n2 NET.CHAT\r\n3 Fido.Test\r\n");
  testing_support::FixturePacket packet;
  for (const char* text : {"AREA:FIDO.TEST\rx\r", "netmail\r", "AREA:LOCAL\ry\r", "AREA:fido.test\rz\r"}) {
    testing_support::FixtureMessage m;
    m.text = text;
    packet.messages.push_back(m);
  }
  write("In/1.PKT", testing_support::packet_bytes(packet));
  EXPECT_EQ(run({"toss", "-lAreas.Txt"}), 0);
  EXPECT_EQ(read("areas.txt"), "LOCAL\r\nFido.Test\r\n");

  // Packets whose mail reached no carried area make an empty list.
  testing_support::FixturePacket netmail;
  netmail.messages.resize(1);
  netmail.messages[0].text = "only netmail\r";
  write("In/2.PKT", testing_support::packet_bytes(netmail));
  EXPECT_EQ(run({"toss", "-l"}), 0);
  EXPECT_EQ(read("tossed.log"), "");
}

TEST_F(RunTest, HistoryIsKeptOnlyWithTheKeywordAndOnlyWhenTheRunEnds) {
  testing_support::TempDir home;
  const std::vector<std::string> env = {"MIRLET=" + home.path()};
  write("MIRLET.CTL", std::string(kControl) + "history\r\n");
  write("AREAS.BBS", "1 LOCAL\r\n2 NET.CHAT\r\n");
  testing_support::FixturePacket packet;
  for (const char* text : {"AREA:LOCAL\r12345678\r", "AREA:LOCAL\rabc\r", "AREA:NET.CHAT\rx\r"}) {
    testing_support::FixtureMessage m;
    m.text = text;
    packet.messages.push_back(m);
  }
  write("In/1.PKT", testing_support::packet_bytes(packet));
  EXPECT_EQ(run({"toss"}, env), 0);
  const std::string his = testing_support::read_file(home / "MIRLET.HIS").value_or("");
  ASSERT_EQ(his.size(), 2 * 58u);
  // LOCAL: board 1, made today (day 356 of 2026), 2 messages of 20 + 15 bytes in.
  EXPECT_EQ(his.substr(0, 58), std::string("LOCAL") + std::string(25, '\0') + testing_support::as_text(testing_support::hex_bytes(
                                   "01 00 00 00 64 01 ea 07 02 00 00 00 23 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));

  // A run that ends by a fatal error leaves the history as it was: here the
  // base cannot be written through to the disk.  The packet's messages are
  // new ones (of another day), no duplicates of the first.
  for (testing_support::FixtureMessage& m : packet.messages) m.date = "23 Dec 26  10:00:00";
  write("In/2.PKT", testing_support::packet_bytes(packet));
  host::inject_fault(host::FaultOp::sync, EIO);
  EXPECT_EQ(run({"toss"}, env), 7);
  host::clear_faults();
  EXPECT_EQ(testing_support::read_file(home / "MIRLET.HIS"), his);

  // A run that sets a damaged packet aside does the rest of its work, the
  // history included, then ends with exit code 4.
  testing_support::FixturePacket type3 = packet;
  type3.packet_type = 3;
  write("In/3.PKT", testing_support::packet_bytes(type3));
  EXPECT_EQ(run({"toss"}, env), 4);
  EXPECT_EQ(console_.err.substr(console_.err.size() - 26), "\n  Packet not FTSC type-2\n");
  const std::string after = testing_support::read_file(home / "MIRLET.HIS").value_or("");
  EXPECT_EQ(after.substr(38, 8), testing_support::as_text(testing_support::hex_bytes("04 00 00 00 46 00 00 00")));
  EXPECT_TRUE(testing_support::file_exists(path("In/3.BAD")));

  // Without the keyword the file is never touched.
  write("MIRLET.CTL", kControl);
  EXPECT_EQ(run({"toss"}, env), 0);
  EXPECT_EQ(testing_support::read_file(home / "MIRLET.HIS"), after);
}

// A run that changes nothing has nothing to write through to the disk: with
// every sync failing, a toss with nothing to toss and a scan with nothing to
// send still end well, with their usual output, on a point that holds mail.
// (With `history` the run saves the history file, synced, at its end.)
TEST_F(RunTest, ARunThatChangesNothingSyncsNothing) {
  testing_support::TempDir home;
  const std::vector<std::string> env = {"MIRLET=" + home.path()};
  write("MIRLET.CTL", kControl);
  write("AREAS.BBS", kAreas);
  testing_support::FixturePacket packet;
  packet.messages.resize(2);
  packet.messages[0].text = "AREA:LOCAL\rhello\r";
  packet.messages[1].text = "netmail\r";
  write("In/1.PKT", testing_support::packet_bytes(packet));
  ASSERT_EQ(run({"toss"}, env), 0);
  ASSERT_EQ(run({"scan", "-e"}, env), 0);
  host::inject_fault(host::FaultOp::sync, EIO);
  EXPECT_EQ(run({"toss"}, env), 0) << console_.err;
  EXPECT_EQ(console_.out, std::string(kBanner) + kReadLines + kNothingToToss);
  EXPECT_EQ(run({"scan", "-e"}, env), 0) << console_.err;
  EXPECT_EQ(console_.out, std::string(kBanner) + kReadLines + kNothingToSend);
  // The list of mail to send, empty, is read and deleted: a change of the
  // base directory, but none that must last (the next scan finds no mail
  // to send either way).
  write("Base/ECHOMAIL.BBS", "");
  EXPECT_EQ(run({"scan"}, env), 0) << console_.err;
  host::clear_faults();
}

// A message editor that creates its own base beside MIRLET's (GoldED+ with
// lower-case names beside an upper-case base) would split the mail between
// two bases: the run stops before it writes to either, naming both files.
TEST_F(RunTest, ABaseFileInTwoSpellingsStopsTheRunBeforeAnythingIsWritten) {
  write("MIRLET.CTL", kControl);
  write("AREAS.BBS", kAreas);
  write("Base/MSGHDR.BBS", "");
  write("Base/msghdr.bbs", "");
  write("Base/MSGTXT.BBS", "text");
  testing_support::FixturePacket packet;
  testing_support::FixtureMessage m;
  m.text = "AREA:LOCAL\rhello\r";
  packet.messages.push_back(m);
  write("In/1.PKT", testing_support::packet_bytes(packet));
  for (const char* command : {"toss", "scan"}) {
    EXPECT_EQ(run({command}), 5) << command;
    const bool upper_first = console_.err.find("holds both MSGHDR.BBS and msghdr.bbs") != std::string::npos;
    const bool lower_first = console_.err.find("holds both msghdr.bbs and MSGHDR.BBS") != std::string::npos;
    EXPECT_TRUE(upper_first || lower_first) << console_.err;
    EXPECT_TRUE(console_.err.ends_with("\n  Unable to open messagebase\n")) << console_.err;
  }
  EXPECT_EQ(testing_support::list_dir(path("Base")),
            (std::vector<std::string>{".keep", "MSGHDR.BBS", "MSGTXT.BBS", "msghdr.bbs"}));
  EXPECT_EQ(read("Base/MSGTXT.BBS"), "text");
  EXPECT_TRUE(testing_support::file_exists(path("In/1.PKT")));
  EXPECT_NE(read("POINT.LOG").find("! 14:02:33  The message base directory Base holds both "), std::string::npos);
}

}  // namespace
