// A point and its boss, each with a real binkd, exchange mail end to end.
//
// The boss 2:250/10 runs CrashMail II as its tosser with a BSO outbound and
// binkd; the point 2:250/10.5 runs MIRLET in BSO mode with binkd, which
// starts `mirlet toss` itself when mail has come in.  The boss's echomail and
// netmail reach the point as a zip bundle and a netmail packet through a
// binkd session and end up in the Hudson base and the netmail folder; the
// point's reply and its netmail to the area manager go back through a scan
// and another session, and CrashMail II tosses both.  The packet password has
// 8 characters.  Afterwards nothing waits in either outbound.  Echomail and
// an area-manager request written with `mirlet post` and `mirlet areafix`
// reach the boss the same way.
//
// Without binkd (or CrashMail II, zip, unzip) the test is skipped, except
// under CI=true, where a missing peer is a failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/ascii.h"
#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_message.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::BackgroundProgram;
using testing_support::ProgramRun;

constexpr const char* kPassword = "PASSWRD8";

// The names of the files of `dir` and below, relative to it.
std::vector<std::string> files_below(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read(const std::string& path) { return testing_support::read_file(path).value_or(""); }

// The stored messages (*.MSG) of a folder: subject -> text.
std::map<std::string, std::string> stored_messages(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : files_below(dir)) {
    if (!host::upper_case(name).ends_with(".MSG")) continue;
    const std::string bytes = read(dir + "/" + name);
    if (bytes.size() < kStoredMsgHeaderSize) continue;
    const StoredMsgHeader h =
        decode_stored_header(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), kStoredMsgHeaderSize));
    out[h.subject] = bytes.substr(kStoredMsgHeaderSize);
  }
  return out;
}

class BinkdLiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"binkd", "crashmail", "crashwrite", "zip", "unzip"}) {
      std::optional<std::string> found = testing_support::find_on_path(program);
      if (!found) {
        if (testing_support::under_ci()) FAIL() << program << " is not installed, and CI must have it";
        GTEST_SKIP() << program << " is not installed";
      }
      programs_[program] = *found;
    }
    port_ = testing_support::free_tcp_port();
    point_port_ = testing_support::free_tcp_port();
    lay_out_boss();
    lay_out_point();
  }

  std::string boss(const std::string& rel) const { return root_ / ("boss/" + rel); }
  std::string point(const std::string& rel) const { return root_ / ("point/" + rel); }

  void lay_out_boss() {
    for (const char* d : {"in", "in-unsecure", "tmp-in", "outb", "tmp", "packets", "write", "msg/NETMAIL", "msg/BAD",
                          "msg/FIDO.TEST"}) {
      fs::create_directories(boss(d));
    }
    testing_support::write_file(
        boss("crashmail.prefs"),
        "SYSOP \"Boss Sysop\"\nLOGFILE \"" + boss("crashmail.log") + "\"\nLOGLEVEL 5\nDUPEFILE \"" + boss("dupes") +
            "\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND \"" + boss("in") + "\"\nOUTBOUND \"" + boss("outb") +
            "\"\nTEMPDIR \"" + boss("tmp") + "\"\nCREATEPKTDIR \"" + boss("tmp") + "\"\nPACKETDIR \"" + boss("packets") +
            "\"\nSTATSFILE \"" + boss("stats") + "\"\nIMPORTSEENBY\nCHECKPKTDEST\n"
            "PACKER \"ZIP\" \"zip -j -q %a %f\" \"unzip -j -q -o %a\" \"PK\"\n"
            "AKA 2:250/10.0\nDOMAIN \"FidoNet\"\nNODE 2:250/10.5 \"ZIP\" \"" + std::string(kPassword) + "\"\n"
            "ROUTE \"2:250/10.5\" \"2:250/10.5\" 2:250/10.0\n"
            "NETMAIL \"NETMAIL\" 2:250/10.0 MSG \"" + boss("msg/NETMAIL") + "\"\n"
            "AREA \"BAD\" 2:250/10.0 MSG \"" + boss("msg/BAD") + "\"\n"
            "AREA \"FIDO.TEST\" 2:250/10.0 MSG \"" + boss("msg/FIDO.TEST") + "\"\nEXPORT 2:250/10.5\n");
    // The boss's binkd answers the point and has CrashMail II toss what came.
    const std::string toss = programs_["crashmail"] + " SETTINGS " + boss("crashmail.prefs") + " TOSS";
    testing_support::write_file(
        boss("binkd.cfg"),
        "domain fidonet " + boss("outb") + " 2\naddress 2:250/10@fidonet\nsysname \"Boss\"\nsysop \"Boss Sysop\"\n"
            "location \"Test\"\nnodeinfo 115200,TCP,BINKP\niport " + std::to_string(port_) + "\noport " +
            std::to_string(port_) + "\ninbound " + boss("in") + "\ninbound-nonsecure " + boss("in-unsecure") +
            "\ntemp-inbound " + boss("tmp-in") + "\npid-file " + boss("binkd.pid") + "\nlog " + boss("binkd.log") +
            "\nloglevel 6\nconlog 0\nrescan-delay 1\n"
            "node 2:250/10.5@fidonet - " + kPassword + "\n"
            "exec \"" + toss + "\" *.pkt *.PKT *.su? *.mo? *.tu? *.we? *.th? *.fr? *.sa?\n");
  }

  void lay_out_point() {
    for (const char* d : {"in", "tmp-in", "outb", "base", "net"}) fs::create_directories(point(d));
    testing_support::write_file(point("mirlet.ctl"),
                                "address 2:250/10.5\r\nbossnode 2:250/10\r\npassword " + std::string(kPassword) +
                                    "\r\nhudson " + point("base") + "\r\nnetmail " + point("net") + "\r\ninbound " +
                                    point("in") + "\r\noutbound " + point("outb") + "\r\nmailer bso\r\n"
                                    "compress zip -j -q %a %f\r\nlogfile " + point("mirlet.log") + "\r\n");
    testing_support::write_file(point("areas.bbs"), "1 FIDO.TEST\r\n");
    // The point's binkd calls the boss when it has mail for it and starts
    // the toss when mail has come in, as the README shows: the point's
    // files are found through its home directory, whatever binkd's own.
    const std::string toss = "/usr/bin/env MIRLET=" + point("") + " " + std::string(MIRLET_BINARY) + " toss";
    testing_support::write_file(
        point("binkd.cfg"),
        "domain fidonet " + point("outb") + " 2\naddress 2:250/10.5@fidonet\nsysname \"Point\"\nsysop \"Point Sysop\"\n"
            "location \"Test\"\nnodeinfo 115200,TCP,BINKP\niport " + std::to_string(point_port_) + "\noport " +
            std::to_string(port_) + "\ninbound " + point("in") + "\ninbound-nonsecure " + point("in") +
            "\ntemp-inbound " + point("tmp-in") + "\npid-file " + point("binkd.pid") + "\nlog " + point("binkd.log") +
            "\nloglevel 6\nconlog 0\nrescan-delay 1\ncall-delay 1\n"
            "node 2:250/10@fidonet 127.0.0.1:" + std::to_string(port_) + " " + kPassword + "\n"
            "exec \"" + toss + "\" *.pkt *.PKT *.su? *.mo? *.tu? *.we? *.th? *.fr? *.sa?\n");
  }

  std::vector<std::string> env() const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + std::string(path ? path : "/usr/bin:/bin"), "TZ=UTC0"};
  }

  // What waits in an outbound: netmail packets, and flow files with a line
  // not yet marked sent.
  static std::vector<std::string> waiting_in(const std::string& outb) {
    std::vector<std::string> waiting;
    for (const std::string& name : files_below(outb)) {
      const std::string lower = host::lower_case(name);
      if (lower.ends_with(".out") || lower.ends_with(".cut") || lower.ends_with(".hut")) waiting.push_back(name);
      if (lower.ends_with(".flo") || lower.ends_with(".clo") || lower.ends_with(".hlo")) {
        const std::string flow = read(outb + "/" + name);
        for (std::size_t start = 0; start < flow.size();) {
          const std::size_t nl = flow.find('\n', start);
          if (flow[start] != '~' && flow[start] != '\n' && flow[start] != '\r') waiting.push_back(name);
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
      }
    }
    return waiting;
  }

  // The point's user writes a reply into the base (listed in ECHOMAIL.BBS,
  // as a message editor does) and a netmail to the boss's area manager.
  void write_as_the_user() {
    std::optional<MessageBase> base = base_open(point("base/"));
    ASSERT_TRUE(base.has_value());
    StoredMsgHeader m;
    m.from_name = "Point Sysop";
    m.to_name = "Anna";
    m.subject = "Re: Echo hello";
    m.date_time = "22 Dec 26  12:00:00";
    const int position = base_count(*base);
    add_message(*base, 1, m, "Hello back from the point\r");
    HeaderRecord h;
    ASSERT_TRUE(base_read_header_at(*base, position, h));
    h.msg_attr = kAttrLocal | kAttrUnexported;
    ASSERT_TRUE(base_write_header(*base, h));
    ASSERT_TRUE(base_close(*base));
    testing_support::write_file(point("base/echomail.bbs"), std::string(1, static_cast<char>(position)) + '\0');
    StoredMsgHeader n;
    n.from_name = "Point Sysop";
    n.to_name = "AreaFix";
    n.subject = kPassword;
    n.date_time = "22 Dec 26  12:01:00";
    n.orig_net = 250;
    n.orig_node = 10;
    n.dest_net = 250;
    n.dest_node = 10;
    n.attribute = kMsgLocal | kMsgPrivate | kMsgKillSent;
    const auto bytes = encode_stored_header(n);
    testing_support::write_file(point("net/100.msg"),
                                std::string(bytes.begin(), bytes.end()) + "\x01" "FMPT 5\r+NET.CHAT\r");
  }

  testing_support::TempDir root_;
  std::map<std::string, std::string> programs_;
  int port_ = 0;
  int point_port_ = 0;
};

TEST_F(BinkdLiveTest, EchomailAndNetmailTravelBothWaysThroughTwoMailers) {
  // At the boss: echomail of FIDO.TEST from elsewhere, and a netmail to the
  // point, tossed by CrashMail II, which bundles them for the point.
  testing_support::write_file(boss("echo.txt"), "Hello point, welcome to FIDO.TEST\n");
  testing_support::write_file(boss("netmail.txt"), "Welcome to net 250\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"DIR", boss("write"), "FROMNAME", "Anna", "FROMADDR", "2:250/20", "TONAME", "All",
                                 "TOADDR", "2:250/10", "SUBJECT", "Echo hello", "AREA", "FIDO.TEST", "TEXT",
                                 boss("echo.txt"), "PKTFROMADDR", "2:250/20", "PKTTOADDR", "2:250/10"},
        std::vector<std::string>{"DIR", boss("write"), "FROMNAME", "Boss Sysop", "FROMADDR", "2:250/10", "TONAME",
                                 "Point Sysop", "TOADDR", "2:250/10.5", "SUBJECT", "Welcome", "TEXT",
                                 boss("netmail.txt"), "PKTFROMADDR", "2:250/20", "PKTTOADDR", "2:250/10"}}) {
    ASSERT_EQ(testing_support::run_program(programs_["crashwrite"], args, root_.path(), env()).exit_code, 0);
  }
  for (const std::string& packet : files_below(boss("write"))) {
    const ProgramRun toss = testing_support::run_program(
        programs_["crashmail"], {"SETTINGS", boss("crashmail.prefs"), "TOSSFILE", boss("write/" + packet), "NOSECURITY"},
        boss(""), env());
    ASSERT_EQ(toss.exit_code, 0) << toss.out;
  }
  ASSERT_FALSE(waiting_in(boss("outb")).empty()) << "CrashMail II has nothing waiting for the point";

  BackgroundProgram boss_binkd(programs_["binkd"], {"-s", boss("binkd.cfg")}, boss(""), env(), boss("binkd.out"));
  BackgroundProgram point_binkd(programs_["binkd"], {point("binkd.cfg")}, root_.path(), env(), point("binkd.out"));
  // An empty crash flow file asks the point's binkd to call now.
  testing_support::write_file(point("outb/00fa000a.clo"), "");

  // The boss's mail comes in and binkd has MIRLET toss it.
  const auto point_has_mail = [&] {
    std::optional<MessageBase> base = base_open(point("base/"));
    return base && base_count(*base) == 1 && stored_messages(point("net")).count("Welcome") == 1;
  };
  ASSERT_TRUE(testing_support::wait_until(60, point_has_mail))
      << "point inbound: " << ::testing::PrintToString(files_below(point("in"))) << "\nmirlet log:\n"
      << read(point("mirlet.log")) << "\nbinkd log:\n" << read(point("binkd.log"));
  {
    std::optional<MessageBase> base = base_open(point("base/"));
    HeaderRecord h;
    ASSERT_TRUE(base_read_header_at(*base, 0, h));
    EXPECT_EQ(h.subject, "Echo hello");
    EXPECT_EQ(h.from_name, "Anna");
    EXPECT_NE(base_read_text(*base, h).value_or("").find("Hello point, welcome to FIDO.TEST"), std::string::npos);
  }
  EXPECT_NE(stored_messages(point("net"))["Welcome"].find("Welcome to net 250"), std::string::npos);

  // The point's user answers; a scan hands it to binkd, which calls the boss.
  ASSERT_NO_FATAL_FAILURE(write_as_the_user());
  std::vector<std::string> scan_env = env();
  scan_env.push_back("MIRLET=" + point(""));
  const ProgramRun scan = testing_support::run_program(MIRLET_BINARY, {"scan"}, root_.path(), scan_env);
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  const auto boss_has_mail = [&] {
    return stored_messages(boss("msg/FIDO.TEST")).count("Re: Echo hello") == 1 &&
           stored_messages(boss("msg/NETMAIL")).count(kPassword) == 1;
  };
  ASSERT_TRUE(testing_support::wait_until(60, boss_has_mail))
      << "boss inbound: " << ::testing::PrintToString(files_below(boss("in"))) << "\ncrashmail log:\n"
      << read(boss("crashmail.log")) << "\nbinkd log:\n" << read(boss("binkd.log"));
  EXPECT_NE(stored_messages(boss("msg/FIDO.TEST"))["Re: Echo hello"].find("Hello back from the point"),
            std::string::npos);
  EXPECT_NE(stored_messages(boss("msg/NETMAIL"))[kPassword].find("+NET.CHAT"), std::string::npos);
  EXPECT_EQ(stored_messages(boss("msg/BAD")).size(), 0u) << read(boss("crashmail.log"));

  // Nothing waits any more on either side once the sessions are over.
  EXPECT_TRUE(testing_support::wait_until(30, [&] {
    return waiting_in(point("outb")).empty() && waiting_in(boss("outb")).empty();
  })) << "point: " << ::testing::PrintToString(waiting_in(point("outb")))
      << " boss: " << ::testing::PrintToString(waiting_in(boss("outb")));
  // The user's netmail asked to be killed once sent; the sent bundle is
  // truncated, and the next run tidies it away.
  EXPECT_EQ(stored_messages(point("net")).count(kPassword), 0u);
  EXPECT_TRUE(boss_binkd.stop());
  EXPECT_TRUE(point_binkd.stop());
}

// What the user writes with `mirlet post` and `mirlet areafix` travels the
// same way: a scan hands it to binkd, which calls the boss, whose binkd has
// CrashMail II toss it.
TEST_F(BinkdLiveTest, PostedEchomailAndAnAreafixRequestReachTheBossThroughTheMailers) {
  std::vector<std::string> point_env = env();
  point_env.push_back("MIRLET=" + point(""));
  const std::vector<std::vector<std::string>> writes = {
      {"post", "--area=FIDO.TEST", "--from=Point Sysop", "--to=Anna", "--subject=Posted hello",
       "--text=Posted through binkd\n"},
      {"areafix", "--from=Point Sysop", "--password=" + std::string(kPassword), "--kill-sent", "+NET.CHAT"},
      {"scan"},
  };
  for (const std::vector<std::string>& args : writes) {
    const ProgramRun run = testing_support::run_program(MIRLET_BINARY, args, root_.path(), point_env);
    ASSERT_EQ(run.exit_code, 0) << args[0] << ": " << run.out << run.err;
  }
  ASSERT_FALSE(waiting_in(point("outb")).empty()) << "the scan left nothing for binkd";

  BackgroundProgram boss_binkd(programs_["binkd"], {"-s", boss("binkd.cfg")}, boss(""), env(), boss("binkd.out"));
  BackgroundProgram point_binkd(programs_["binkd"], {point("binkd.cfg")}, root_.path(), env(), point("binkd.out"));
  const auto boss_has_mail = [&] {
    return stored_messages(boss("msg/FIDO.TEST")).count("Posted hello") == 1 &&
           stored_messages(boss("msg/NETMAIL")).count(kPassword) == 1;
  };
  ASSERT_TRUE(testing_support::wait_until(60, boss_has_mail))
      << "boss inbound: " << ::testing::PrintToString(files_below(boss("in"))) << "\ncrashmail log:\n"
      << read(boss("crashmail.log")) << "\nbinkd log:\n" << read(boss("binkd.log"));
  const std::string echo = stored_messages(boss("msg/FIDO.TEST"))["Posted hello"];
  EXPECT_NE(echo.find("\x01MSGID: 2:250/10.5 "), std::string::npos) << echo;
  EXPECT_NE(echo.find("Posted through binkd\r--- Mirlet "), std::string::npos) << echo;
  EXPECT_NE(echo.find(" * Origin: Point Sysop (2:250/10.5)\r"), std::string::npos) << echo;
  EXPECT_NE(stored_messages(boss("msg/NETMAIL"))[kPassword].find("\r+NET.CHAT\r"), std::string::npos);
  EXPECT_EQ(stored_messages(boss("msg/BAD")).size(), 0u) << read(boss("crashmail.log"));
  // The request asked to be killed once sent.
  EXPECT_TRUE(testing_support::wait_until(30, [&] { return stored_messages(point("net")).count(kPassword) == 0; }));
  EXPECT_TRUE(boss_binkd.stop());
  EXPECT_TRUE(point_binkd.stop());
}

}  // namespace
