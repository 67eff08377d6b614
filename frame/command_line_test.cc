/*
 * Checks how argument lists become settings, and which ones count as a request for help or the
 * version. The first test runs each list through apply_arguments on a fresh RunConfig and compares
 * a one-line text of the result, so that a row shows the changed settings and the untouched
 * defaults together. The second calls info_request alone, since that function follows its own
 * rules.
 */
#include "frame/command_line.h"

#include <gtest/gtest.h>

#include "frame/run_config.h"

namespace {

// A compact picture of the settings the command line controls.
std::string summary(const RunConfig& c) {
  std::string s;
  // Indexed by the numeric value of Command, so the order must follow that of the enumerators; a
  // new command needs its name here.
  const char* const names[] = {"none", "toss", "scan", "pack", "check"};
  s += names[static_cast<int>(c.command)];
  // Flags appear in this fixed order, whatever their order on the command line. The "e" stands for
  // a setting that is switched off, so it appears when use_echomail_bbs is false.
  s += std::string(" ") + (c.crash_attach ? "c" : "") + (c.hold_attach ? "h" : "") + (c.strip_seen_by ? "s" : "") +
       (c.skip_netmail_import ? "i" : "") + (c.tear_option ? "t" : "") + (c.use_echomail_bbs ? "" : "e");
  s += " a=" + c.control_file + " f=" + c.areas_file;
  s += " l=" + std::string(c.write_tossed_log ? "on:" : "off:") + c.tossed_log;
  s += " d=" + std::string(c.check_free_space ? "on:" : "off:") + c.min_free_kb;
  // The limits are shown only when set, which keeps "-k0", shown as "k=0", apart from no -k at
  // all.
  if (c.keep_days) s += " k=" + std::to_string(*c.keep_days);
  if (c.keep_count) s += " m=" + std::to_string(*c.keep_count);
  return s;
}

TEST(ArgumentsTest, ArgumentRules) {
  // Begins with a blank because summary writes one before the flags and another before "a=".
  // Without flags, "toss " and this text together give the two blanks that summary produces.
  const std::string defaults = " a=mirlet.ctl f=areas.bbs l=off:tossed.log d=off:";
  const struct {
    std::vector<std::string> args;
    bool accepted;
    // A refused row leaves this empty, as the settings may be partly changed by the arguments
    // before the bad one.
    std::string settings;  // checked when accepted
  } cases[] = {
      {{"toss"}, true, "toss " + defaults},
      {{"SCAN"}, true, "scan " + defaults},
      {{"SCAN", "toss"}, true, "toss " + defaults},
      {{"toss", "junk"}, false, ""},
      {{"tosss"}, false, ""},
      {{"junk", "toss"}, false, ""},
      {{"toss", "-x"}, false, ""},
      {{"toss", "-"}, false, ""},
      {{"toss", "/"}, false, ""},
      {{"toss", "/s"}, true, "toss s" + defaults},
      {{"toss", "-S"}, true, "toss s" + defaults},
      {{"toss", "-cs"}, true, "toss c" + defaults},
      {{"-h", "-i", "-t", "-e", "scan"}, true, "scan hite" + defaults},
      {{"-s"}, true, "none s" + defaults},
      {{"scan", "-Fmy.bbs"}, true, "scan  a=mirlet.ctl f=my.bbs l=off:tossed.log d=off:"},
      {{"scan", "-aC:\\Fido\\Point.Ctl"}, true, "scan  a=c:\\fido\\point.ctl f=areas.bbs l=off:tossed.log d=off:"},
      {{"toss", "-fone", "-ftwo"}, true, "toss  a=mirlet.ctl f=two l=off:tossed.log d=off:"},
      {{"toss", "-lMyList.TXT"}, true, "toss  a=mirlet.ctl f=areas.bbs l=on:mylist.txt d=off:"},
      {{"toss", "-l"}, true, "toss  a=mirlet.ctl f=areas.bbs l=on:tossed.log d=off:"},
      {{"toss", "-d500"}, true, "toss  a=mirlet.ctl f=areas.bbs l=off:tossed.log d=on:500"},
      {{"toss", "-d"}, true, "toss  a=mirlet.ctl f=areas.bbs l=off:tossed.log d=on:"},
      {{"toss", "-a"}, true, "toss  a= f=areas.bbs l=off:tossed.log d=off:"},
      {{"PACK"}, true, "pack " + defaults},
      {{"pack", "-k30", "-M500"}, true, "pack " + defaults + " k=30 m=500"},
      {{"pack", "-k0"}, true, "pack " + defaults + " k=0"},
      {{"pack", "-k"}, false, ""},  // a limit needs its number
      {{"pack", "-m-5"}, false, ""},
      {{"pack", "-k30days"}, false, ""},
      {{"pack", "-m123456"}, false, ""},
      {{"check"}, true, "check " + defaults},
      {{"CHECK", "-amy.ctl"}, true, "check  a=my.ctl f=areas.bbs l=off:tossed.log d=off:"},
      {{"toss", "check"}, true, "check " + defaults},
      {{"toss", "--help"}, false, ""},  // to the DOS rules an option "-"
  };
  for (const auto& c : cases) {
    // A new configuration for each row, so that options of one row cannot show up in the next.
    RunConfig config;
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    // A wrong verdict ends the whole test here, while differing settings are only recorded and the
    // remaining rows still run.
    ASSERT_EQ(apply_arguments(config, c.args), c.accepted) << label;
    if (c.accepted) {
      EXPECT_EQ(summary(config), c.settings) << label;
    }
  }
}

TEST(ArgumentsTest, HelpAndVersionAreAskedForExactlySo) {
  const struct {
    std::vector<std::string> args;
    // None is expected for near misses as well: other letter case, a single dash, a slash, a
    // longer word or no dash at all.
    std::optional<InfoRequest> request;
  } cases[] = {
      {{"--help"}, InfoRequest::help},
      {{"--version"}, InfoRequest::version},
      {{"toss", "-c", "--help"}, InfoRequest::help},
      {{"--version", "--help"}, InfoRequest::version},  // the first one counts
      {{}, std::nullopt},
      {{"toss"}, std::nullopt},
      {{"--HELP"}, std::nullopt},
      {{"-help"}, std::nullopt},
      {{"/help"}, std::nullopt},
      {{"--versions"}, std::nullopt},
      {{"help"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Joins the arguments for the failure message, since a row has no name of its own.
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(info_request(c.args), c.request) << label;
  }
}

}  // namespace
