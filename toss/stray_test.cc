/*
 * Runs the import of stray echomail out of the netmail folder on a small point and checks what it
 * leaves behind. A test writes stored messages into NET, or tosses a packet that ends up there,
 * and then calls the fixture's collect(). The expectations compare the names left in the folder,
 * the messages now in the base and, in some tests, the exact console and log text. An imported
 * message has to be gone from the folder and present in the base without its first line, while a
 * message passed over keeps its name.
 */
#include "toss/stray.h"

#include "msgbase/message_base.h"
#include "toss/toss_journal.h"
#include "toss/toss_packet.h"
#include "toss/toss_test_support.h"

namespace {

class StrayTest : public TossTest {
 protected:
  // A stored message with `text` (no NUL at its end, as the netmail folder
  // holds it) from "Anna" to "Bob".
  void stray(const std::string& name, const std::string& text) { write("NET/" + name, stored(text)); }
  // Returns the file image as a string, so that a test can also place it outside NET, as the
  // symbolic link test does.
  static std::string stored(const std::string& text) {
    StoredMsgHeader h;
    h.from_name = "Anna";
    h.to_name = "Bob";
    h.subject = "Stray";
    h.date_time = "05 Mar 91  14:02:33";
    const auto bytes = encode_stored_header(h);
    return std::string(bytes.begin(), bytes.end()) + text;
  }
  // One whole import with a journal and folder state of its own. finish() removes the journal file
  // once the batch is carried out, and the base is closed before a test looks at the result.
  void collect() {
    TossJournal journal(run_.config);
    NetmailFolder netmail{"NET\\", std::nullopt, {}, std::nullopt, {}};
    collect_stray_echomail(run_, open_base(), netmail, journal);
    journal.finish();
    close_base();
  }
  // Names beginning with a dot are listed too, as .keep shows, so a message left under its
  // claiming name (.MIRLET.1.MSG.IMP for 1.MSG) would fail the comparison.
  std::vector<std::string> folder() const { return testing_support::list_dir(path("NET")); }
};

TEST_F(StrayTest, EchomailOfAnAreaAddedLaterMovesIntoTheBase) {
  // NET.CHAT is not carried yet, so the toss has no board for the message and puts it into the
  // netmail folder.
  run_.areas = {{1, "LOCAL"}};
  NetmailFolder netmail{"NET\\", std::nullopt, {}, std::nullopt, {}};
  write_packet("X.PKT", packet_of({fixture_message("AREA:NET.CHAT\rHello\r")}));
  toss_packet(run_, open_base(), netmail, "IN\\X.PKT");
  // Tossed netmail is staged first and gets its N.MSG name on publishing. A journal's commit does
  // this in a full run; here no journal takes part, so the test does it.
  ASSERT_TRUE(publish_all_staged(netmail));
  close_base();
  ASSERT_EQ(folder(), (std::vector<std::string>{".keep", "1.MSG"}));
  EXPECT_TRUE(base_messages().empty());

  run_.areas.push_back({2, "NET.CHAT"});  // the user adds the area
  collect();
  EXPECT_EQ(folder(), std::vector<std::string>{".keep"});
  const std::vector<BaseMessage> base = base_messages();
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].header.board, 2);
  EXPECT_EQ(base[0].header.subject, "Hello");
  EXPECT_EQ(base[0].text, "Hello\r");
  // The import adds nothing to the traffic counters.
  EXPECT_EQ(traffic_of(run_.traffic, 2).messages, 0);
}

TEST_F(StrayTest, OnlyMessagesWithATagOfACarriedAreaInTheirFirst81BytesAreImported) {
  stray("1.MSG", "Plain netmail\r");
  // Where the tag begins decides: 80 bytes of x put AREA: at bytes 81 to 85, and it still counts
  // although it ends beyond byte 81.
  stray("2.MSG", std::string(80, 'x') + "AREA:LOCAL\rlate\r");      // AREA: begins at the 81st byte
  stray("3.MSG", std::string(81, 'x') + "AREA:LOCAL\rtoo late\r");  // AREA: begins behind it
  stray("4.MSG", "AREA:ZERO\rboard 0\r");
  stray("5.MSG", "AREA:UNKNOWN\rnot carried\r");
  stray("6.MSG", "");  // header only
  write("NET/7.MSG", "short");  // shorter than a header
  collect();
  EXPECT_EQ(folder(), (std::vector<std::string>{".keep", "1.MSG", "3.MSG", "4.MSG", "5.MSG", "6.MSG", "7.MSG"}));
  const std::vector<BaseMessage> base = base_messages();
  ASSERT_EQ(base.size(), 1u);
  // The first line is dropped, whatever it holds.
  EXPECT_EQ(base[0].text, "late\r");
}

TEST_F(StrayTest, AFolderOfOrdinaryNetmailChangesNothing) {
  stray("1.MSG", "Plain netmail\r");
  const std::string before = read("NET/1.MSG");
  collect();
  EXPECT_EQ(console_.out, "\n  Scanning netmail area, looking for stray echomail ...\n    No messages to import\n");
  EXPECT_EQ(read("NET/1.MSG"), before);
  EXPECT_TRUE(base_messages().empty());
}

TEST_F(StrayTest, TwoImportsShowOneLineEach) {
  ASSERT_TRUE(log_open("POINT.LOG"));
  // The tag's letter case differs from the area's name; the console line expected below shows
  // LOCAL.
  stray("10.MSG", "AREA:Local\rone\r");
  stray("11.msg", "AREA:NET.CHAT\rtwo\r");
  collect();
  log_close();
  const std::string a = "    [10.MSG] LOCAL -> Imported\n";
  const std::string b = "    [11.msg] NET.CHAT -> Imported\n";
  const std::string head = "\n  Scanning netmail area, looking for stray echomail ...";
  const std::string tail = "\n  2 message(s) imported from netmail\n\n";
  // The order in which the folder yields the two files is not fixed, so either order of the lines
  // passes.
  EXPECT_TRUE(console_.out == head + "\n" + a + b + tail || console_.out == head + "\n" + b + a + tail) << console_.out;
  EXPECT_EQ(read("POINT.LOG"),
            "# 14:02:33  Scanning netmail area ...\r\n# 14:02:33  2 message(s) imported from netmail area\r\n");
}

TEST_F(StrayTest, LongMessagesAndMessagesWithoutANulAreImportedWhole) {
  const std::string long_text = "AREA:LOCAL\r" + std::string(40000, 'L') + "\r";
  stray("1.MSG", long_text);
  // The NUL is added as a counted string because a plain literal would end at it. The text is
  // expected to stop there, so "after NUL" is not imported.
  stray("2.MSG", "AREA:LOCAL\rbefore NUL\r" + std::string(1, '\0') + "after NUL");
  collect();
  const std::vector<BaseMessage> base = base_messages();
  ASSERT_EQ(base.size(), 2u);
  std::vector<std::string> texts = {base[0].text, base[1].text};
  // Sorting makes the check independent of the import order: 'L' (0x4C) comes before 'b' (0x62),
  // so the long text is first.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts[0], std::string(40000, 'L') + "\r");
  EXPECT_EQ(texts[1], "before NUL\r");
}

// A stored message that is a link to a file outside the folder is never
// read, claimed or deleted: the file it leads to stays as it was, and the
// log names the link.
TEST_F(StrayTest, AMessageThatIsASymbolicLinkIsPassedOverAndLogged) {
  stray("1.MSG", "AREA:LOCAL\rin the folder\r");
  // The text carries a valid tag of a carried area, so following the link would import it and the
  // base would hold two messages.
  write("outside.msg", stored("AREA:LOCAL\routside\r"));
  std::filesystem::create_symlink(path("outside.msg"), path("NET/2.MSG"));
  // A link that leads to no file has to be recognised as a link as well, and not be taken for a
  // missing message.
  std::filesystem::create_symlink(path("nowhere.msg"), path("NET/3.MSG"));
  const std::string before = read("outside.msg");
  ASSERT_TRUE(log_open("POINT.LOG"));
  collect();
  log_close();
  EXPECT_EQ(read("outside.msg"), before);
  EXPECT_EQ(folder(), (std::vector<std::string>{".keep", "2.MSG", "3.MSG"}));
  // The listing compares names alone; this shows that 2.MSG is still the link and not a regular
  // file in its place.
  EXPECT_TRUE(std::filesystem::is_symlink(path("NET/2.MSG")));
  const std::vector<BaseMessage> base = base_messages();
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].text, "in the folder\r");
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("NET/2.MSG is a symbolic link: passed over"), std::string::npos) << log;
  EXPECT_NE(log.find("NET/3.MSG is a symbolic link: passed over"), std::string::npos) << log;
}

}  // namespace
