#include "toss/toss_packet.h"

#include "frame/log.h"
#include "frame/text.h"
#include "msgbase/add_message.h"
#include "packet/packet_format.h"
#include "toss/toss_test_support.h"

namespace {

using testing_support::echomail_text;
using testing_support::FixtureMessage;
using testing_support::FixturePacket;

class TossPacketTest : public TossTest {
 protected:
  // Tosses IN\<name> into the base and the netmail folder, and puts its
  // staged netmail in place as the inbound run does once a packet is stored.
  TossResult toss(const std::string& name) {
    const TossResult result = toss_packet(run_, open_base(), folder_, "IN\\" + name);
    EXPECT_TRUE(publish_all_staged(folder_));
    return result;
  }
  // Tosses one packet holding one message with `text`; returns its console lines.
  std::string toss_text(const std::string& text) {
    write_packet("ONE.PKT", packet_of({fixture_message(text)}));
    console_.out.clear();
    EXPECT_EQ(toss("ONE.PKT").messages, 1);
    return console_.out;
  }

  NetmailFolder folder_{"NET\\", std::nullopt, {}, std::nullopt, {}};
};

TEST_F(TossPacketTest, EchomailOfKnownAreasGoesToItsBoards) {
  const std::string t1 = echomail_text("NET.CHAT", {"First"});
  const std::string t2 = echomail_text("local", {"Second", "line"});
  const std::string t3 = echomail_text("FIDO.TEST", {"Third"});
  FixturePacket packet;
  for (const std::string& t : {t1, t2, t3}) packet.messages.push_back(fixture_message(t));
  packet.messages[1].from = "Anna";
  packet.messages[1].to = "Point Sysop";
  packet.messages[1].subject = "Re: Second";
  packet.messages[1].date = "05 Mar 91  14:02:33";
  write_packet("3MSGS.PKT", packet);

  const TossResult result = toss("3MSGS.PKT");
  EXPECT_FALSE(result.refused);
  EXPECT_EQ(result.messages, 3);
  EXPECT_EQ(console_.out,
            "\n  Unpacking IN/3MSGS.PKT\n"
            "    1: NET.CHAT -> Tossed\n"
            "    2: LOCAL -> Tossed\n"
            "    3: FIDO.TEST -> Tossed\n"
            "\n  Packet contained 3 message(s)\n");
  close_base();

  const std::vector<BaseMessage> stored = base_messages();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].header.board, 2);
  EXPECT_EQ(stored[1].header.board, 1);
  EXPECT_EQ(stored[2].header.board, 3);
  EXPECT_EQ(stored[1].header.from_name, "Anna");
  EXPECT_EQ(stored[1].header.to_name, "Point Sysop");
  EXPECT_EQ(stored[1].header.subject, "Re: Second");
  EXPECT_EQ(stored[1].header.post_date, "03-05-91");
  EXPECT_EQ(stored[1].header.post_time, "14:02");
  // The AREA line is dropped; tear, origin and SEEN-BY lines stay.
  EXPECT_EQ(stored[1].text, t2.substr(t2.find('\r') + 1));
  EXPECT_EQ(stored[0].text, t1.substr(t1.find('\r') + 1));
  // The traffic counts the whole text as it stood in the packet.
  EXPECT_EQ(traffic_of(run_.traffic, 1).messages, 1);
  EXPECT_EQ(traffic_of(run_.traffic, 1).bytes, t2.size());
  EXPECT_EQ(traffic_of(run_.traffic, 2).bytes, t1.size());
  EXPECT_EQ(testing_support::list_dir(path("NET")), std::vector<std::string>{".keep"});
}

TEST_F(TossPacketTest, AHeaderOnlyPacketHoldsNoMessages) {
  write_packet("EMPTY.PKT", FixturePacket{});
  const TossResult result = toss("EMPTY.PKT");
  EXPECT_FALSE(result.refused);
  EXPECT_EQ(result.messages, 0);
  EXPECT_EQ(console_.out, "\n  Unpacking IN/EMPTY.PKT\n\n  Packet contained 0 message(s)\n");
}

TEST_F(TossPacketTest, MessageKinds) {
  const struct {
    std::string text;
    std::string console;      // the message's console line
    std::string base_text;    // stored in the base; empty: nothing stored there
  } cases[] = {
      {"Hello\rAREA:LOCAL\rBye\r", "    1: LOCAL -> Tossed\n", "AREA:LOCAL\rBye\r"},  // AREA anywhere; the first line goes
      {"Area:LOCAL\rHi\r", "    1: LOCAL -> Tossed\n", "Hi\r"},
      {"area:LOCAL\rHi\r", "    1: Netmail -> 1.MSG\n", ""},
      {"Just netmail\r", "    1: Netmail -> 1.MSG\n", ""},
      {"AREA:UNKNOWN.AREA\rHi\r", "    1: Unrecognized Areatag: UNKNOWN.AREA -> 1.MSG\n", ""},
      {"AREA:ZERO\rHi\r", "    1: Unrecognized Areatag: ZERO -> 1.MSG\n", ""},  // board 0
      {"AREA:FAR\rHi\r", "    1: Unrecognized Areatag: FAR -> 1.MSG\n", ""},    // board outside 1..200
      {"AREA:\rHi\r", "    1: Unrecognized Areatag:  -> 1.MSG\n", ""},
      {"AREA:LOCAL \rHi\r", "    1: Unrecognized Areatag: LOCAL  -> 1.MSG\n", ""},
      {"AREA:         LOCAL\rHi\r", "    1: LOCAL -> Tossed\n", "Hi\r"},
      {"AREA:          LOCAL\rHi\r", "    1: Unrecognized Areatag:  LOCAL -> 1.MSG\n", ""},
      {"AREA:" + std::string(21, 'X') + "\rHi\r", "    1: Netmail -> 1.MSG\n", ""},
      {"AREA:LOCAL\r\nHi\r", "    1: LOCAL -> Tossed\n", "\nHi\r"},  // CR LF: the stored text begins with the LF
      // The first line is dropped only when its CR lies within the first 2,048 bytes.
      {std::string(2100, 'x') + "AREA:LOCAL\rHi\r", "    1: LOCAL -> Tossed\n", std::string(2100, 'x') + "AREA:LOCAL\rHi\r"},
      {std::string(2000, 'x') + "\rAREA:LOCAL\rHi\r", "    1: LOCAL -> Tossed\n", "AREA:LOCAL\rHi\r"},
  };
  for (const auto& c : cases) {
    reset_point();
    folder_ = NetmailFolder{"NET\\", std::nullopt, {}, std::nullopt, {}};
    const std::string out = toss_text(c.text);
    const std::size_t line = out.find("    1:");
    ASSERT_NE(line, std::string::npos) << out;
    EXPECT_EQ(out.substr(line, out.find('\n', line) - line + 1), c.console) << c.text.substr(0, 30);
    close_base();
    const std::vector<BaseMessage> base = base_messages();
    if (c.base_text.empty()) {
      EXPECT_TRUE(base.empty()) << c.text.substr(0, 30);
      // Netmail and unrecognised echomail keep the whole text, AREA line included.
      EXPECT_EQ(stored("1.MSG").second, c.text);
    } else {
      ASSERT_EQ(base.size(), 1u) << c.text.substr(0, 30);
      EXPECT_EQ(base[0].text, c.base_text);
      EXPECT_EQ(testing_support::list_dir(path("NET")), std::vector<std::string>{".keep"});
    }
  }
}

TEST_F(TossPacketTest, NetmailKeepsItsPackedHeaderAndWholeText) {
  FixtureMessage netmail = fixture_message("\x01INTL 2:250/10 2:250/10\rHi point\r", "Private");
  netmail.orig_node = 10;
  netmail.dest_node = 5;
  netmail.orig_net = 250;
  netmail.dest_net = 251;
  netmail.attribute = 0x0101;
  netmail.cost = 3;
  netmail.from = "Boss Sysop";
  netmail.to = "Point Sysop";
  write("NET/7.MSG", "older netmail");
  write_packet("NETMAIL.PKT", packet_of({netmail, fixture_message("AREA:NOWHERE\rx\r")}));
  EXPECT_EQ(toss("NETMAIL.PKT").messages, 2);
  EXPECT_EQ(console_.out,
            "\n  Unpacking IN/NETMAIL.PKT\n"
            "    1: Netmail -> 8.MSG\n"
            "    2: Unrecognized Areatag: NOWHERE -> 9.MSG\n"
            "\n  Packet contained 2 message(s)\n");
  const auto [header, text] = stored("8.MSG");
  EXPECT_EQ(header.from_name, "Boss Sysop");
  EXPECT_EQ(header.to_name, "Point Sysop");
  EXPECT_EQ(header.subject, "Private");
  EXPECT_EQ(header.date_time, "22 Dec 26  10:00:00");
  EXPECT_EQ(header.orig_node, 10);
  EXPECT_EQ(header.dest_node, 5);
  EXPECT_EQ(header.orig_net, 250);
  EXPECT_EQ(header.dest_net, 251);
  EXPECT_EQ(header.attribute, 0x0101);
  EXPECT_EQ(header.cost, 3);
  EXPECT_EQ(text, "\x01INTL 2:250/10 2:250/10\rHi point\r");
  // Neither kind counts as traffic.
  for (int board = 0; board <= kMaxBoard; ++board) EXPECT_EQ(traffic_of(run_.traffic, board).messages, 0);
}

TEST_F(TossPacketTest, StrippingSeenByLinesFollowsTheTearLine) {
  const std::string with_tear = "AREA:LOCAL\rHi\r--- x\r * Origin: o\rSEEN-BY: 1/2\rSEEN-BY: 3/4\r\x01PATH: 1/2\r";
  const std::string without_tear = "AREA:LOCAL\rHi\r * Origin: o\rSEEN-BY: 1/2\r";
  const std::string far_seen_by = "AREA:LOCAL\rHi\r--- x\r" + std::string(1100, 'o') + "\rSEEN-BY: 1/2\r";
  const struct {
    std::string text;
    bool strip;
    std::string stored;
  } cases[] = {
      {with_tear, true, "Hi\r--- x\r * Origin: o\r"},
      {with_tear, false, with_tear.substr(11)},
      {without_tear, true, without_tear.substr(11)},
      {far_seen_by, true, far_seen_by.substr(11)},  // SEEN-BY more than 1,024 bytes after the tear line
  };
  for (const auto& c : cases) {
    reset_point();
    run_.traffic = TrafficTable{};
    run_.config.strip_seen_by = c.strip;
    toss_text(c.text);
    close_base();
    const std::vector<BaseMessage> base = base_messages();
    ASSERT_EQ(base.size(), 1u);
    EXPECT_EQ(base[0].text, c.stored);
    EXPECT_EQ(traffic_of(run_.traffic, 1).bytes, c.text.size());  // the same with and without -s
  }
}

TEST_F(TossPacketTest, PasswordsAreComparedWithoutCaseAndNeverShown) {
  run_.config.password = "Secret";
  run_.config.password_set = true;
  ASSERT_TRUE(log_open("POINT.LOG"));
  write_packet("GOOD.PKT", packet_of({fixture_message("AREA:LOCAL\rx\r")}, "sEcReT"));
  write_packet("BAD.PKT", packet_of({fixture_message("AREA:LOCAL\rx\r")}, "WRONGPW"));
  EXPECT_EQ(toss("GOOD.PKT").messages, 1);
  console_.out.clear();
  const TossResult refused = toss("BAD.PKT");
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(console_.out, "");
  EXPECT_EQ(console_.err, "    IN/BAD.PKT: password does not match, packet set aside under a new name\n");
  // The next packet goes into the still open base.
  EXPECT_TRUE(base_->hdr.is_open());
  EXPECT_EQ(toss("GOOD.PKT").messages, 1);
  log_close();
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("! 14:02:33  IN/BAD.PKT: password does not match, packet set aside under a new name\r\n"),
            std::string::npos);
  EXPECT_EQ(log.find("WRONGPW"), std::string::npos);
  EXPECT_EQ(console_.err.find("WRONGPW"), std::string::npos);
  EXPECT_EQ(base_messages().size(), 2u);
}

// A packet that is no type-2 packet is reported damaged, with nothing tossed
// (the inbound run sets it aside); one that cannot be opened ends the run.
TEST_F(TossPacketTest, DamagedPacketsAreReportedAndAMissingOneEndsTheRun) {
  ASSERT_TRUE(log_open("POINT.LOG"));
  FixturePacket type3 = packet_of({fixture_message("AREA:LOCAL\rx\r")});
  type3.packet_type = 3;
  write_packet("TYPE3.PKT", type3);
  write("IN/SHORT.PKT", testing_support::packet_bytes(FixturePacket{}).substr(0, 57));
  const struct {
    const char* name;
    std::optional<int> code;
    const char* err;
    const char* log;
  } cases[] = {
      {"TYPE3.PKT", std::nullopt, "", "! 14:02:33  IN/TYPE3.PKT is not an FTSC type-2 packet\r\n"},
      {"SHORT.PKT", std::nullopt, "", "! 14:02:33  IN/SHORT.PKT is not an FTSC type-2 packet\r\n"},
      {"MISSING.PKT", 2, "\n  Unable to open packet\n  IN/MISSING.PKT: No such file or directory\n",
       "! 14:02:33  Unable to open packet IN/MISSING.PKT\r\n! 14:02:33  IN/MISSING.PKT: No such file or directory\r\n"},
  };
  std::string expected_log;
  for (const auto& c : cases) {
    console_.err.clear();
    TossResult result;
    EXPECT_EQ(exit_code_of([&] { result = toss(c.name); }), c.code) << c.name;
    if (!c.code) {
      EXPECT_TRUE(result.damaged) << c.name;
      EXPECT_EQ(result.messages, 0) << c.name;
    }
    EXPECT_EQ(console_.err, c.err);
    expected_log += c.log;
  }
  log_close();
  EXPECT_EQ(read("POINT.LOG"), expected_log);
  EXPECT_TRUE(base_messages().empty());
}

// Texts longer than the window and strings longer than their fields: every
// message is stored, its strings cut to their fields.
TEST_F(TossPacketTest, DamagedPacketsLoseNothing) {
  const std::string long_text = "AREA:LOCAL\r" + std::string(30000, 'L') + "\r";
  FixtureMessage long_subject = fixture_message("AREA:LOCAL\rsubject\r", std::string(80, 'S'));
  long_subject.to = std::string(50, 'T');
  long_subject.date = "22 Dec 26  10:00:00 and more";
  {
    // A text longer than the window, then fields longer than theirs.
    write_packet("LONG.PKT", packet_of({fixture_message(long_text), long_subject, fixture_message("AREA:LOCAL\rlast\r")}));
    EXPECT_EQ(toss("LONG.PKT").messages, 3);
    close_base();
    const std::vector<BaseMessage> base = base_messages();
    ASSERT_EQ(base.size(), 3u);
    EXPECT_EQ(base[0].text, long_text.substr(11));
    EXPECT_EQ(base[1].header.subject, std::string(71, 'S'));
    EXPECT_EQ(base[1].header.to_name, std::string(35, 'T'));
    EXPECT_EQ(base[1].header.post_time, "10:00");
    EXPECT_EQ(base[1].text, "subject\r");
    EXPECT_EQ(base[2].text, "last\r");
  }
}

// A packet that ends inside a message (a broken transfer) is tossed up to
// that message, and what there is of it is not stored; a packet that ends
// after a whole message, without its zero word or with half of it, is whole.
TEST_F(TossPacketTest, APacketEndingInsideAMessageIsTossedUpToThatMessage) {
  FixtureMessage netmail = fixture_message("Netmail for the point\r", "mail");
  const std::string full = testing_support::packet_bytes(packet_of(
      {fixture_message("AREA:LOCAL\rfirst\r"), netmail, fixture_message("AREA:LOCAL\rthird, cut\r", "Third")}));
  const std::size_t third = testing_support::packet_bytes(packet_of({fixture_message("AREA:LOCAL\rfirst\r"), netmail}))
                                .size() - 2;  // where the zero word of a 2-message packet stands
  // The NUL of each field of the third message, in order.
  std::vector<std::size_t> nul;
  for (std::size_t at = third + kPackedMsgHeaderSize; nul.size() < 5; ++at) {
    if (full[at] == '\0') nul.push_back(at);
  }
  const struct {
    const char* where;
    std::size_t length;  // of the packet as it arrived
    int stored;
    int cut;
  } cases[] = {
      {"inside the third header", third + 7, 2, 3},
      {"after the third header", third + kPackedMsgHeaderSize, 2, 3},
      {"inside the date", third + kPackedMsgHeaderSize + 5, 2, 3},
      {"at the date's NUL", nul[0], 2, 3},
      {"inside the addressee", nul[0] + 2, 2, 3},
      {"at the addressee's NUL", nul[1], 2, 3},
      {"inside the sender", nul[1] + 3, 2, 3},
      {"at the sender's NUL", nul[2], 2, 3},
      {"inside the subject", nul[2] + 2, 2, 3},
      {"at the subject's NUL", nul[3], 2, 3},
      {"inside the text", nul[3] + 14, 2, 3},
      {"at the text's NUL", nul[4], 2, 3},
      {"half the zero word", full.size() - 1, 3, 0},
      {"no zero word", full.size() - 2, 3, 0},
      {"whole", full.size(), 3, 0},
  };
  ASSERT_EQ(nul[4], full.size() - 3);
  for (const auto& c : cases) {
    reset_point();
    folder_ = NetmailFolder{"NET\\", std::nullopt, {}, std::nullopt, {}};
    write("IN/CUT.PKT", full.substr(0, c.length));
    const TossResult result = toss("CUT.PKT");
    EXPECT_EQ(result.messages, c.stored) << c.where;
    EXPECT_EQ(result.cut_message, c.cut) << c.where;
    EXPECT_FALSE(result.damaged || result.full || result.refused) << c.where;
    close_base();
    const std::vector<BaseMessage> base = base_messages();
    ASSERT_EQ(base.size(), c.stored == 3 ? 2u : 1u) << c.where;
    EXPECT_EQ(base[0].text, "first\r") << c.where;
    if (c.stored == 3) {
      EXPECT_EQ(base[1].text, "third, cut\r") << c.where;
    }
    // Only the whole netmail: nothing of the cut message reached the folder.
    EXPECT_EQ(testing_support::list_dir(path("NET")), (std::vector<std::string>{".keep", "1.MSG"})) << c.where;
    EXPECT_EQ(stored("1.MSG").second, "Netmail for the point\r") << c.where;
  }
}

// An echomail text that no base, not even an empty one, has the text blocks
// for goes to the netmail folder whole, and the message behind it is tossed.
TEST_F(TossPacketTest, EchomailTooLargeForAnyBaseIsKeptWholeInTheNetmailFolder) {
  const std::size_t most = kMaxMessageBlocks * kTextBlockChars;
  EXPECT_TRUE(base_can_ever_hold(std::string(most, 'x')));
  EXPECT_FALSE(base_can_ever_hold(std::string(most + 1, 'x')));

  const std::string huge = "AREA:LOCAL\r" + std::string(most, 'H') + "\r";  // most + 1 behind the AREA line
  write_packet("HUGE.PKT", packet_of({fixture_message(huge, "Huge"), fixture_message("AREA:LOCAL\rsmall\r")}));
  ASSERT_TRUE(log_open("POINT.LOG"));
  const TossResult result = toss("HUGE.PKT");
  log_close();
  EXPECT_EQ(result.messages, 2);
  EXPECT_FALSE(result.full);
  close_base();
  const std::vector<BaseMessage> base = base_messages();
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].text, "small\r");
  EXPECT_EQ(stored("1.MSG").first.subject, "Huge");
  EXPECT_TRUE(stored("1.MSG").second == huge) << stored("1.MSG").second.size();
  EXPECT_NE(console_.out.find("    1: LOCAL -> Too large for the message base: 1.MSG\n    2: LOCAL -> Tossed\n"),
            std::string::npos)
      << console_.out;
  EXPECT_NE(read("POINT.LOG").find(strprintf("! 14:02:33  Message 1 (LOCAL, %zu bytes) is too large for the "
                                              "message base, kept whole as 1.MSG in the netmail folder\r\n",
                                              most + 1)),
            std::string::npos);
}

}  // namespace
