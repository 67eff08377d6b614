#include "mailer/bso.h"

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "host/clock.h"
#include "host/error.h"
#include "host/fault.h"
#include "host/path.h"
#include "mailer/mailer.h"
#include "mailer/mailer_test_support.h"

namespace {

class BsoTest : public MailerTest {
 protected:
  BsoTest() {
    run_.config.mailer = MailerMode::bso;
    run_.config.wait_seconds = 0.3;
  }
  const NetAddress boss_{2, 250, 10, 0};
  const NetAddress own_{2, 250, 10, 5};
  // The host path of OUT\<name>, as a flow file names it.
  std::string host_path(const std::string& name) const {
    return std::filesystem::weakly_canonical(path("OUT")).string() + "/" + name;
  }
};

TEST_F(BsoTest, TheBossFilesAreNamedByItsNetAndNodeInLowerCaseHex) {
  const NetAddress node{2, 250, 10, 0};
  EXPECT_EQ(flow_file_path(run_.config, node, Flavour::normal), "OUT\\00fa000a.flo");
  EXPECT_EQ(flow_file_path(run_.config, node, Flavour::crash), "OUT\\00fa000a.clo");
  EXPECT_EQ(flow_file_path(run_.config, node, Flavour::hold), "OUT\\00fa000a.hlo");
  EXPECT_EQ(netmail_packet_path(run_.config, node, Flavour::normal), "OUT\\00fa000a.out");
  EXPECT_EQ(netmail_packet_path(run_.config, node, Flavour::crash), "OUT\\00fa000a.cut");
  EXPECT_EQ(netmail_packet_path(run_.config, node, Flavour::hold), "OUT\\00fa000a.hut");
  EXPECT_EQ(bso_base_path(run_.config, NetAddress{1, 65535, 4096, 0}), "OUT\\ffff1000");
  run_.config.crash_attach = true;
  EXPECT_EQ(flavour_of(run_.config), Flavour::crash);
  run_.config.crash_attach = false;
  run_.config.hold_attach = true;
  EXPECT_EQ(flavour_of(run_.config), Flavour::hold);
}

TEST_F(BsoTest, FlowLinesTellWhatIsStillToBeSent) {
  write("OUT/00fa000a.flo", "#/out/a.mo0\r\n~/out/b.mo0\n^/out/c.pkt\n\n/out/d.tic\n!/out/e\n@/out/f");
  std::optional<std::vector<FlowLine>> lines = read_flow_file("OUT\\00FA000A.FLO");
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 6u);
  const struct {
    const char* text;
    bool pending;
    const char* path;
  } want[] = {{"#/out/a.mo0", true, "/out/a.mo0"}, {"~/out/b.mo0", false, "/out/b.mo0"},
              {"^/out/c.pkt", true, "/out/c.pkt"}, {"/out/d.tic", true, "/out/d.tic"},
              {"!/out/e", false, "/out/e"},        {"@/out/f", true, "/out/f"}};
  for (std::size_t i = 0; i < lines->size(); ++i) {
    EXPECT_EQ((*lines)[i].text, want[i].text);
    EXPECT_EQ((*lines)[i].pending, want[i].pending) << want[i].text;
    EXPECT_EQ((*lines)[i].path, want[i].path) << want[i].text;
  }
  write("OUT/00fa000a.hlo", "#/out/h.mo0\n");
  EXPECT_EQ(pending_flow_paths(run_.config, boss_),
            (std::vector<std::string>{"/out/a.mo0", "/out/c.pkt", "/out/d.tic", "/out/f", "/out/h.mo0"}));
  EXPECT_EQ(read_flow_file("OUT\\MISSING.FLO")->size(), 0u);
}

TEST_F(BsoTest, ALineIsAddedOnceWhileItIsPending) {
  write("OUT/00fa000a.flo", "~#/out/sent.mo0\r\n#/out/a.mo0\r\n");
  ASSERT_TRUE(add_flow_line("OUT\\00fa000a.flo", "#", "/out/b.mo0"));
  ASSERT_TRUE(add_flow_line("OUT\\00fa000a.flo", "#", "/out/a.mo0"));     // pending already
  ASSERT_TRUE(add_flow_line("OUT\\00fa000a.flo", "#", "/out/sent.mo0"));  // sent: listed again
  ASSERT_TRUE(add_flow_line("OUT\\00fa000a.clo", "", "/files/report.txt"));
  EXPECT_EQ(read("OUT/00fa000a.flo"), "~#/out/sent.mo0\n#/out/a.mo0\n#/out/b.mo0\n#/out/sent.mo0\n");
  EXPECT_EQ(read("OUT/00fa000a.clo"), "/files/report.txt\n");
  EXPECT_EQ(outbound(), (std::vector<std::string>{"00fa000a.clo", "00fa000a.flo"}));
}

TEST_F(BsoTest, TheBusyFlagIsExclusiveHoldsThePidAndGoesWithItsHolder) {
  {
    std::optional<BusyFlag> flag = take_busy_flag(run_.config, boss_, 0);
    ASSERT_TRUE(flag.has_value());
    EXPECT_EQ(read("OUT/00fa000a.bsy"), std::to_string(getpid()) + "\n");
    EXPECT_EQ(outbound(), std::vector<std::string>{"00fa000a.bsy"});
  }
  EXPECT_FALSE(testing_support::file_exists(path("OUT/00fa000a.bsy")));
}

// A flag is stale when the process it names does not run (or is this one),
// and whatever it is once it is older than 12 hours; until then a flag that
// names no process is waited for.
TEST_F(BsoTest, AStaleBusyFlagIsTakenOverAndAHeldOneWaitedFor) {
  // The pid of a process that has ended.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dir = "<directory>";
  const struct {
    std::string holder;  // what the flag holds, or a directory
    bool taken_fresh;    // taken when just written; any flag 13 hours old is
  } cases[] = {
      {std::to_string(getppid()), false},       // a running process: waited for, in vain
      {std::to_string(getppid()) + "\r\n", false},
      {"", false},                                 // no pid: a program that holds it, for all we know
      {"binkd at work\n", false},                 // garbage
      {"-1\n", false},                            // a sign: no pid
      {"12x", false},
      {dir, false},                                // a directory: a program's lock, for all we know
      {std::to_string(child) + "\n", true},       // a process that has ended: stale
      {"999999999\n", true},                      // beyond any pid
      {"99999999999999999999\n", true},
      {" " + std::to_string(getpid()) + "\n", true},  // this process failed to remove it
  };
  const std::int64_t old = host::now_seconds() - 13 * 3600;
  for (const auto& c : cases) {
    for (const bool aged : {false, true}) {
      std::filesystem::remove_all(path("OUT/00fa000a.bsy"));
      if (c.holder == dir) {
        std::filesystem::create_directory(path("OUT/00fa000a.bsy"));
      } else {
        write("OUT/00fa000a.bsy", c.holder);
      }
      if (aged) {
        const timeval times[2] = {{static_cast<time_t>(old), 0}, {static_cast<time_t>(old), 0}};
        ASSERT_EQ(utimes(path("OUT/00fa000a.bsy").c_str(), times), 0);
      }
      write("OUT/.MIRLET.999999998.BSY", "999999998\n");  // left by a process killed while taking it
      const bool taken = aged || c.taken_fresh;
      const auto start = std::chrono::steady_clock::now();
      std::optional<BusyFlag> flag = take_busy_flag(run_.config, boss_, 0.3);
      EXPECT_EQ(flag.has_value(), taken) << c.holder << (aged ? ", aged" : "");
      if (taken) {
        EXPECT_EQ(read("OUT/00fa000a.bsy"), std::to_string(getpid()) + "\n") << c.holder;
      } else {
        EXPECT_EQ(host::last_error(), EBUSY) << c.holder;
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << c.holder;
        if (c.holder != dir) {
          EXPECT_EQ(read("OUT/00fa000a.bsy"), c.holder);
        }
      }
      EXPECT_FALSE(testing_support::file_exists(path("OUT/.MIRLET.999999998.BSY")));
    }
  }
}

// A stale directory with files in it is left alone: the files are not ours
// to delete, and the run stops as with a held flag.
TEST_F(BsoTest, AStaleBusyDirectoryWithFilesInItIsLeftAlone) {
  write("OUT/00fa000a.bsy/note", "kept");
  const std::int64_t old = host::now_seconds() - 13 * 3600;
  const timeval times[2] = {{static_cast<time_t>(old), 0}, {static_cast<time_t>(old), 0}};
  ASSERT_EQ(utimes(path("OUT/00fa000a.bsy").c_str(), times), 0);
  EXPECT_FALSE(take_busy_flag(run_.config, boss_, 0).has_value());
  EXPECT_EQ(host::last_error(), ENOTEMPTY);
  EXPECT_EQ(read("OUT/00fa000a.bsy/note"), "kept");
  EXPECT_EQ(outbound(), std::vector<std::string>{"00fa000a.bsy"});
}

TEST_F(BsoTest, AFlagThatCannotBeMadeReportsWhyAndLeavesNothing) {
  const host::FaultOp ops[] = {
      host::FaultOp::create,  // the temporary flag is never made: deleting it fails too
      host::FaultOp::write,   // it is made, and deleted
  };
  for (const host::FaultOp op : ops) {
    host::clear_faults();
    host::inject_fault(op, EIO);
    EXPECT_FALSE(take_busy_flag(run_.config, boss_, 0).has_value()) << static_cast<int>(op);
    host::clear_faults();
    EXPECT_EQ(host::last_error(), EIO) << static_cast<int>(op);
    EXPECT_TRUE(outbound().empty()) << static_cast<int>(op);
  }
}

TEST_F(BsoTest, ABundleWaitsWhileAPendingFlowLineNamesIt) {
  write("OUT/00000000.mo0", "bundle");
  write("OUT/00000000.tu1", "bundle");
  EXPECT_EQ(waiting_bundle(run_.config, own_, boss_), std::nullopt);
  write("OUT/00fa000a.flo", "~#" + host_path("00000000.mo0") + "\n#/elsewhere/00000000.we0\n#" +
                                host_path("00000001.tu0") + "\n#" + host_path("00000000.tu1") + "\n");
  EXPECT_EQ(waiting_bundle(run_.config, own_, boss_), host_path("00000000.tu1"));
  console_.out.clear();
  EXPECT_TRUE(bundle_waits(run_.config, "OUT\\00000000.TU1"));
  EXPECT_EQ(console_.out, "    ARCmail 00000000.tu1 for 250/10 waiting to be sent\n");
  EXPECT_FALSE(bundle_waits(run_.config, "OUT\\00000000.MO0"));  // marked sent
  write("OUT/00fa000a.flo", "");
  write("OUT/00fa000a.hlo", "#" + host_path("00000000.mo0") + "\n");
  console_.out.clear();
  EXPECT_TRUE(bundle_waits(run_.config, "OUT\\00000000.MO0"));
  EXPECT_EQ(console_.out, "    ARCmail 00000000.mo0 for 250/10 being held for pickup\n");
}

TEST_F(BsoTest, ANewBundleIsListedForTruncationAfterSending) {
  write("OUT/00000000.tu0", "bundle");
  ASSERT_TRUE(log_open("POINT.LOG"));
  announce_bundle(run_.config, own_, boss_, "00000000.TU0");
  announce_bundle(run_.config, own_, boss_, "00000000.TU0");  // once while pending
  log_close();
  EXPECT_EQ(read("OUT/00fa000a.flo"), "#" + host_path("00000000.tu0") + "\n");
  EXPECT_TRUE(netmail().empty());  // no attach message
  EXPECT_NE(read("POINT.LOG").find("# 14:02:33  Listing " + host_path("00000000.tu0") + " in OUT/00fa000a.flo"),
            std::string::npos);
  // -c: the crash flow file.
  run_.config.crash_attach = true;
  announce_bundle(run_.config, own_, boss_, "00000000.TU0");
  EXPECT_EQ(read("OUT/00fa000a.clo"), "#" + host_path("00000000.tu0") + "\n");
}

TEST_F(BsoTest, AMailerThatKeepsTheFlagStopsTheRunBeforeAnythingChanges) {
  write("OUT/00fa000a.bsy", std::to_string(getppid()));
  EXPECT_EQ(exit_code_of([&] { hold_mailer(run_.config, boss_); }), 29);
  EXPECT_NE(console_.err.find("The busy flag OUT/00fa000a.bsy is held"), std::string::npos) << console_.err;
  EXPECT_TRUE(console_.err.ends_with("\n  Mailer busy\n"));
  // With attach messages nothing is held.
  run_.config.mailer = MailerMode::attach;
  EXPECT_FALSE(hold_mailer(run_.config, boss_).flag.has_value());
}

}  // namespace
