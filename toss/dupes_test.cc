#include "toss/dupes.h"

#include <random>
#include <string>
#include <vector>

#include "frame/log.h"
#include "host/codec.h"
#include "msgbase/stored_message.h"
#include "toss/inbound.h"
#include "toss/toss_test_support.h"

namespace {

using testing_support::FixtureMessage;
using testing_support::FixturePacket;

FixtureMessage with_msgid(const std::string& area, const std::string& msgid, const std::string& body,
                          const std::string& subject = "Hello") {
  const std::string area_line = area.empty() ? std::string() : "AREA:" + area + "\r";
  return fixture_message(area_line + "\x01MSGID: " + msgid + "\r" + body + "\r", subject);
}

class DupesTest : public TossTest {
 protected:
  DupesTest() {
    run_.config.dupes = true;
    run_.config.skip_netmail_import = true;
  }

  // Tosses the packets `packets`, each in a run of its own (a new run
  // reads the keys from the file), and returns the console of the runs.
  std::string toss_each(const std::vector<FixturePacket>& packets) {
    std::string out;
    int n = 0;
    for (const FixturePacket& p : packets) {
      write_packet("0000000" + std::to_string(++n) + ".PKT", p);
      console_.out.clear();
      toss_inbound(run_);
      out += console_.out;
    }
    return out;
  }

  // The texts of the base's messages and the netmail folder's, in order.
  std::vector<std::string> stored_texts() {
    std::vector<std::string> texts;
    for (const BaseMessage& m : base_messages()) texts.push_back(m.text);
    for (const std::string& name : testing_support::list_dir(path("NET"))) {
      if (name.ends_with(".MSG")) texts.push_back("NET " + stored(name).second);
    }
    return texts;
  }
};

// The cases a boss's resends make: exactly one copy of each message is
// stored, and each duplicate is passed over and said.
TEST_F(DupesTest, EachMessageIsStoredOnceWhateverTheBossResends) {
  const FixtureMessage a = with_msgid("LOCAL", "2:250/10 00000001", "first");
  const FixtureMessage b = with_msgid("NET.CHAT", "2:250/10 00000002", "second");
  const FixtureMessage plain = fixture_message("AREA:LOCAL\rno msgid here\r");
  const struct {
    const char* label;
    std::vector<FixturePacket> packets;  // each tossed in a run of its own
    std::size_t stored;
    std::size_t duplicates;
  } cases[] = {
      {"the same packet twice", {packet_of({a, b}), packet_of({a, b})}, 2, 2},
      {"the same message in two packets", {packet_of({a}), packet_of({b, a})}, 2, 1},
      {"the same message twice in one packet", {packet_of({a, a, b})}, 2, 1},
      {"a message without MSGID twice", {packet_of({plain}), packet_of({plain})}, 1, 1},
      {"the same text under another MSGID", {packet_of({a, with_msgid("LOCAL", "2:250/10 00000009", "first")})}, 2, 0},
      {"a message without MSGID whose date differs",
       {packet_of({plain}), packet_of({[&] {
          FixtureMessage m = plain;
          m.date = "23 Dec 26  10:00:00";
          return m;
        }()})},
       2, 0},
      {"the same MSGID in two areas", {packet_of({a, with_msgid("NET.CHAT", "2:250/10 00000001", "first")})}, 2, 0},
      {"the area's tag in another case", {packet_of({a, with_msgid("local", "2:250/10 00000001", "first")})}, 1, 1},
      {"netmail twice",
       {packet_of({with_msgid("", "2:250/10 00000003", "mail")}), packet_of({with_msgid("", "2:250/10 00000003", "mail")})},
       1, 1},
      {"netmail and echomail of one MSGID", {packet_of({a, with_msgid("", "2:250/10 00000001", "first")})}, 2, 0},
      {"echomail of an area not carried twice",
       {packet_of({with_msgid("FAR.AWAY", "1:1/1 5", "x")}), packet_of({with_msgid("FAR.AWAY", "1:1/1 5", "x")})}, 1, 1},
  };
  for (const auto& c : cases) {
    reset_point();
    ASSERT_TRUE(log_open("POINT.LOG"));
    const std::string out = toss_each(c.packets);
    log_close();
    EXPECT_EQ(stored_texts().size(), c.stored) << c.label << "\n" << out;
    const std::string log = read("POINT.LOG");
    std::size_t logged = 0;
    for (std::size_t at = log.find("Duplicate message"); at != std::string::npos; at = log.find("Duplicate message", at + 1))
      ++logged;
    EXPECT_EQ(logged, c.duplicates) << c.label << "\n" << log;
    std::remove(path("POINT.LOG").c_str());
  }
}

TEST_F(DupesTest, ADuplicateIsLoggedWithItsAreaMsgidAndPacket) {
  const FixtureMessage a = with_msgid("LOCAL", "2:250/10 0000abcd", "first");
  const FixtureMessage plain = fixture_message("Netmail without MSGID\r");
  ASSERT_TRUE(log_open("POINT.LOG"));
  toss_each({packet_of({a, plain}), packet_of({plain, a})});
  log_close();
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("Duplicate message 1 of netmail (no MSGID) in IN/00000002.PKT not stored"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Duplicate message 2 of LOCAL (MSGID 2:250/10 0000abcd) in IN/00000002.PKT not stored"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Packet contained 2 message(s), 2 duplicate(s) not stored"), std::string::npos) << log;
  EXPECT_NE(log.find("2 duplicate message(s) not stored"), std::string::npos) << log;
  EXPECT_EQ(stored_texts().size(), 2u);
}

// With `dupes board N` a duplicate is kept whole in board N, the first copy
// where it belongs.
TEST_F(DupesTest, WithABoardForThemDuplicatesAreKeptThere) {
  run_.config.dupes_board = 7;
  const FixtureMessage a = with_msgid("LOCAL", "2:250/10 00000001", "first");
  const FixtureMessage mail = fixture_message("Netmail without MSGID\r");
  ASSERT_TRUE(log_open("POINT.LOG"));
  const std::string out = toss_each({packet_of({a, mail}), packet_of({a, mail, a})});
  log_close();
  const std::vector<BaseMessage> base = base_messages();
  ASSERT_EQ(base.size(), 4u) << out;
  EXPECT_EQ(base[0].header.board, 1);
  EXPECT_EQ(base[0].text, "\x01MSGID: 2:250/10 00000001\rfirst\r");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(base[i].header.board, 7) << i;
  EXPECT_EQ(base[1].text, a.text);  // whole, with its AREA line
  EXPECT_EQ(base[2].text, mail.text);
  EXPECT_EQ(testing_support::list_dir(path("NET")).size(), 2u);  // .keep and the netmail's first copy
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("Duplicate message 2 of netmail (no MSGID) in IN/00000002.PKT stored in board 7"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("3 duplicate message(s) stored in board 7"), std::string::npos) << log;
  // Their keys are not written again.
  EXPECT_EQ(read("BASE/DUPES.DAT").size(), 2 * 8u);
}

// Each duplicate of a carried area counts for that area's board, whether
// it is passed over or kept in the board for duplicates; those of netmail
// and of areas not carried have no board to count for.
TEST_F(DupesTest, DuplicatesAreCountedForTheirArea) {
  const FixtureMessage a = with_msgid("LOCAL", "2:250/10 00000001", "first");
  const FixtureMessage b = with_msgid("NET.CHAT", "2:250/10 00000002", "second");
  const FixtureMessage far = with_msgid("FAR.AWAY", "1:1/1 5", "x");
  const FixtureMessage mail = with_msgid("", "2:250/10 00000003", "mail");
  for (const std::optional<int> dupes_board : {std::optional<int>(), std::optional<int>(7)}) {
    reset_point();
    run_.traffic = TrafficTable{};
    run_.config.dupes_board = dupes_board;
    toss_each({packet_of({a, b, far, mail, a, b}), packet_of({b, far, mail})});
    const std::string label = dupes_board ? "kept in board 7" : "passed over";
    EXPECT_EQ(traffic_of(run_.traffic, 1).duplicates, 1u) << label;
    EXPECT_EQ(traffic_of(run_.traffic, 2).duplicates, 2u) << label;
    EXPECT_EQ(traffic_of(run_.traffic, 1).messages, 1) << label;
    EXPECT_EQ(traffic_of(run_.traffic, 2).messages, 1) << label;
    EXPECT_EQ(traffic_of(run_.traffic, 7).messages, 0) << label;
    EXPECT_EQ(traffic_of(run_.traffic, 7).duplicates, 0u) << label;
  }
}

TEST_F(DupesTest, TurnedOffEveryCopyIsStoredAndNoFileIsWritten) {
  run_.config.dupes = false;
  const FixtureMessage a = with_msgid("LOCAL", "2:250/10 00000001", "first");
  toss_each({packet_of({a}), packet_of({a})});
  EXPECT_EQ(stored_texts().size(), 2u);
  EXPECT_FALSE(testing_support::file_exists(path("BASE/DUPES.DAT")));
}

// The file keeps the newest `dupes` keys: a run that finds more drops the
// oldest, so that a message seen long ago is stored again, a recent one not.
TEST_F(DupesTest, TheFileKeepsTheNewestKeysOnly) {
  run_.config.dupes_count = 3;
  std::vector<FixtureMessage> five;
  for (int i = 1; i <= 5; ++i) five.push_back(with_msgid("LOCAL", "2:250/10 " + std::to_string(i), "m" + std::to_string(i)));
  toss_each({packet_of(five)});
  EXPECT_EQ(read("BASE/DUPES.DAT").size(), 5 * 8u);  // trimmed only when a run first reads it
  // A toss with nothing to toss does not read it.
  toss_inbound(run_);
  EXPECT_EQ(read("BASE/DUPES.DAT").size(), 5 * 8u);
  toss_each({packet_of({five[0], five[4]})});
  // The first message's key was dropped: it is stored again; the fifth's kept.
  EXPECT_EQ(stored_texts().size(), 6u);
  EXPECT_EQ(read("BASE/DUPES.DAT").size(), 4 * 8u);  // 3 kept and the one stored again
  // What is kept is the newest: the keys of messages 3, 4, 5, then 1.
  std::string keys = read("BASE/DUPES.DAT");
  host::ByteReader in(std::span(reinterpret_cast<const std::uint8_t*>(keys.data()), keys.size()));
  StoredMsgHeader h;
  for (int i : {3, 4, 5, 1}) {
    EXPECT_EQ(in.get_u64(), message_key("LOCAL", h, "AREA:LOCAL\r\x01MSGID: 2:250/10 " + std::to_string(i) + "\rm" +
                                                        std::to_string(i) + "\r"))
        << i;
  }
}

// A piece of a key at the file's end (no batch leaves one) is dropped, and
// the keys before it still count.
TEST_F(DupesTest, APieceOfAKeyAtTheEndIsDropped) {
  const FixtureMessage a = with_msgid("LOCAL", "2:250/10 00000001", "first");
  toss_each({packet_of({a})});
  write("BASE/DUPES.DAT", read("BASE/DUPES.DAT") + "xyz");
  toss_each({packet_of({a})});
  EXPECT_EQ(stored_texts().size(), 1u);
  EXPECT_EQ(read("BASE/DUPES.DAT").size(), 8u);
}

// The table of keys knows every key added, in the run that adds it and in
// the next one that reads them from the file, and no other: uniform keys in
// numbers that make the tables grow, and keys that crowd the first and the
// last slots (as a damaged file or made-up messages could).
TEST_F(DupesTest, EveryKeyAddedIsKnownAndNoOther) {
  std::mt19937_64 random(20261225);
  std::vector<std::uint64_t> added;
  std::vector<std::uint64_t> others;
  // The crowding keys first, so that the tables grow with them inside.
  for (std::uint64_t i = 1; i <= 2000; ++i) {
    added.push_back(~std::uint64_t{0} - 2 * i);
    others.push_back(~std::uint64_t{0} - 2 * i + 1);
    added.push_back(2 * i);
    others.push_back(2 * i + 1);
  }
  for (int i = 0; i < 20000; ++i) added.push_back(random() | 1);
  for (int i = 0; i < 20000; ++i) others.push_back(random() | 1);
  auto check = [&](DupeCheck& dupes, const char* when) {
    std::size_t known = 0;
    std::size_t unknown = 0;
    for (std::uint64_t key : added) known += dupes.seen(key) ? 1 : 0;
    for (std::uint64_t key : others) unknown += dupes.seen(key) ? 0 : 1;
    EXPECT_EQ(known, added.size()) << when;
    EXPECT_EQ(unknown, others.size()) << when;
  };
  {
    DupeCheck dupes(run_.config);
    for (std::uint64_t key : added) dupes.add(key);
    check(dupes, "in the run that adds them");
    ASSERT_TRUE(dupes.write_batch());
    ASSERT_TRUE(dupes.sync_batch());
    EXPECT_EQ(dupes.length(), added.size() * 8);
  }
  DupeCheck next_run(run_.config);
  check(next_run, "read from the file");
}

// The keys stand in DUPES.DAT from run to run: they must not change.  A
// MSGID's key depends on its area and the MSGID alone.
TEST(MessageKeyTest, AMsgidsKeyStaysWhatTheFileHolds) {
  StoredMsgHeader h;
  EXPECT_EQ(message_key("FIDO.TEST", h, "AREA:FIDO.TEST\r\x01MSGID: 2:280/100 9e3779b1\rbody\r"),
            0x91c404fbf72314b1ull);
  h.subject = "Other";
  EXPECT_EQ(message_key("FIDO.TEST", h, "AREA:FIDO.TEST\r\x01MSGID:  2:280/100 9e3779b1 \rother body\r"),
            0x91c404fbf72314b1ull);
}

TEST(MsgidTest, TheKludgeIsFoundOnALineOfItsOwn) {
  const struct {
    std::string text;
    std::optional<std::string> msgid;
  } cases[] = {
      {"\x01MSGID: 2:250/10 1234abcd\rtext\r", "2:250/10 1234abcd"},
      {"AREA:X\r\x01PID: y\r\x01MSGID:  1:2/3 ff  \rtext\r", "1:2/3 ff"},
      {"AREA:X\r\n\x01MSGID: 1:2/3 ff\r\n", "1:2/3 ff"},
      {"text \x01MSGID: 1:2/3 ff\r", std::nullopt},
      {"\x01MSGID:   \rtext\r", std::nullopt},
      {"no kludge\r", std::nullopt},
      {"\x01MSGID: 1:2/3 ff", "1:2/3 ff"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> got = find_msgid(c.text);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.msgid) << c.text;
  }
}

}  // namespace
