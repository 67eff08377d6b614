#include "app/check.h"

#include <filesystem>
#include <map>

#include "app/point_test_support.h"
#include "app/run.h"
#include "frame/journal.h"
#include "host/lock.h"

namespace {

namespace fs = std::filesystem;

// Every entry below `root` with its size and modification time: what a run
// that changes nothing leaves as it found.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).string();
    const auto stamp = fs::last_write_time(e.path()).time_since_epoch().count();
    entries[rel] =
        (e.is_regular_file() ? std::to_string(e.file_size()) : std::string("dir")) + "@" + std::to_string(stamp);
  }
  return entries;
}

const char kChecking[] = "Mirlet 1.00/b\n\n  Checking control file (MIRLET.CTL) and areas file (AREAS.BBS) ...\n";

class CheckTest : public AppTest {
 protected:
  CheckTest() { lay_out_point_files(dir_.path()); }
  int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return run_mirlet(args, env);
  }
};

TEST_F(CheckTest, ASoundPointChecksCleanAndNothingIsWritten) {
  // What an interrupted run left stays for the next run to finish (here a
  // toss journal whose first record a crash cut short, and a file of the
  // old unpacking journal's name in the inbound, which is no journal), and
  // neither the lock nor the log is made.
  write("Base/toss.jnl", std::string("\x1a\x00\x00\x00\x01", 5));
  write("In/unpack.jnl", "half a journal");
  const auto before = snapshot(dir_.path());
  EXPECT_EQ(run({"check"}), 0);
  EXPECT_EQ(console_.out, std::string(kChecking) + "  No problems found\n");
  EXPECT_EQ(console_.err, "");
  EXPECT_EQ(snapshot(dir_.path()), before);
  EXPECT_FALSE(log_is_open());
}

TEST_F(CheckTest, FindingsAreListedOneALineAndEndTheRunWith34) {
  write("MIRLET.CTL", point_control(dir_.path()) + "hudosn Base\r\nmailer binkley\r\n");
  write("AREAS.BBS", "1 LOCAL\r\n1 NET.CHAT\r\n");
  write("Base/MSGHDR.BBS", "");
  write("Base/msghdr.bbs", "");
  const auto before = snapshot(dir_.path());
  EXPECT_EQ(run({"check"}), 34);
  // The two spellings come in the directory's order.
  std::string out = console_.out;
  const std::string swapped = "msghdr.bbs and MSGHDR.BBS";
  if (const std::size_t at = out.find(swapped); at != std::string::npos) {
    out.replace(at, swapped.size(), "MSGHDR.BBS and msghdr.bbs");
  }
  EXPECT_EQ(out, std::string(kChecking) +
                     "MIRLET.CTL:3: the message base directory holds both MSGHDR.BBS and msghdr.bbs: every "
                     "run stops with exit code 5\n"
                     "MIRLET.CTL:10: unknown keyword 'hudosn': the line is passed over\n"
                     "MIRLET.CTL:11: mailer 'binkley' is neither 'attach' nor 'bso': the line is passed over\n"
                     "AREAS.BBS:2: the board 1 is given to LOCAL on line 1 already: both areas would share "
                     "it\n");
  EXPECT_EQ(console_.err, "\n  Check found problems in the set-up\n");
  EXPECT_EQ(snapshot(dir_.path()), before);
}

// The news server's lines: each that it would pass over (the password of a
// user line never shown), and passwords in a control file others may read.
TEST_F(CheckTest, NntpLinesThatDoNotReadAndPasswordsOthersMayReadAreFindings) {
  write("MIRLET.CTL", point_control(dir_.path()) +
                          "nntp listen 127.0.0.1\r\nnntp user joe pw-never-shown\r\nnntp charset EBCDIC\r\n"
                          "nntp timeout 0\r\nnntp user joe s3cret Joe Bloggs\r\nnntp connections 8\r\n");
  fs::permissions(path("MIRLET.CTL"), fs::perms::others_read, fs::perm_options::add);
  EXPECT_EQ(run({"check"}), 34);
  EXPECT_EQ(console_.out, std::string(kChecking) +
                              "MIRLET.CTL: the line 'nntp listen ...' is passed over: it reads 'nntp listen "
                              "<address>:<port>'\n"
                              "MIRLET.CTL: the line 'nntp user ...' is passed over: it reads 'nntp user <login> "
                              "<password> <FidoNet name>'\n"
                              "MIRLET.CTL: the line 'nntp charset ...' is passed over: it names no charset MIRLET "
                              "knows (CP437, CP850, CP866, LATIN-1, KOI8-R, UTF-8)\n"
                              "MIRLET.CTL: the line 'nntp timeout ...' is passed over: it reads 'nntp timeout "
                              "<1..86400 seconds>'\n"
                              "MIRLET.CTL: holds the passwords of 'nntp user' lines and others may read it: chmod "
                              "o-r it\n");
  EXPECT_EQ(console_.out.find("pw-never-shown"), std::string::npos);
  // Kept from others, and every line right: no finding.
  write("MIRLET.CTL", point_control(dir_.path()) + "nntp user joe s3cret Joe Bloggs\r\nnntp listen 127.0.0.1:0\r\n");
  fs::permissions(path("MIRLET.CTL"), fs::perms::others_read, fs::perm_options::remove);
  console_.out.clear();
  EXPECT_EQ(run({"check"}), 34);
  EXPECT_NE(console_.out.find("'nntp listen ...' is passed over"), std::string::npos) << console_.out;
  write("MIRLET.CTL", point_control(dir_.path()) + "nntp user joe s3cret Joe Bloggs\r\nnntp listen [::1]:119\r\n");
  console_.out.clear();
  EXPECT_EQ(run({"check"}), 0);
  EXPECT_EQ(console_.out, std::string(kChecking) + "  No problems found\n");
}

// A journal that would stop every run with exit code 36 is a finding, read
// and left as it is: a cut unpacking journal, a scan journal naming a file
// outside the outbound directory, a pack journal naming a file that is no
// base file, a toss journal that is no record at all.  One named UNPACK.JNL
// in the inbound directory is a file the other side sent, no journal.
TEST_F(CheckTest, ADamagedJournalIsAFindingAndStaysAsItIs) {
  write("Base/UNPACK.JNL", "half a journal");
  write("Base/SCAN.JNL", std::string("\x12\0\0\0\x02\x0d\0../MIRLET.CTL\0\0\0\0", 22) + "crc!");
  write("In/UNPACK.JNL", "half a journal");
  write("Base/TOSS.JNL", "half a journal");
  {
    // A pack's switch record naming a file that is no base file.
    const std::uint8_t payload[] = {10, 0, 'M', 'I', 'R', 'L', 'E', 'T', '.', 'C', 'T', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::optional<Journal> pack = journal_start(path("Base/PACK.JNL"));
    ASSERT_TRUE(pack && pack->append('S', payload));
  }
  const auto before = snapshot(dir_.path());
  EXPECT_EQ(run({"check"}), 34);
  EXPECT_NE(console_.out.find("UNPACK.JNL: the journal is damaged: its 14 bytes hold no whole record; every run "
                              "stops with exit code 36\n"),
            std::string::npos)
      << console_.out;
  EXPECT_NE(console_.out.find("SCAN.JNL: the journal is damaged: "), std::string::npos) << console_.out;
  EXPECT_NE(console_.out.find("PACK.JNL: the journal is damaged: its switch record names a file that is no base file"),
            std::string::npos)
      << console_.out;
  EXPECT_NE(console_.out.find("TOSS.JNL: the journal is damaged: "), std::string::npos) << console_.out;
  EXPECT_EQ(console_.out.find("In/UNPACK.JNL"), std::string::npos) << console_.out;
  EXPECT_EQ(console_.out.find("In\\UNPACK.JNL"), std::string::npos) << console_.out;
  EXPECT_EQ(snapshot(dir_.path()), before);
  EXPECT_FALSE(log_is_open());
}

// The serial file of the MSGIDs that would stop every post is a finding,
// read and left as it is; a sound one is none.
TEST_F(CheckTest, ADamagedMsgidSerialFileIsAFinding) {
  ASSERT_EQ(run({"post", "--area=LOCAL", "--from=Alice", "--subject=s", "--text=t"}), 0) << console_.err;
  ASSERT_EQ(run({"check"}), 0) << console_.out;
  write("MSGID.SER", "garbage");
  const auto before = snapshot(dir_.path());
  EXPECT_EQ(run({"check"}), 34);
  EXPECT_NE(console_.out.find("\nMSGID.SER: the serial file of the MSGIDs is damaged: it does not hold the serial "
                              "of the last MSGID given"),
            std::string::npos)
      << console_.out;
  EXPECT_NE(console_.out.find(": mirlet post and areafix stop with exit code 38\n"), std::string::npos)
      << console_.out;
  EXPECT_EQ(snapshot(dir_.path()), before);
}

// A run checks the base's summaries only as far as that is cheap; an index
// record in the middle that names the wrong message is seen by the check,
// which reads every header, stays through a toss, and goes with a pack.
TEST_F(CheckTest, AFaultOnlyTheHeadersShowIsAFindingThatThePackRepairs) {
  write_point_packets(dir_.path(), "three");
  ASSERT_EQ(run({"toss"}), 0);
  std::string idx = read("Base/MSGIDX.BBS");
  ASSERT_GE(idx.size(), 9u);
  idx[3] = idx[0];  // position 1 names the number of position 0
  idx[4] = idx[1];
  write("Base/MSGIDX.BBS", idx);
  const auto before = snapshot(dir_.path());
  EXPECT_EQ(run({"check"}), 34);
  EXPECT_NE(console_.out.find("MSGIDX.BBS disagrees with the headers at 1 positions; 'mirlet pack' repairs it\n"),
            std::string::npos)
      << console_.out;
  EXPECT_EQ(snapshot(dir_.path()), before);
  ASSERT_EQ(run({"toss"}), 0);
  EXPECT_EQ(read("Base/MSGIDX.BBS"), idx);
  ASSERT_EQ(run({"pack"}), 0);
  EXPECT_EQ(run({"check"}), 0) << console_.out;
  EXPECT_EQ(console_.out, std::string(kChecking) + "  No problems found\n");
}

TEST_F(CheckTest, TheOptionsAndTheHomeDirectoryNameTheFilesChecked) {
  fs::create_directory(path("Home"));
  fs::rename(path("MIRLET.CTL"), path("Home/POINT.CTL"));
  fs::rename(path("AREAS.BBS"), path("Home/MY.BBS"));
  EXPECT_EQ(run({"check", "-aPoint.Ctl", "-fmy.bbs"}, {"MIRLET=" + path("Home")}), 0);
  // Named where they were found.
  EXPECT_EQ(console_.out, "Mirlet 1.00/b\n\n  Checking control file (" + path("Home") + "/POINT.CTL) and areas file (" +
                              path("Home") + "/MY.BBS) ...\n  No problems found\n");
  EXPECT_EQ(run({"check"}, {"MIRLET=" + path("Home")}), 34);
  EXPECT_NE(console_.out.find("MIRLET.CTL: the control file cannot be opened"), std::string::npos) << console_.out;
  // The end names no file: the findings have said which.
  EXPECT_EQ(console_.err, "\n  Check found problems in the set-up\n");
}

TEST_F(CheckTest, TheCheckDoesNotWaitForTheLockOfARun) {
  host::LockResult held = host::lock_file(path("MIRLET.LCK"), 0);
  ASSERT_EQ(held.outcome, host::LockOutcome::locked);
  EXPECT_EQ(run({"toss"}, {"MIRLET_LOCK_WAIT=0"}), 24);  // a run would stop here
  EXPECT_EQ(run({"check"}, {"MIRLET_LOCK_WAIT=0"}), 0);
  EXPECT_EQ(console_.out, std::string(kChecking) + "  No problems found\n");
}

// The installed samples are a sound set-up once their directories exist.
TEST_F(CheckTest, TheSampleControlAndAreasFilesCheckClean) {
  if (!testing_support::find_on_path("zip") && !testing_support::under_ci()) GTEST_SKIP() << "zip is not installed";
  const std::string spool = path("spool");
  for (const char* dir : {"base", "netmail", "inb", "outb", "mirlet"}) fs::create_directories(spool + "/" + dir);
  std::string control = testing_support::read_file(std::string(MIRLET_EXAMPLES_DIR) + "/mirlet.ctl").value_or("");
  ASSERT_NE(control.find("/var/spool/ftn/"), std::string::npos);
  for (std::size_t at; (at = control.find("/var/spool/ftn")) != std::string::npos;) {
    control.replace(at, std::string("/var/spool/ftn").size(), spool);
  }
  testing_support::write_file(spool + "/mirlet/mirlet.ctl", control);
  fs::copy_file(std::string(MIRLET_EXAMPLES_DIR) + "/areas.bbs", spool + "/mirlet/areas.bbs");
  fs::remove(path("MIRLET.CTL"));
  fs::remove(path("AREAS.BBS"));
  EXPECT_EQ(run({"check"}, {"MIRLET=" + spool + "/mirlet"}), 0) << console_.out;
  EXPECT_TRUE(console_.out.ends_with("  No problems found\n")) << console_.out;
}

}  // namespace
