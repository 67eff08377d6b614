// Runs the real mirlet program in a temporary directory and compares its
// standard output, standard error and exit code byte for byte.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <span>
#include <vector>

#include "host/ascii.h"
#include "host/lock.h"
#include "msgbase/base_check.h"
#include "msgbase/message_base.h"
#include "testing/expected_output.h"
#include "testing/packet_fixture.h"
#include "testing/test_support.h"

namespace {

using testing_support::ProgramRun;

using testing_support::kBanner;
using testing_support::kUsage;

class MirletProgramTest : public ::testing::Test {
 protected:
  ProgramRun mirlet(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    env.push_back("TZ=UTC0");
    return testing_support::run_program(MIRLET_BINARY, args, dir_.path(), env);
  }
  void write(const std::string& rel, const std::string& contents) { testing_support::write_file(dir_ / rel, contents); }

  testing_support::TempDir dir_;
};

TEST_F(MirletProgramTest, BannerAndUsage) {
  ProgramRun alone = mirlet({});
  EXPECT_EQ(alone.out, std::string(kBanner) + kUsage);
  EXPECT_EQ(alone.err, "");
  EXPECT_EQ(alone.exit_code, 0);
  // What the program does not understand: the usage on standard error, 64.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-s"}, {"/?"}, {"junk"}, {"tosss"}}) {
    ProgramRun run = mirlet(args);
    EXPECT_EQ(run.out, kBanner) << args[0];
    EXPECT_EQ(run.err, kUsage) << args[0];
    EXPECT_EQ(run.exit_code, 64) << args[0];
  }
}

TEST_F(MirletProgramTest, ARunWithControlAndAreasFileEndsWithZero) {
  testing_support::TempDir drive;
  write("Mirlet.Ctl",
        "address 2:250/10.5\r\nbossnode 2:250/10\r\nfakenet 1:999/5\r\nlogfile c:\\logs\\point.log\r\n"
        "hudson c:\\base\r\nnetmail c:\\net\r\ninbound c:\\in\r\n");
  write("areas.bbs", "; areas of the point\r\n1 LOCAL\r\n2 NET.CHAT\r\n3 FIDO.TEST\r\n");
  for (const char* dir : {"Logs", "Base", "Net", "In"}) testing_support::write_file(drive / (std::string(dir) + "/.keep"), "");
  ProgramRun run = mirlet({"toss", "-l"}, {"DOS_DRIVE_C=" + drive.path()});
  EXPECT_EQ(run.out, std::string(kBanner) +
                         "\n  Reading control file (Mirlet.Ctl) ... (2:250/10.5) <1:999/5>\n"
                         "  Reading areas file (areas.bbs) ... 3 areas defined\n"
                         "\n  Scanning netmail area, looking for stray echomail ...\n    No messages to import\n"
                         "  Scanning inbound directory for packets ...\n    No packets to process\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  // Files MIRLET creates get lower-case names on Linux.
  std::string log = testing_support::read_file(drive / "Logs/point.log").value_or("<missing>");
  const std::regex expected("\r\n----------  [A-Z][a-z]{2} \\d\\d [A-Z][a-z]{2} \\d\\d Mirlet 1/b\r\n"
                            "# \\d\\d:\\d\\d:\\d\\d  Toss\r\n(# \\d\\d:\\d\\d:\\d\\d  .*\r\n){4}");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;

  // Quiet, the run prints nothing but warnings and errors; the log is as
  // full as ever.  A packet that is no packet is warned of.
  testing_support::write_file(drive / "In/00000001.PKT", "not a packet");
  ProgramRun quiet = mirlet({"toss", "-q"}, {"DOS_DRIVE_C=" + drive.path()});
  EXPECT_EQ(quiet.out, "");
  EXPECT_NE(quiet.err.find("is not an FTSC type-2 packet, set aside as"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.exit_code, 4);
  const std::string quiet_log =
      testing_support::read_file(drive / "Logs/point.log").value_or("<missing>").substr(log.size());
  EXPECT_NE(quiet_log.find("Looking for packets"), std::string::npos) << quiet_log;
}

// The user's own files may be links to where the user keeps them: a
// control file, areas file and log linked in serve as the files themselves.
TEST_F(MirletProgramTest, TheControlAreasAndLogFilesMayBeLinks) {
  testing_support::TempDir elsewhere;
  testing_support::write_file(elsewhere / "point.ctl",
                              "address 2:250/10.5\r\nbossnode 2:250/10\r\nlogfile point.log\r\n"
                              "hudson base\r\nnetmail net\r\ninbound in\r\n");
  testing_support::write_file(elsewhere / "areas.bbs", "1 LOCAL\r\n");
  testing_support::write_file(elsewhere / "point.log", "");
  for (const char* dir : {"base", "net", "in"}) write(std::string(dir) + "/.keep", "");
  std::filesystem::create_symlink(elsewhere / "point.ctl", dir_ / "mirlet.ctl");
  std::filesystem::create_symlink(elsewhere / "areas.bbs", dir_ / "areas.bbs");
  std::filesystem::create_symlink(elsewhere / "point.log", dir_ / "point.log");
  ProgramRun run = mirlet({"toss", "-l"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("Reading areas file (areas.bbs) ... 1 areas defined"), std::string::npos) << run.out;
  EXPECT_NE(testing_support::read_file(elsewhere / "point.log").value_or("").find("Toss"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "point.log"));
}

TEST_F(MirletProgramTest, FatalErrorsEndWithTheirNumberAndFrame) {
  const struct {
    const char* control;
    const char* areas;
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } cases[] = {
      // A file not found is named where it was looked for, with the reason
      // and what to do.
      {nullptr, "1 LOCAL\n", {"toss"}, 10,
       "\n  Unable to open control file\n  @/mirlet.ctl: No such file or directory (the control file is looked for in "
       "the current directory and in the directory the environment variable MIRLET names; set MIRLET to the folder "
       "that holds it)\n"},
      {"address 2:250/10.5\nbossnode 2:250/10\n", nullptr, {"toss"}, 14,
       "\n  Areas file is empty\n  @/areas.bbs: No such file or directory (the areas file is looked for in the "
       "current directory and in the directory the environment variable MIRLET names; set MIRLET to the folder that "
       "holds it)\n"},
      {"address 2:250/10.5\n", "1 LOCAL\n", {"scan"}, 20,
       "\n  Unable to parse network addresses from control file\n  MIRLET.CTL: no bossnode line\n"},
      {"logfile c:\\point.log\n", "1 LOCAL\n", {"scan"}, 22,
       "\n  Unable to open logfile\n  C:/POINT.LOG: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    if (c.control) testing_support::write_file(dir / "MIRLET.CTL", c.control);
    if (c.areas) testing_support::write_file(dir / "AREAS.BBS", c.areas);
    ProgramRun run = testing_support::run_program(MIRLET_BINARY, c.args, dir.path(), {"TZ=UTC0"});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.err;
    std::string err = c.err;  // "@" stands for the directory the run started in
    if (const std::size_t at = err.find('@'); at != std::string::npos) {
      err.replace(at, 1, std::filesystem::canonical(dir.path()).string());
    }
    EXPECT_EQ(run.err, err);
    EXPECT_TRUE(run.out.starts_with(kBanner)) << run.out;
  }
}

// A run lock that cannot be made is not another run at work: the folder
// MIRLET names does not exist, or may not be written.
TEST_F(MirletProgramTest, ARunLockThatCannotBeMadeSaysWhereAndWhy) {
  testing_support::TempDir dir;
  const std::string home = std::filesystem::canonical(dir.path()).string() + "/nope";
  ProgramRun run = testing_support::run_program(MIRLET_BINARY, {"toss"}, dir.path(), {"TZ=UTC0", "MIRLET=" + home});
  EXPECT_EQ(run.exit_code, 39);
  EXPECT_EQ(run.err, "\n  Unable to take the run lock\n  " + home +
                         "/mirlet.lck: No such file or directory (the folder the environment variable MIRLET names "
                         "must exist and be writable)\n");
}

// A scan with the real zip archiver: the bundle holds the packet, the attach
// message names the bundle, and the next run's housekeeping, after the mailer
// sent the bundle, truncates nothing and kills nothing of today.
TEST_F(MirletProgramTest, AScanBundlesItsPacketWithZip) {
  if (!testing_support::find_on_path("zip") || !testing_support::find_on_path("unzip")) {
    if (testing_support::under_ci()) FAIL() << "zip or unzip is not installed";
    GTEST_SKIP() << "zip or unzip is not installed";
  }
  write("MIRLET.CTL",
        "address 2:250/10.5\nbossnode 2:250/10\nhudson Base\nnetmail Net\ninbound In\noutbound Out\n"
        "compress zip -j -q %a %f\n");
  write("AREAS.BBS", "2 NET.CHAT\n");
  for (const char* d : {"Base", "Net", "In", "Out"}) write(std::string(d) + "/.keep", "");
  // One local message waiting to be sent, as a message editor leaves it.
  const std::string text = "Hello boss\r";
  std::string header(187, '\0');
  header[0] = 1;                                  // message 1
  header[10] = 1;                                 // one text block
  header[24] = 0x60;                              // local, not yet sent
  header[26] = 2;                                 // board 2
  write("Base/MSGHDR.BBS", header);
  write("Base/MSGIDX.BBS", std::string("\x01\x00\x02", 3));
  std::string info(406, '\0');
  info[2] = 1;                                    // high_msg 1
  write("Base/MSGINFO.BBS", info);
  std::string block(256, '\0');
  block[0] = static_cast<char>(text.size());
  block.replace(1, text.size(), text);
  write("Base/MSGTXT.BBS", block);
  write("Base/MSGTOIDX.BBS", std::string(36, '\0'));

  const std::string path_env = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  ProgramRun run = mirlet({"scan", "-e"}, {path_env});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> out = testing_support::list_dir(dir_ / "Out");
  ASSERT_EQ(out.size(), 2u);  // .keep and the bundle
  const std::string bundle = out[0] == ".keep" ? out[1] : out[0];
  EXPECT_TRUE(std::regex_match(bundle, std::regex("00000000\\.(su|mo|tu|we|th|fr|sa)0"))) << bundle;

  testing_support::TempDir unpacked;
  ASSERT_EQ(std::system(("unzip -q -d '" + unpacked.path() + "' '" + (dir_ / ("Out/" + bundle)) + "'").c_str()), 0);
  const std::vector<std::string> packets = testing_support::list_dir(unpacked.path());
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_TRUE(std::regex_match(packets[0], std::regex("[0-9a-f]{8}\\.pkt"))) << packets[0];
  const std::string packet = testing_support::read_file(unpacked / packets[0]).value_or("");
  EXPECT_NE(packet.find(std::string("AREA:NET.CHAT\r\x01PID: Mirlet 1/b\r\n") + text + "SEEN-BY: 250/10\r" +
                        std::string(3, '\0')),
            std::string::npos);

  const std::string attach = testing_support::read_file(dir_ / "Net/1.msg").value_or("");
  ASSERT_GE(attach.size(), 190u);
  EXPECT_EQ(attach.substr(0, 8), std::string("ARCmail\0", 8));
  // The attach message names it in DOS form, upper case.
  EXPECT_EQ(attach.substr(72, 4 + bundle.size() + 1), "OUT\\" + host::upper_case(bundle) + std::string(1, '\0'));

  // The mailer sends the bundle: it truncates it and deletes the attach message.
  testing_support::write_file(dir_ / ("Out/" + bundle), "");
  std::filesystem::remove(dir_ / "Net/1.MSG");
  run = mirlet({"toss"}, {path_env});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\n  Examining existing ARCmail bundle(s) ...\n\n  Scanning netmail area"), std::string::npos)
      << run.out;
  EXPECT_TRUE(testing_support::file_exists(dir_ / ("Out/" + bundle)));
}

// Two runs on one point: the lock makes the second wait for the first, so
// their writes never interleave and every message is stored once.
class RunLockTest : public MirletProgramTest {
 protected:
  void lay_out_point(int packets, int messages) {
    write("MIRLET.CTL", "address 2:250/10.5\r\nbossnode 2:250/10\r\nhudson base\r\nnetmail net\r\ninbound in\r\n");
    write("AREAS.BBS", "1 LOCAL\r\n");
    write("base/.keep", "");
    write("net/.keep", "");
    for (int p = 0; p < packets; ++p) {
      testing_support::FixturePacket packet;
      for (int m = 0; m < messages; ++m) {
        testing_support::FixtureMessage message;
        message.subject = std::to_string(p) + "/" + std::to_string(m);
        message.text = "AREA:LOCAL\rmessage " + message.subject + "\r";
        packet.messages.push_back(message);
      }
      write("in/" + std::to_string(p) + ".PKT", testing_support::packet_bytes(packet));
    }
  }
  std::vector<std::string> env() const { return {"MIRLET=" + dir_.path(), "TZ=UTC0"}; }

  // Waits for each of the child processes `children` and expects it to end
  // with exit code 0.
  static void expect_all_end_well(std::span<const pid_t> children) {
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
};

TEST_F(RunLockTest, TwoRunsStartedTogetherStoreEveryMessageOnce) {
  lay_out_point(30, 40);
  pid_t children[2];
  for (pid_t& child : children) {
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(testing_support::run_program(MIRLET_BINARY, {"toss"}, dir_.path(), env()).exit_code);
  }
  expect_all_end_well(children);
  std::optional<MessageBase> base = base_open(dir_ / "base/");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base_count(*base), 30 * 40);
  std::set<std::string> subjects;
  for (int p = 0; p < base_count(*base); ++p) {
    HeaderRecord h;
    ASSERT_TRUE(base_read_header_at(*base, p, h));
    EXPECT_TRUE(subjects.insert(h.subject).second) << h.subject << " stored twice";
  }
  EXPECT_EQ(base_check(*base, false), std::vector<std::string>{});
}

// Posts started together, with a toss of packets among them: each post
// waits for the run before it, so every message is stored once and each has
// a MSGID serial of its own; a body piped in on standard input is read whole,
// its UTF-8 written in CP437 with CR line ends.
TEST_F(RunLockTest, PostsStartedTogetherEachStoreOneMessageWithAMsgidOfItsOwn) {
  lay_out_point(3, 20);
  write("body.txt", "Gr\u00fc\u00dfe\r\nfrom a pipe\n");
  constexpr int kPosts = 8;
  std::vector<pid_t> children;
  for (int i = 0; i <= kPosts; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (i == kPosts) _exit(testing_support::run_program(MIRLET_BINARY, {"toss"}, dir_.path(), env()).exit_code);
      const std::string post = std::string(MIRLET_BINARY) + " post --area=LOCAL --from=Alice --subject=post" +
                               std::to_string(i) + " < body.txt";
      _exit(testing_support::run_program("/bin/sh", {"-c", post}, dir_.path(), env()).exit_code);
    }
    children.push_back(child);
  }
  expect_all_end_well(children);
  std::optional<MessageBase> base = base_open(dir_ / "base/");
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base_count(*base), 3 * 20 + kPosts);
  std::set<std::string> posts;
  std::set<std::string> msgids;
  for (int p = 0; p < base_count(*base); ++p) {
    HeaderRecord h;
    ASSERT_TRUE(base_read_header_at(*base, p, h));
    if (!h.subject.starts_with("post")) continue;
    EXPECT_TRUE(posts.insert(h.subject).second) << h.subject << " stored twice";
    const std::string text = base_read_text(*base, h).value_or("");
    EXPECT_NE(text.find("\rGr\x81\xe1" "e\rfrom a pipe\r--- Mirlet "), std::string::npos) << text;
    msgids.insert(text.substr(0, text.find('\r')));
  }
  EXPECT_EQ(posts.size(), static_cast<std::size_t>(kPosts));
  EXPECT_EQ(msgids.size(), static_cast<std::size_t>(kPosts));
  EXPECT_EQ(base_check(*base, false), std::vector<std::string>{});
}

TEST_F(RunLockTest, ARunThatFindsThePointLockedWaitsThenEndsChangingNothing) {
  lay_out_point(1, 1);
  write("MIRLET.CTL", "address 2:250/10.5\r\nbossnode 2:250/10\r\nhudson base\r\nnetmail net\r\ninbound in\r\n"
                      "logfile point.log\r\n");
  host::LockResult held = host::lock_file(dir_ / "MIRLET.LCK", 0);
  ASSERT_EQ(held.outcome, host::LockOutcome::locked);
  std::vector<std::string> e = env();
  e.push_back("MIRLET_LOCK_WAIT=1");
  const auto start = std::chrono::steady_clock::now();
  ProgramRun run = testing_support::run_program(MIRLET_BINARY, {"toss"}, dir_.path(), e);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.exit_code, 24);
  EXPECT_EQ(run.out, std::string(kBanner) + "\n  Waiting for another MIRLET run to end ...\n");
  EXPECT_EQ(run.err, "\n  Another MIRLET run is working on this point\n");
  EXPECT_GE(waited, 1.0);
  EXPECT_LT(waited, 10.0);
  EXPECT_TRUE(testing_support::file_exists(dir_ / "in/0.PKT"));
  EXPECT_FALSE(testing_support::file_exists(dir_ / "point.log"));
  EXPECT_FALSE(testing_support::file_exists(dir_ / "base/MSGHDR.BBS"));
  // Once the other run has ended, the point is free again.
  held.lock.reset();
  EXPECT_EQ(testing_support::run_program(MIRLET_BINARY, {"toss"}, dir_.path(), env()).exit_code, 0);
  EXPECT_FALSE(testing_support::file_exists(dir_ / "in/0.PKT"));
}

}  // namespace
