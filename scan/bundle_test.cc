/*
 * Exercises the path of a packet into an ARCmail bundle from the inside out: the archiver's
 * argument words, the number a new bundle gets, the choice between a new and a waiting bundle, and
 * an archiver that fails. Most tests run a table of cases against files in a temporary OUT
 * directory, then compare the directory, the console text and the log with exact expectations.
 * Because those are shared by the cases of a test, each loop clears what it compares before the
 * next case runs.
 */
#include "scan/bundle.h"

#include <filesystem>

#include "frame/text.h"
#include "host/ascii.h"
#include "host/dir.h"
#include "scan/scan_test_support.h"

namespace {

class BundleTest : public ScanTest {
 protected:
  void write_bundle(const std::string& name, const std::string& contents) { write("OUT/" + name, contents); }
};

TEST(ArchiverCommandTest, EachPathTakesTheFirstPlaceholderInItsOwnWord) {
  const struct {
    const char* template_text;
    // The sample bundle path holds a blank and must still come out as one word. In the fourth case
    // only the first "%a" and "%f" are replaced, so the later ones stay as literal words.
    std::vector<std::string> words;
  } cases[] = {
      {"zip -j -q %a %f", {"zip", "-j", "-q", "/out/b 1.mo0", "/out/p.pkt"}},
      {"arc  a  %a  %f  ", {"arc", "a", "/out/b 1.mo0", "/out/p.pkt"}},
      {"pack %f into %a", {"pack", "/out/p.pkt", "into", "/out/b 1.mo0"}},
      {"pack -o%a -i%f %a %f", {"pack", "-o/out/b 1.mo0", "-i/out/p.pkt", "%a", "%f"}},
      {"pack %a%f", {"pack", "/out/b 1.mo0/out/p.pkt"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(archiver_command(c.template_text, "/out/b 1.mo0", "/out/p.pkt"), c.words) << c.template_text;
  }
  // A path that holds "%f" is not taken for the second placeholder.
  EXPECT_EQ(archiver_command("zip %a %f", "/out/%f/b.mo0", "/p.pkt"),
            (std::vector<std::string>{"zip", "/out/%f/b.mo0", "/p.pkt"}));
}

TEST_F(BundleTest, ATemplateWithoutBothPlaceholdersIsFatal23) {
  for (const char* t : {"zip %f", "zip %a", "zip", ""}) {
    // The comparison below is exact, so the message of the previous template must be gone.
    console_.err.clear();
    EXPECT_EQ(exit_code_of([&] { archiver_command(t, "b", "p"); }), 23) << t;
    EXPECT_EQ(console_.err, "\n  Unable to parse 'compression' arguments\n");
  }
}

TEST_F(BundleTest, SequenceNumbersFollowTheSentBundlesOfTheDay) {
  const struct {
    std::vector<std::pair<std::string, std::string>> files;
    unsigned sequence;
    // What must remain in the outbound directory, in sorted order whatever the order of creation.
    std::vector<std::string> left;
  } cases[] = {
      {{}, 0, {}},
      {{{"00000000.MO0", ""}}, 1, {}},                                     // a sent bundle is deleted
      {{{"00000000.MO0", ""}, {"00000000.mo3", ""}}, 4, {}},
      {{{"00000000.MO0", "waiting"}}, 1, {"00000000.MO0"}},                // a non-empty one stays
      {{{"00000000.MO0", "waiting"}, {"00000000.MO2", ""}}, 3, {"00000000.MO0"}},
      {{{"00000000.MO", ""}}, 1, {"00000000.MO"}},                         // no digit: counts, stays
      {{{"00000000.MO9", ""}}, 10, {}},
      {{{"00000000.MO10", ""}}, 11, {}},                                   // more digits count too
      {{{"00000000.TU0", ""}, {"00000001.MO0", ""}, {"00000000.MOX", ""}}, 0,
       {"00000000.MOX", "00000000.TU0", "00000001.MO0"}},                  // other days, bases, names
  };
  for (const auto& c : cases) {
    // Some cases leave files behind, such as a waiting MO0, which would change the next case's
    // number and listing.
    clear_outbound_and_netmail();
    for (const auto& [name, contents] : c.files) write_bundle(name, contents);
    // Names match without regard to case: MO0 and mo3, both empty, give 3 + 1 = 4. A waiting
    // bundle is kept but its number still counts, so MO0 alone gives 1.
    EXPECT_EQ(bundle_sequence(run_.config, "00000000.MO"), c.sequence);
    EXPECT_EQ(outbound(), c.left);
  }
}

TEST_F(BundleTest, ANameThatIsASymbolicLinkIsNeverGivenToANewBundle) {
  write("elsewhere.txt", "not the point's");
  const struct {
    std::vector<std::string> links;
    std::vector<std::pair<std::string, std::string>> files;
    // In the second case the sent MO0 suggests 1, but links occupy 1 and 2, so the result is 3. In
    // the third, the link mo5 does not raise the highest number, which stays 0 and gives 1.
    unsigned sequence;
  } cases[] = {
      {{"00000000.mo0"}, {}, 1},
      {{"00000000.mo1", "00000000.mo2"}, {{"00000000.MO0", ""}}, 3},
      {{"00000000.mo5"}, {{"00000000.MO0", ""}}, 1},  // a link is no sent bundle
  };
  for (const auto& c : cases) {
    clear_outbound_and_netmail();
    for (const std::string& link : c.links) {
      std::filesystem::create_symlink(path("elsewhere.txt"), path("OUT/" + link));
    }
    for (const auto& [name, contents] : c.files) write_bundle(name, contents);
    EXPECT_EQ(bundle_sequence(run_.config, "00000000.MO"), c.sequence) << c.links[0];
    // The file the links point to must keep its contents.
    EXPECT_EQ(read("elsewhere.txt"), "not the point's");
  }
}

TEST_F(BundleTest, ANewBundleOrAMergeIntoTheWaitingOne) {
  const NetAddress own{2, 250, 10, 5};
  const NetAddress boss{2, 250, 10, 0};
  ASSERT_TRUE(log_open("POINT.LOG"));
  write("OUT/1.PKT", "first");
  // No stored message names a bundle yet, so this call has to make a new one.
  Bundled bundled = bundle_packet(run_.config, own, boss, "1.PKT");
  EXPECT_EQ(bundled.new_name, "00000000.TU0");  // a Tuesday
  EXPECT_EQ(bundled.path, "OUT\\00000000.TU0");
  EXPECT_EQ(console_.out, "\n  Generating ARCmail bundle, destined for 2:250/10 ...\n");
  EXPECT_EQ(read("OUT/00000000.TU0"), "first");

  // A bundle of an earlier weekday is still waiting: the packet joins it, even
  // when the bundle file itself is gone.
  write_stored("7.MSG", "OUT\\00000000.SU3");
  // 00000000.TU0 lies in the outbound directory, but the stored message names SU3, and that
  // decides where the second packet goes.
  write("OUT/2.PKT", "second");
  console_.out.clear();
  bundled = bundle_packet(run_.config, own, boss, "2.PKT");
  // Empty although the archiver has just created the file: what counts is that the bundle was
  // already waiting, not that its file existed.
  EXPECT_EQ(bundled.new_name, std::nullopt);
  EXPECT_EQ(bundled.path, "OUT\\00000000.SU3");
  EXPECT_EQ(console_.out, "\n  Merging with existing ARCmail bundle ...\n");
  EXPECT_EQ(read("OUT/00000000.SU3"), "second");
  // The packets stay for the caller, which deletes them once it has recorded
  // where they went.
  EXPECT_EQ(outbound(), (std::vector<std::string>{"00000000.SU3", "00000000.TU0", "1.PKT", "2.PKT"}));
  log_close();
  // The log shows the bundle in host form with a slash, while the returned path keeps the DOS
  // backslash.
  EXPECT_EQ(read("POINT.LOG"),
            "# 14:02:33  Generating ARCmail bundle for 2:250/10 ...\r\n"
            "# 14:02:33  Spawning " + path("fakearc") + " ...\r\n"
            "# 14:02:33  Attatching OUT/00000000.TU0\r\n"
            "# 14:02:33  Merging with existing like-destined ARCmail ...\r\n"
            "# 14:02:33  Spawning " + path("fakearc") + " ...\r\n"
            "# 14:02:33  Attatching OUT/00000000.SU3\r\n");
}

TEST_F(BundleTest, APacketTheArchiverDidNotTakeIsKept) {
  write("fail3", "#!/bin/sh\nexit 3\n");
  // The shell kills itself, so its parent sees a death by signal and not an exit status.
  write("selfkill", "#!/bin/sh\nkill -9 $$\n");
  // Without the execute bit the scripts could not be started, and the cases would end in a start
  // error instead of status 3 or a signal.
  chmod(path("fail3").c_str(), 0755);
  chmod(path("selfkill").c_str(), 0755);
  const struct {
    std::string program;
    std::string error;
  } cases[] = {
      {"no-such-archiver-here", "No such file or directory"},
      {path("fail3"), "the archiver ended with status 3"},
      {path("selfkill"), "the archiver was ended by a signal"},
  };
  for (const auto& c : cases) {
    clear_outbound_and_netmail();
    write("OUT/1.PKT", "packet");
    write("POINT.LOG", "");
    ASSERT_TRUE(log_open("POINT.LOG"));
    // Both settings name the same program, so the case holds whichever of them is used to start
    // it.
    run_.config.compress_program = c.program;
    run_.config.compress_command = c.program + " a %a %f";
    console_.err.clear();
    // run_archiver does not return here; exit_code_of yields the code with which it ends the run,
    // and the checks below then see what it left behind.
    EXPECT_EQ(exit_code_of([&] { run_archiver(run_.config, "OUT\\00000000.TU0", "OUT\\1.PKT"); }), 5) << c.program;
    log_close();
    EXPECT_EQ(console_.err, "  Spawn error: " + c.error + "\n");
    EXPECT_EQ(read("OUT/1.PKT"), "packet");
    const std::string log = read("POINT.LOG");
    // Only the end is compared: the problem line must come last, followed by an empty line.
    EXPECT_TRUE(log.ends_with("! 14:02:33  Spawn error: " + c.error + "\r\n\r\n")) << log;
  }
}

}  // namespace
