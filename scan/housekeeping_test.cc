/*
 * Runs examine_bundles against real files in a test outbound directory and compares the console
 * text, the log and what is left on disk. Bundles are written as files and attach messages with
 * write_stored, so a case is made by combining the two. The console text is mostly compared whole,
 * so an extra or missing report line fails a test.
 */
#include "scan/housekeeping.h"

#include "scan/scan_test_support.h"

namespace {

class HousekeepingTest : public ScanTest {};

// Run on a Tuesday (the tests' fixed clock): TU is today, MO is not.
TEST_F(HousekeepingTest, EveryRowOfTheDecisionTable) {
  // The date and address are those write_stored gives a message when the test passes none.
  const std::string waiting = "    ARCmail dated 05-Dec-26 for 250/10 waiting to be sent\n";
  const struct {
    const char* name;
    const char* contents;
    bool attach;
    std::optional<std::string> left;  // contents afterwards; none: deleted
    // MO3 expects the report twice: once from the check for another day's bundle, once from the
    // check before truncating. TU3 skips the first check and reports once; TU2 is empty and
    // reaches neither.
    std::string lines;                // console lines after the heading
  } cases[] = {
      {"00000000.MO0", "", false, std::nullopt, "    Killing OUT/00000000.MO0 ...\n"},
      {"00000000.MO1", "data", false, std::nullopt, "    Killing OUT/00000000.MO1 ...\n"},
      {"00000000.MO2", "", true, "", waiting},
      {"00000000.MO3", "data", true, "data", waiting + waiting},
      {"00000000.TU0", "", false, "", ""},
      {"00000000.TU1", "data", false, "", "    Truncating OUT/00000000.TU1 ...\n"},
      {"00000000.TU2", "", true, "", ""},
      {"00000000.TU3", "data", true, "data", waiting},
  };
  for (const auto& c : cases) {
    clear_outbound_and_netmail();
    write(std::string("OUT/") + c.name, c.contents);
    // The subject has a backslash where the bundle's path has a slash, so the match must hold
    // across both forms.
    if (c.attach) write_stored("1.MSG", std::string("OUT\\") + c.name);
    console_.out.clear();
    examine_bundles(run_);
    EXPECT_EQ(console_.out, "\n  Examining existing ARCmail bundle(s) ...\n" + c.lines) << c.name;
    const std::string bundle = std::string("OUT/") + c.name;
    EXPECT_EQ(testing_support::file_exists(path(bundle)), c.left.has_value()) << c.name;
    if (c.left) {
      EXPECT_EQ(read(bundle), *c.left) << c.name;
    }
  }
}

// With no attach message, a file wrongly taken for a Monday bundle would be deleted. The empty
// console shows that not even the heading was printed.
TEST_F(HousekeepingTest, OnlyBundlesOfThisPointForTheBossAreTouched) {
  write("OUT/00000001.MO0", "another destination");
  write("OUT/0000000.MO0", "not a bundle name");
  write("OUT/00000000.MOX", "not a bundle name either");
  write("OUT/12345678.PKT", "a packet");
  examine_bundles(run_);
  EXPECT_EQ(console_.out, "");
  EXPECT_EQ(outbound(), (std::vector<std::string>{"0000000.MO0", "00000000.MOX", "00000001.MO0", "12345678.PKT"}));
}

// No attach waits here, so SA and FR12 are deleted while TU10, being today's, stays with length 0.
TEST_F(HousekeepingTest, NamesWithoutOrWithLongerSequenceNumbersAreBundlesToo) {
  write("OUT/00000000.SA", "old");
  write("OUT/00000000.FR12", "old");
  write("OUT/00000000.TU10", "today");
  examine_bundles(run_);
  EXPECT_EQ(outbound(), std::vector<std::string>{"00000000.TU10"});
  EXPECT_EQ(read("OUT/00000000.TU10"), "");
}

TEST_F(HousekeepingTest, BundlesOfSeveralDaysAreGoneThroughDayByDayFromSunday) {
  for (const char* name : {"00000000.SA1", "00000000.fr0", "00000000.MO2", "00000000.SU0", "00000000.MO"}) {
    write(std::string("OUT/") + name, "old");
  }
  examine_bundles(run_);
  // Within a day the directory's order; the days in the week's order.
  const std::string out = console_.out;
  const std::size_t su = out.find("Killing OUT/00000000.SU0");
  const std::size_t mo2 = out.find("Killing OUT/00000000.MO2");
  // The space after MO keeps this search from finding the line for MO2.
  const std::size_t mo = out.find("Killing OUT/00000000.MO ");
  const std::size_t fr = out.find("Killing OUT/00000000.fr0");
  const std::size_t sa = out.find("Killing OUT/00000000.SA1");
  // npos is the largest size_t, so a missing line could pass as the later one in the comparisons
  // below; it has to be ruled out first.
  for (std::size_t at : {su, mo2, mo, fr, sa}) ASSERT_NE(at, std::string::npos) << out;
  // The order of MO and MO2 depends on the directory, so only the earlier and the later of the two
  // are compared with other days.
  EXPECT_LT(su, std::min(mo, mo2)) << out;
  EXPECT_LT(std::max(mo, mo2), fr) << out;
  EXPECT_LT(fr, sa) << out;
  EXPECT_EQ(outbound(), std::vector<std::string>{});
}

TEST_F(HousekeepingTest, HeldBundlesAreReportedWithTheirAttachDateAndTheSubjectInAnyCase) {
  ASSERT_TRUE(log_open("POINT.LOG"));
  write("OUT/00000000.WE0", "data");
  write_stored("4.MSG", "out\\00000000.we0", 280, 100, "ARCmail", 0x0391, "17 Dec 26  08:00:00");
  // An attach for another file must add no report line.
  write_stored("3.MSG", "OUT\\OTHER.FILE");
  examine_bundles(run_);
  log_close();
  const std::string held = "ARCmail dated 17-Dec-26 for 280/100 being held for pickup";
  // WE is not today and the bundle has data, so both checks run and the line appears twice.
  EXPECT_EQ(console_.out, "\n  Examining existing ARCmail bundle(s) ...\n    " + held + "\n    " + held + "\n");
  EXPECT_EQ(read("POINT.LOG"), "# 14:02:33  Examining existing ARCmail bundle(s) ...\r\n# 14:02:33  " + held +
                                   "\r\n# 14:02:33  " + held + "\r\n");
  EXPECT_EQ(read("OUT/00000000.WE0"), "data");
}

TEST_F(HousekeepingTest, AnEmptyOutboundIsQuiet) {
  examine_bundles(run_);
  // No bundle was found, so the heading is not printed either.
  EXPECT_EQ(console_.out, "");
}

}  // namespace
