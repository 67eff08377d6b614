/*
 * Checks the traffic report at two levels: the formatting and argument functions are called
 * directly, and the built program is run in a temporary directory for its output, error text and
 * exit codes. The direct tests fix today as day 356 of 2026, so their rates can be worked out by
 * hand. They compare whole tables or rows byte for byte against kHead and kTail, which hold the
 * layout without a duplicates column. The program runs see the real date, so they use a record
 * whose rate rounds to 0.00.
 */
#include "stats/report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/test_support.h"

namespace {

// Fields not named here, such as the duplicates, keep what new_history_record gives them; a test
// that needs others sets them afterwards. The traffic arguments go by position, messages before
// bytes and inbound before outbound.
HistoryRecord record(const std::string& tag, std::int16_t board, std::uint16_t day, std::uint16_t year,
                     std::uint32_t in_msgs = 0, std::uint32_t in_bytes = 0, std::uint32_t out_msgs = 0,
                     std::uint32_t out_bytes = 0) {
  HistoryRecord r = new_history_record(tag);
  r.board = board;
  r.start_day = day;
  r.start_year = year;
  r.in_messages = in_msgs;
  r.in_bytes = in_bytes;
  r.out_messages = out_msgs;
  r.out_bytes = out_bytes;
  return r;
}

// The report's fixed lines, in code page 437.
const std::string kHead =
    "  Area Info                 Inbound                Outbound\n"
    "\xDA" + std::string(25, '\xC4') + "\xC2" + std::string(22, '\xC4') + "\xC2" + std::string(22, '\xC4') + "\xBF\n"
    "\xB3 #   Areatag             \xB3 Msgs  PerDay   TotKB \xB3 Msgs  PerDay   TotKB \xB3\n"
    "\xC0" + std::string(25, '\xC4') + "\xC1" + std::string(22, '\xC4') + "\xC1" + std::string(22, '\xC4') + "\xD9\n";
// The 71 cells are 25 + 22 + 22 and two dividers. The name with its version takes 14 of them and
// 57 spaces fill the rest, so a version text of another length changes the 57 here and the 63 in
// the duplicates test.
const std::string kTail = "\xDA" + std::string(71, '\xC4') + "\xBF\n\xB3 Mirlet 1.00/b" + std::string(57, ' ') +
                          "\xB3\n\xC0" + std::string(71, '\xC4') + "\xD9\n";

// A record made today counts 0 here; the extra day belongs to the rows, not to report_days. The
// case from 2024 crosses two year ends: 5 + 2 * 366 - 360 = 377.
TEST(ReportTest, DaysSinceARecordWasMade) {
  const struct {
    std::uint16_t day, year;
    int today, this_year;
    int days;
  } cases[] = {
      {356, 2026, 356, 2026, 0},
      {352, 2026, 356, 2026, 4},
      {360, 2025, 5, 2026, 11},     // 5 + 366 - 360
      {360, 2024, 5, 2026, 377},    // 366 for every year between
      {5, 2027, 356, 2026, 351},    // a year ahead adds nothing
      {360, 2027, 5, 2026, -355},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_days(record("X", 1, c.day, c.year), c.today, c.this_year), c.days) << c.day << "/" << c.year;
  }
}

TEST(ReportTest, TheWholeTableByteForByte) {
  const std::vector<HistoryRecord> records = {
      record("LOCAL", 1, 352, 2026, 10, 512),
      record("A.VERY.LONG.AREA.TAG.CUT", 7, 356, 2026, 0, 0, 3, 2048),
  };
  EXPECT_EQ(format_report(records, 356, 2026),
            kHead +
                "  1   LOCAL                   10    2.00     0.5      0    0.00     0.0\n"
                "  7   A.VERY.LONG.AREA.TAG     0    0.00     0.0      3    3.00     2.0\n" +
                kTail);
  // Without records the two boxes follow each other directly.
  EXPECT_EQ(format_report({}, 356, 2026), kHead + kTail);
}

// Once a record counts duplicates, the inbound part has a column for them
// in every row, and the boxes widen with it.
TEST(ReportTest, DuplicatesHaveAColumnOnceThereAreAny) {
  // One record with duplicates is enough to switch the column on, so NET.CHAT shows a 0 there. The
  // inbound box grows by six cells from 22 to 28, and the footer from 71 to 77.
  HistoryRecord local = record("LOCAL", 1, 352, 2026, 10, 512);
  local.duplicates = 7;
  const std::vector<HistoryRecord> records = {local, record("NET.CHAT", 2, 356, 2026, 0, 0, 3, 2048)};
  const std::string head =
      "  Area Info                 Inbound                      Outbound\n"
      "\xDA" + std::string(25, '\xC4') + "\xC2" + std::string(28, '\xC4') + "\xC2" + std::string(22, '\xC4') + "\xBF\n"
      "\xB3 #   Areatag             \xB3 Msgs  PerDay   TotKB Dupes \xB3 Msgs  PerDay   TotKB \xB3\n"
      "\xC0" + std::string(25, '\xC4') + "\xC1" + std::string(28, '\xC4') + "\xC1" + std::string(22, '\xC4') + "\xD9\n";
  const std::string tail = "\xDA" + std::string(77, '\xC4') + "\xBF\n\xB3 Mirlet 1.00/b" + std::string(63, ' ') +
                           "\xB3\n\xC0" + std::string(77, '\xC4') + "\xD9\n";
  EXPECT_EQ(format_report(records, 356, 2026),
            head +
                "  1   LOCAL                   10    2.00     0.5     7      0    0.00     0.0\n"
                "  2   NET.CHAT                 0    0.00     0.0     0      3    3.00     2.0\n" +
                tail);
}

// OLD divides by 363: 11 messages give 0.03 and 22 give 0.06. FUTURE gets no extra day, so 10 / -4
// is -2.50, while its outbound rate of no messages has to print as 0.00 without a minus sign.
TEST(ReportTest, RowsFollowTheirFormat) {
  const struct {
    HistoryRecord r;
    std::string row;
  } cases[] = {
      {record("TODAY", 12, 356, 2026, 99, 0, 5, 0),  // made today: the first day counts whole
       "  12  TODAY                   99   99.00     0.0      5    5.00     0.0\n"},
      {record("OLD", 200, 360, 2025, 11, 1536, 22, 1024),  // 356 + 366 - 360 = 362 days, and the first
       "  200 OLD                     11    0.03     1.5     22    0.06     1.0\n"},
      {record("WEEK", 4, 350, 2026, 14, 0, 7, 0),  // 6 days since, 7 with the first
       "  4   WEEK                    14    2.00     0.0      7    1.00     0.0\n"},
      {record("FUTURE", 1, 360, 2027, 10, 0),  // made "next year": -4 days, a negative rate
       "  1   FUTURE                  10   -2.50     0.0      0    0.00     0.0\n"},
      {record("LF\nCR\rESC\x1b[2J\x7f\xb0", 3, 356, 2026),  // a damaged tag: control bytes, code page 437 kept
       "  3   LF?CR?ESC?[2J?\xb0          0    0.00     0.0      0    0.00     0.0\n"},
  };
  for (const auto& c : cases) {
    const std::string report = format_report({c.r}, 356, 2026);
    // Cuts the fixed lines off both ends to leave the single row. This holds while no case has
    // duplicates, which would make the head and tail longer than kHead and kTail.
    EXPECT_EQ(report.substr(kHead.size(), report.size() - kHead.size() - kTail.size()), c.row);
  }
}

// The name matches in any case but has to match whole, so MIRLET_HOME does not count. The file
// name is joined with a backslash even after a home written with "/"; the host file layer takes
// such mixed paths.
TEST(ReportTest, TheHistoryFileFollowsTheEnvironmentEntryNamedMirlet) {
  EXPECT_EQ(mirstat_history_path({"PATH=/bin", "MIRLET=C:\\POINT"}), "C:\\POINT\\MIRLET.HIS");
  EXPECT_EQ(mirstat_history_path({"mirlet=/srv/fido"}), "/srv/fido\\MIRLET.HIS");
  EXPECT_EQ(mirstat_history_path({"MIRLET_HOME=/x"}), "MIRLET.HIS");
  EXPECT_EQ(mirstat_history_path({}), "MIRLET.HIS");
}

TEST(ReportTest, BoxCharactersInUtf8) {
  // These are the eight characters the boxes are drawn with.
  EXPECT_EQ(cp437_to_utf8("\xDA\xC4\xC2\xBF\xB3\xC0\xC1\xD9"), "┌─┬┐│└┴┘");
  // Covers letters and signs outside the boxes, up to 0xFF, the last entry of the table, which
  // becomes a no-break space.
  EXPECT_EQ(cp437_to_utf8("M\x81nchen \x9B\xE1\xFF"), "M\xC3\xBCnchen \xC2\xA2\xC3\x9F\xC2\xA0");
  EXPECT_EQ(cp437_to_utf8("plain"), "plain");
}

// Each test gets a fresh directory, which is also the program's current one, so a history written
// by one test is not there for the next.
class MirstatProgramTest : public ::testing::Test {
 protected:
  testing_support::ProgramRun mirstat(bool terminal, std::vector<std::string> env,
                                      const std::vector<std::string>& args = {}) {
    // A fixed time zone keeps the program's idea of today independent of the machine's setting.
    // `env` is taken by value so that the caller's list stays as it was.
    env.push_back("TZ=UTC0");
    return terminal ? testing_support::run_program_on_terminal(MIRSTAT_BINARY, args, dir_.path(), env)
                    : testing_support::run_program(MIRSTAT_BINARY, args, dir_.path(), env);
  }
  testing_support::TempDir dir_;
};

TEST_F(MirstatProgramTest, WithoutAHistoryFileTheErrorAndExitCodeOne) {
  const testing_support::ProgramRun run = mirstat(false, {"MIRLET=" + dir_.path() + "/nowhere"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  // The directory is missing here, so the path shown is put together from the environment's text
  // and the name in lower case, with the backslash turned into "/".
  EXPECT_EQ(run.err, "\n  Error reading history file: No such file or directory\n  " + dir_.path() +
                         "/nowhere/mirlet.his: No such file or directory\n");
  // A home without a history: the file as the first run with `history`
  // creates it.
  const testing_support::ProgramRun home = mirstat(false, {"MIRLET=" + dir_.path()});
  EXPECT_EQ(home.exit_code, 1);
  EXPECT_EQ(home.err, "\n  Error reading history file: No such file or directory\n  " + dir_.path() +
                          "/mirlet.his: No such file or directory\n");
  // Without MIRLET, the current directory's.
  const testing_support::ProgramRun here = mirstat(false, {});
  // The relative path is shown bare, with no "./" in front.
  EXPECT_EQ(here.err, "\n  Error reading history file: No such file or directory\n  mirlet.his: No such file or "
                      "directory\n");
}

TEST_F(MirstatProgramTest, HelpAndVersionNeedNoHistory) {
  const std::vector<std::string> nowhere = {"MIRLET=" + dir_.path() + "/nowhere"};
  const testing_support::ProgramRun help = mirstat(false, nowhere, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: mirstat [--charset utf-8|cp437]\n")) << help.out;
  // Looks for the start of each entry and leaves the wording of the help free to change.
  for (const char* line : {"\n  --charset ", "\n  --help ", "\n  --version ", "\n  MIRLET "}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(help.err, "");
  const testing_support::ProgramRun version = mirstat(false, nowhere, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "mirstat 1.00/b (package 1.0)\n");
  // Any other argument is passed over, as it always was: the report is due.
  const testing_support::ProgramRun other = mirstat(false, nowhere, {"-x"});
  // Exit code 1 shows that the program went on to the missing history; a refused argument would
  // have given 64.
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_TRUE(other.err.starts_with("\n  Error reading history file: No such file or directory\n")) << other.err;
}

// The box characters follow the locale's character set wherever the report
// goes (a pipe to less, a cron mail, a terminal); --charset overrides it.
TEST_F(MirstatProgramTest, TheLocalesCharacterSetDecidesUnlessCharsetSays) {
  // Three messages since the first day of 2000 come to a rate that rounds to 0.00, so the runs
  // below give the same bytes even if midnight falls between them.
  const auto bytes = encode_history_record(record("LOCAL", 1, 1, 2000, 3, 1024));
  testing_support::write_file(dir_ / "MIRLET.HIS", std::string(bytes.begin(), bytes.end()));
  const testing_support::ProgramRun cp437 = mirstat(false, {"LC_ALL=C"});
  EXPECT_EQ(cp437.exit_code, 0);
  ASSERT_TRUE(cp437.out.starts_with(kHead)) << cp437.out;
  EXPECT_TRUE(cp437.out.ends_with(kTail));
  // Stops after the message count, ahead of the columns that depend on the date.
  EXPECT_NE(cp437.out.find("  1   LOCAL                    3 "), std::string::npos);
  // The expected UTF-8 text is made from the program's own output under the C locale, so the cases
  // compare the encoding and not the table again.
  const std::string utf8 = cp437_to_utf8(cp437.out);
  const struct {
    const char* label;
    bool terminal;
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {"a pipe under a UTF-8 locale", false, {"LANG=C.UTF-8"}, {}, utf8},
      {"a terminal under a UTF-8 locale", true, {"LANG=C.UTF-8"}, {}, utf8},
      {"LC_ALL decides", false, {"LC_ALL=C", "LANG=C.UTF-8"}, {}, cp437.out},
      {"a UTF-8 locale the system lacks, by its name", false, {"LANG=xx_YY.UTF-8"}, {}, utf8},
      {"--charset cp437", false, {"LANG=C.UTF-8"}, {"--charset", "cp437"}, cp437.out},
      {"--charset=UTF-8", false, {"LC_ALL=C"}, {"--charset=UTF-8"}, utf8},
  };
  for (const auto& c : cases) {
    const testing_support::ProgramRun run = mirstat(c.terminal, c.env, c.args);
    EXPECT_EQ(run.exit_code, 0) << c.label;
    EXPECT_EQ(run.out, c.out) << c.label;
  }
  // An unknown set, a missing value and an empty one are refused alike. The history is readable
  // here, so the empty standard output shows that the arguments are checked before a report is
  // printed.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--charset", "latin1"}, {"--charset"}, {"--charset="}}) {
    const testing_support::ProgramRun run = mirstat(false, {"LC_ALL=C"}, args);
    EXPECT_EQ(run.exit_code, 64) << args.back();
    EXPECT_EQ(run.out, "") << args.back();
    EXPECT_NE(run.err.find("--charset takes utf-8 or cp437"), std::string::npos) << run.err;
  }
}

}  // namespace
