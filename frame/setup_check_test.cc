#include "frame/setup_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "frame/control_file.h"
#include "frame/frame_test_support.h"
#include "frame/run_config.h"
#include "host/ascii.h"

namespace {

// A point whose set-up is sound: its four folders, a control file naming
// them, an archiver that can be started and two areas.  Each case of the
// tables below plants one mistake in it.
const std::vector<std::string> kSoundControl = {
    "address 2:250/10.5",       // 1
    "bossnode 2:250/10",        // 2
    "hudson Base",              // 3
    "netmail Net",              // 4
    "inbound In",               // 5
    "outbound Out",             // 6
    "compress ./pack a %a %f",  // 7
    "logfile point.log",        // 8
};
const char kSoundAreas[] = "; the point's areas\r\n1 LOCAL\r\n2 NET.CHAT\r\n";

// A fresh fixture is constructed for each TEST_F, but the cases of one table share it: whatever a
// case writes stays until the next case writes over it.
class SetupCheckTest : public FrameTest {
 protected:
  // Neither the control file nor the areas file is written here, so a test that writes none sees
  // both as missing. Out.001 and Out.003 exist so that the mailer bso cases yield the zone finding
  // alone, without one for a missing directory.
  SetupCheckTest() {
    for (const char* dir : {"Base", "Net", "In", "Out", "Out.001", "Out.003"})
      std::filesystem::create_directory(path(dir));
    write("pack", "#!/bin/sh\n");
    // The execute bit is what makes './pack' pass as an archiver or unpacker.
    chmod(path("pack").c_str(), 0755);
    // Stands in wherever the wrong kind of file is needed: an outbound or home that is no
    // directory, and an archiver that is not executable.
    write("plain", "not a program\n");
  }

  // Writes the control file: the sound lines but those of the keywords in
  // `without`, then `added`.
  void write_control(const std::vector<std::string>& added, const std::vector<std::string>& without = {}) {
    std::string text;
    for (const std::string& line : kSoundControl) {
      // Compared exactly, so `without` has to spell the keyword in lower case as kSoundControl
      // does.
      const std::string keyword = line.substr(0, line.find(' '));
      if (std::find(without.begin(), without.end(), keyword) == without.end()) text += line + "\r\n";
    }
    for (const std::string& line : added) text += line + "\r\n";
    write("MIRLET.CTL", text);
  }

  // The report lines of the whole check, in report order.
  std::vector<std::string> check(RunConfig& config) {
    // The caller's config is filled in by the check, so a test can set home_dir beforehand and
    // look at the settings afterwards.
    std::vector<Finding> findings;
    const ControlCheck control = check_control_file(config, "MIRLET.CTL", findings);
    AreaTable areas;
    check_areas_file(config, "AREAS.BBS", areas, findings);
    // With no control file there are no settings to judge; checking them anyway would bury the one
    // finding that matters under complaints about each absent line.
    if (control.opened) check_settings(config, control, areas, findings);
    order_findings(findings);
    std::vector<std::string> lines;
    for (const Finding& f : findings) lines.push_back(finding_line(f));
    return lines;
  }
  std::vector<std::string> check() {
    RunConfig config;
    return check(config);
  }
};

TEST_F(SetupCheckTest, ASoundPointHasNoFindings) {
  // Several values sit right at their limit: the password has 8 characters and the tear text 29,
  // and one more of either would be reported as cut. The keep lines name a carried area and the
  // wildcard.
  write_control({"password SECRET12", "tearline " + std::string(29, 'x'), "keep LOCAL 30 500", "keep * 90",
                 "unpack arc ./pack x %a %d", "mailer attach", "history", "autopack", "; a comment", ""});
  // The head line is accepted because it is the very first line. The tag of board 3 has exactly 29
  // characters, the longest that is not cut.
  write("AREAS.BBS", std::string("Sample point ! Sysop\r\n") + kSoundAreas + "3 " + std::string(29, 'T') + "\r\n");
  EXPECT_EQ(check(), std::vector<std::string>{});
  // Asking changed nothing: no log was opened or created.
  EXPECT_FALSE(log_is_open());
  // Both spellings are looked for because a name that does not exist yet may be used in upper
  // case, and on a file system that tells case apart one test would miss the other file.
  EXPECT_FALSE(testing_support::file_exists(path("point.log")));
  EXPECT_FALSE(testing_support::file_exists(path("POINT.LOG")));
  EXPECT_EQ(console_.out, "");
  EXPECT_EQ(console_.err, "");
}

TEST_F(SetupCheckTest, EachPlantedMistakeOfTheControlFileIsFound) {
  const struct {
    std::vector<std::string> added;    // lines 9, 10, ...
    std::vector<std::string> without;  // keywords of the sound lines left out
    std::vector<std::string> found;
  } cases[] = {
      {{"hudosn Base"}, {}, {"MIRLET.CTL:9: unknown keyword 'hudosn': the line is passed over"}},
      {{"Netmail"}, {}, {"MIRLET.CTL:9: 'netmail' without a value: the line is passed over"}},
      {{"autopack", "histroy"}, {}, {"MIRLET.CTL:10: unknown keyword 'histroy': the line is passed over"}},
      // Directories that a run could not use.
      {{"hudson Nowhere"}, {}, {"MIRLET.CTL:9: the hudson directory NOWHERE does not exist"}},
      {{"inbound Base\\Deeper\\In"}, {}, {"MIRLET.CTL:9: the inbound directory Base/DEEPER/IN does not exist"}},
      {{"outbound plain"}, {}, {"MIRLET.CTL:9: the outbound directory plain is not a directory"}},
      // The archiver and the unpackers.
      {{"compress mirlet-no-such-zip -j %a %f"},
       {},
       {"MIRLET.CTL:9: the archiver 'mirlet-no-such-zip' is not found along PATH: a scan stops with exit code 5"}},
      {{"compress ./plain a %a %f"},
       {},
       {"MIRLET.CTL:9: the archiver './plain' is not an executable file: a scan stops with exit code 5"}},
      {{"compress ./pack a %a"},
       {},
       {"MIRLET.CTL:9: the compress command line lacks %f: a scan stops with exit code 23"}},
      {{"compress ./pack a %f"},
       {},
       {"MIRLET.CTL:9: the compress command line lacks %a: a scan stops with exit code 23"}},
      {{}, {"compress"}, {"MIRLET.CTL: no compress line: a scan cannot make its bundle (exit code 23)"}},
      {{"unpack arc ./pack xo %a"},
       {},
       {"MIRLET.CTL:9: the unpack arc command line lacks %d: bundles of that format are set aside"}},
      {{"unpack RAR mirlet-no-such-rar e %a %d"},
       {},
       {"MIRLET.CTL:9: the unpacker 'mirlet-no-such-rar' is not found along PATH: bundles of that format are set "
        "aside"}},
      {{"unpack zip unzip %a -d %d"},
       {},
       {"MIRLET.CTL:9: unpack format 'zip' is none of arc, arj, lha, rar, zoo (MIRLET reads ZIP itself): the line is "
        "passed over"}},
      {{"unpack arj"}, {}, {"MIRLET.CTL:9: unpack arj without a command line: the line is passed over"}},
      // Addresses.
      {{"address 2:250"},
       {},
       {"MIRLET.CTL:9: address '2:250' is not an address (zone:net/node.point): a run stops with exit code 20"}},
      {{"bossnode 2:250/ten"},
       {},
       {"MIRLET.CTL:9: bossnode '2:250/ten' is not an address (zone:net/node.point): a run stops with exit code 20"}},
      {{"fakenet 1:99999/1"},
       {},
       {"MIRLET.CTL:9: fakenet '1:99999/1' is not an address (zone:net/node.point): a run stops with exit code 20"}},
      {{}, {"bossnode"}, {"MIRLET.CTL: no bossnode line: a run stops with exit code 20"}},
      // Values cut to their fields.
      {{"password SECRET123"},
       {},
       {"MIRLET.CTL:9: the password is longer than the 8 characters of the packet field: 'SECRET12' is used"}},
      {{"tearline " + std::string(26, 'x') + "-cut"},
       {},
       {"MIRLET.CTL:9: the tear text is longer than 29 characters: it is cut to '" + std::string(26, 'x') + "-cu'"}},
      // keep, mailer and the log.
      {{"keep LOCAL thirty"},
       {},
       {"MIRLET.CTL:9: the line does not read 'keep <area tag|*> <days> [<count>]': it is passed over and the area "
        "kept whole"}},
      {{"keep LOCAL 30", "keep FIDO.TEST 30 100"},
       {},
       {"MIRLET.CTL:10: keep line of the area FIDO.TEST, which the areas file does not hold"}},
      {{"mailer binkley"},
       {},
       {"MIRLET.CTL:9: mailer 'binkley' is neither 'attach' nor 'bso': the line is passed over"}},
      {{"dupes 0"},
       {},
       {"MIRLET.CTL:9: dupes '0' is neither 'off', a count of 1 to 10000000 nor 'board' and a board of 1 to 200: the line is passed over"}},
      {{"dupes off"}, {}, {}},
      {{"charset koi8-r"},
       {},
       {"MIRLET.CTL:9: charset 'koi8-r' is neither 'cp437' nor 'latin-1': the line is passed over"}},
      {{"charset latin-1", "sysop Alice Svensson", "origin Alice's point", "areafix Secret"}, {}, {}},
      {{"logfile Nowhere\\point.log"},
       {},
       {"MIRLET.CTL:9: the log NOWHERE\\POINT.LOG cannot be opened for appending: No such file or directory: a run "
        "stops with exit code 22"}},
      {{"logfile Base"},
       {},
       {"MIRLET.CTL:9: the log BASE cannot be opened for appending: Is a directory: a run stops with exit code 22"}},
      // A BSO outbound is the mailer's outbound of the own zone; the boss of
      // another zone has its files in the sibling directory of its zone.
      {{"mailer bso", "bossnode 1:250/10"},
       {},
       {"MIRLET.CTL:6: with mailer bso the outbound Out is the one of the own zone 2, but the boss 1:250/10 is in "
        "zone 1: its outbound is the directory of that zone, named like Out.001"}},
      {{"mailer bso", "outbound Out.003"},
       {},
       {"MIRLET.CTL:10: with mailer bso the outbound Out.003 is the one of zone 3, but the boss 2:250/10 is in zone "
        "2"}},
      {{"mailer bso", "bossnode 1:250/10", "outbound Out.001"}, {}, {}},
      {{"mailer attach", "bossnode 1:250/10"}, {}, {}},  // attach messages know no zones
      // A line a run reads in pieces: the second piece is a line of its own.
      {{";" + std::string(125, '-') + "hudsn Base"},
       {},
       {"MIRLET.CTL:9: the line is longer than 126 characters: a run reads it as 2 lines",
        "MIRLET.CTL:9: unknown keyword 'hudsn': the line is passed over"}},
      // Several mistakes: every one is found, in the order of the lines.
      {{"mailer binkley", "password SECRET123"},
       {"address"},
       {"MIRLET.CTL: no address line: a run stops with exit code 20",
        "MIRLET.CTL:8: mailer 'binkley' is neither 'attach' nor 'bso': the line is passed over",
        "MIRLET.CTL:9: the password is longer than the 8 characters of the packet field: 'SECRET12' is used"}},
  };
  // Written once and sound, so every finding in the loop comes from the control file.
  write("AREAS.BBS", kSoundAreas);
  for (const auto& c : cases) {
    // A case must have an added line or a keyword left out: with both lists empty, front() would
    // be called on an empty vector.
    const std::string label = c.added.empty() ? "without " + c.without.front() : c.added.back();
    write_control(c.added, c.without);
    EXPECT_EQ(check(), c.found) << label;
  }
}

// One line can earn two findings: '12345' is read as its first four digits, 1234, which is then
// also outside 1 to 200, while '1x' reads as 1 and is in range. Boards 0 and 201 are the nearest
// values outside the range. Tags are compared without regard to case, so 'local' repeats LOCAL.
TEST_F(SetupCheckTest, EachPlantedMistakeOfTheAreasFileIsFound) {
  const struct {
    std::string areas;
    std::vector<std::string> found;
  } cases[] = {
      {"1 LOCAL\r\n2 NET.CHAT\r\n1 FIDO.TEST\r\n",
       {"AREAS.BBS:3: the board 1 is given to LOCAL on line 1 already: both areas would share it"}},
      {"1 LOCAL\r\n2 local\r\n", {"AREAS.BBS:2: the area local is listed on line 1 already: this line is never used"}},
      {"0 LOCAL\r\n201 NET.CHAT\r\n",
       {"AREAS.BBS:1: the board 0 of LOCAL is not one of the message base's 1 to 200: its echomail goes to the "
        "netmail folder",
        "AREAS.BBS:2: the board 201 of NET.CHAT is not one of the message base's 1 to 200: its echomail goes to the "
        "netmail folder"}},
      {"1x LOCAL\r\n12345 NET.CHAT\r\n",
       {"AREAS.BBS:1: the board '1x' reads as 1", "AREAS.BBS:2: the board '12345' reads as 1234",
        "AREAS.BBS:2: the board 1234 of NET.CHAT is not one of the message base's 1 to 200: its echomail goes to the "
        "netmail folder"}},
      {"1 LOCAL\r\nNET.CHAT 2\r\n", {"AREAS.BBS:2: not an area line ('<board> <area tag>'): the line is passed over"}},
      {"1 LOCAL\r\nPoint ! Sysop\r\n",  // the head line comes first, or it is no head line
       {"AREAS.BBS:2: not an area line ('<board> <area tag>'): the line is passed over"}},
      {"1 " + std::string(29, 'A') + "BC\r\n",
       {"AREAS.BBS:1: the area tag is longer than 29 characters: it is cut to " + std::string(29, 'A')}},
      {"", {"AREAS.BBS: the areas file holds no area line: a run stops with exit code 14"}},
      {"; nothing but a comment\r\n\r\n",
       {"AREAS.BBS: the areas file holds no area line: a run stops with exit code 14"}},
  };
  // A sound control file without keep lines, so no finding depends on which areas a case happens
  // to list.
  write_control({});
  for (const auto& c : cases) {
    write("AREAS.BBS", c.areas);
    EXPECT_EQ(check(), c.found) << c.areas;
  }
}

TEST_F(SetupCheckTest, MissingFilesAreFindingsOfTheirOwn) {
  RunConfig config;
  // This directory is never created. It yields no finding of its own, since the settings are not
  // checked when the control file cannot be opened; it only appears in the two messages as the
  // second place searched.
  config.home_dir = path("Home");
  EXPECT_EQ(check(config), (std::vector<std::string>{
                               "MIRLET.CTL: the control file cannot be opened, here or in the home directory " +
                                   path("Home") + ": No such file or directory: a run stops with exit code 10",
                               "AREAS.BBS: the areas file cannot be opened, here or in the home directory " +
                                   path("Home") + ": No such file or directory: a run stops with exit code 14",
                           }));
}

TEST_F(SetupCheckTest, TheFilesAreFoundWhereARunFindsThem) {
  // In the home directory when the current one has none, and the report
  // names the file it read.
  std::filesystem::create_directory(path("Home"));
  // The name on disk is in lower case while the check asks for MIRLET.CTL, so this also covers the
  // lookup without regard to case.
  testing_support::write_file(path("Home/mirlet.ctl"), "hudsn Base\r\n");
  testing_support::write_file(path("Home/AREAS.BBS"), kSoundAreas);
  RunConfig config;
  config.home_dir = path("Home");
  std::vector<Finding> findings;
  // Called directly rather than through check(), to get at the returned ControlCheck and at the
  // findings in the order they were added.
  const ControlCheck control = check_control_file(config, "MIRLET.CTL", findings);
  ASSERT_TRUE(control.opened);
  // The name keeps the DOS form it was read under, with a backslash and upper case; finding_line
  // below turns it into the host path with the spelling on disk.
  EXPECT_EQ(control.name, path("Home") + "\\MIRLET.CTL");
  // Asserted, since the lines below index into the vector.
  ASSERT_EQ(findings.size(), 5u);
  EXPECT_EQ(finding_line(findings[0]),
            path("Home") + "/mirlet.ctl:1: unknown keyword 'hudsn': the line is passed over");
  // The directories without their lines are said where a run finds them:
  // the base in the home directory, the others in the current one.
  EXPECT_EQ(finding_line(findings[1]),
            path("Home") + "/mirlet.ctl: no hudson line: the message base is the home directory " + path("Home"));
  EXPECT_EQ(finding_line(findings[2]),
            path("Home") + "/mirlet.ctl: no netmail line: the netmail folder is the current directory of each run");
  // The default is also stored in the config, in upper case and with a closing backslash, not
  // merely reported.
  EXPECT_EQ(config.hudson, host::upper_case(path("Home")) + "\\");
}

// The first line is a 126-character comment piece followed by a hudson setting in the second
// piece. The address line is 18 characters plus 108 spaces, 126 in all, so it fills its piece
// exactly and leaves an empty rest. 'mailer what' must not disturb the bso set before it, and
// 'keep X' must add nothing to keep_lines.
TEST_F(SetupCheckTest, TheCheckReadsTheSettingsAsARunReadsThem) {
  // Pieces of long lines, later lines winning, values cut to their fields.
  const std::string text = ";" + std::string(125, 'x') + "hudson c:\\pieced\r\n" + "address 2:250/10.5" +
                           std::string(108, ' ') + "\r\nbossnode 2:250/10\r\npassword LONGSECRET\r\ntearline " +
                           std::string(40, 't') + "\r\nmailer bso\r\nmailer what\r\nkeep LOCAL 7\r\nkeep X\r\n";
  write("MIRLET.CTL", text);
  RunConfig checked;
  std::vector<Finding> findings;
  check_control_file(checked, "MIRLET.CTL", findings);
  RunConfig run;
  // Asserted because otherwise the comparisons would be made against a config that was never
  // filled in.
  ASSERT_TRUE(read_control_file(run, "MIRLET.CTL"));
  EXPECT_EQ(checked.hudson, run.hudson);
  EXPECT_EQ(checked.address, run.address);
  EXPECT_EQ(checked.bossnode, run.bossnode);
  EXPECT_EQ(checked.password, run.password);
  EXPECT_EQ(checked.tear_text, run.tear_text);
  EXPECT_EQ(checked.mailer, run.mailer);
  ASSERT_EQ(checked.keep_lines.size(), run.keep_lines.size());
  // Compared with a literal as well: two readers that both missed the second piece would still
  // agree with each other.
  EXPECT_EQ(checked.hudson, "C:\\PIECED\\");
}

// Both files are found in the current directory, so the home is needed for neither and only the
// check of the home itself speaks. Its place is MIRLET, not a path, and the report line has no
// line number.
TEST_F(SetupCheckTest, AHomeThatIsNoDirectoryIsFound) {
  write_control({});
  write("AREAS.BBS", kSoundAreas);
  RunConfig config;
  config.home_dir = path("plain");
  EXPECT_EQ(check(config),
            (std::vector<std::string>{"MIRLET: the home directory " + path("plain") + " is not a directory"}));
}

TEST_F(SetupCheckTest, DirectoriesThatCannotBeWrittenAreFound) {
  // Has to come before the permissions are changed, as it leaves the test at once.
  if (geteuid() == 0) GTEST_SKIP() << "root may write whatever the permission bits say";
  write_control({});
  write("AREAS.BBS", kSoundAreas);
  // Mode 0555 still lets the directory be listed and entered; only writing is refused, so the
  // finding differs from that of a missing directory.
  chmod(path("Net").c_str(), 0555);
  EXPECT_EQ(check(),
            (std::vector<std::string>{"MIRLET.CTL:4: the netmail directory Net cannot be written: Permission denied"}));
  // Given back before the second half, or the netmail finding would turn up in that report too.
  chmod(path("Net").c_str(), 0755);
  std::filesystem::create_directory(path("Home"));
  chmod(path("Home").c_str(), 0555);
  RunConfig config;
  config.home_dir = path("Home");
  // The control file's own folders are sound again, so the home is the only fault left, found
  // because a run takes its lock there.
  EXPECT_EQ(check(config),
            (std::vector<std::string>{"MIRLET: the run lock MIRLET.LCK cannot be created in " + path("Home") +
                                      ": Permission denied: a run stops with exit code 24"}));
  // Reached even when a comparison above fails, because EXPECT_EQ lets the test go on.
  chmod(path("Home").c_str(), 0755);
}

}  // namespace
