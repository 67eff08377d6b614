// Runs the real mirlet program in a temporary directory and compares its
// standard output, standard error and exit code byte for byte.
#include <gtest/gtest.h>

#include <regex>

#include "testing/test_support.h"

namespace {

using testing_support::ProgramRun;

const char kBanner[] = "Mirlet 1.00/b\n";
const char kUsage[] = "\nUsage: MIRLET <toss|scan> [-cshtie] [-d<kb>] [-f<areas>] [-a<config>] [-l<log>]\n";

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
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"-s"}, {"/?"}, {"junk"}}) {
    ProgramRun run = mirlet(args);
    EXPECT_EQ(run.out, std::string(kBanner) + kUsage);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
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
                         "\n  Reading control file (MIRLET.CTL) ... (2:250/10.5) <1:999/5>\n"
                         "  Reading areas file (AREAS.BBS) ... 3 areas defined\n"
                         "\n  Scanning netmail area, looking for stray echomail ...\n    No messages to import\n"
                         "  Scanning inbound directory for packets ...\n    No packets to process\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  std::string log = testing_support::read_file(drive / "Logs/POINT.LOG").value_or("<missing>");
  const std::regex expected("\r\n----------  [A-Z][a-z]{2} \\d\\d [A-Z][a-z]{2} \\d\\d Mirlet 1/b\r\n"
                            "# \\d\\d:\\d\\d:\\d\\d  Toss\r\n(# \\d\\d:\\d\\d:\\d\\d  .*\r\n){4}");
  EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(MirletProgramTest, FatalErrorsEndWithTheirNumberAndFrame) {
  const struct {
    const char* control;
    const char* areas;
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  } cases[] = {
      {nullptr, "1 LOCAL\n", {"toss"}, 10, "\n  Unable to open control file\n"},
      {"address 2:250/10.5\nbossnode 2:250/10\n", nullptr, {"toss"}, 14, "\n  Areas file is empty\n"},
      {"address 2:250/10.5\n", "1 LOCAL\n", {"scan"}, 20, "\n  Unable to parse network addresses from control file\n"},
      {"logfile c:\\point.log\n", "1 LOCAL\n", {"scan"}, 22, "\n  Unable to open logfile\n"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    if (c.control) testing_support::write_file(dir / "MIRLET.CTL", c.control);
    if (c.areas) testing_support::write_file(dir / "AREAS.BBS", c.areas);
    ProgramRun run = testing_support::run_program(MIRLET_BINARY, c.args, dir.path(), {"TZ=UTC0"});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(run.out.starts_with(kBanner)) << run.out;
  }
}

}  // namespace
