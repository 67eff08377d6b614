// The fixture of the news server's tests: a point with a Hudson base of two
// areas and a netmail folder, and the news base over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/add_message.h"
#include "msgbase/pack.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/stored_message.h"
#include "nntp/news_base.h"
#include "nntp/session.h"

// A message of the fixture base.
struct FixtureMessage {
  // Also picks the group the message shows in: the fixture's area table gives board 1 to FIDOTEST
  // and 2 to RU.TEST.
  int board;
  const char* from;
  const char* subject;
  const char* date;  // "03-05-91"
  const char* time;  // "14:02"
  std::string text;
};

// The order matters, since each message appended takes the next number and the second one's REPLY
// names the first one's MSGID. The first has a line that begins with a dot, which NNTP must double
// when sending. The third is in CP866 and has neither MSGID nor TZUTC. Its "\x01" stands as a
// literal of its own because the C of CHRS is a hex digit and would be read into the escape.
inline const std::vector<FixtureMessage>& fixture_messages() {
  static const std::vector<FixtureMessage> messages = {
      {1, "Joe Bloggs", "Hello", "03-05-91", "14:02",
       "\x01MSGID: 2:5020/1.4 1a2b3c4d\r\x01TZUTC: 0100\rHello world\r.dotted line\r--- Ed 1.0\r"
       " * Origin: Test point (2:5020/1.4)\rSEEN-BY: 5020/1 2\r\x01PATH: 5020/1\r"},
      {1, "Ann Other", "Re: Hello", "03-06-91", "09:30",
       "\x01MSGID: 2:5020/2 00000002\r\x01REPLY: 2:5020/1.4 1a2b3c4d\r\x01TZUTC: -0500\rA reply\r"},
      {2, "\x88\xa2\xa0\xad", "\x8f\xe0\xa8\xa2\xa5\xe2", "12-31-99", "23:59",
       "\x01" "CHRS: CP866 2\r\x8f\xe0\xa8\xa2\xa5\xe2, \xac\xa8\xe0!\r * Origin: Moscow (2:5020/3)\r"},
  };
  return messages;
}

class NewsTest : public BaseTest {
 protected:
  NewsTest() {
    write("NETMAIL/.keep", "");
    for (const FixtureMessage& m : fixture_messages()) append(m);
    // Of these two only the first is to or from Point User, the FidoNet name of the login below,
    // so the second must stay hidden from that reader.
    netmail(1, "Ann Other", "Point User", "Private", "\x01MSGID: 2:5020/2 00000010\rJust for you\r");
    netmail(2, "Ann Other", "Someone Else", "Not yours", "Not for the point\r");
    news_.hudson_dir = "BASE\\";
    news_.netmail_dir = "NETMAIL\\";
    news_.map_path = "NNTPMAP.DAT";
    news_.overview_cache = true;
    news_.settings.users.push_back(NntpUser{"reader", "secret", "Point User"});
    // BADBOARD has board 0, outside 1..200, so it gives no group.
    news_.groups = news_groups({{1, "FIDOTEST"}, {2, "RU.TEST"}, {0, "BADBOARD"}}, true);
  }

  // A failed ASSERT_TRUE leaves only this function, so the caller carries on.
  void append(const FixtureMessage& m) {
    std::optional<MessageBase> base = base_open("BASE\\");
    ASSERT_TRUE(base.has_value());
    HeaderRecord h;
    h.msg_num = static_cast<std::uint16_t>(base_info(*base).high_msg + 1);
    h.board = static_cast<std::uint8_t>(m.board);
    h.post_date = m.date;
    h.post_time = m.time;
    h.from_name = m.from;
    h.to_name = "All";
    h.subject = m.subject;
    // This address differs from those in the message texts, so a test can tell which of the two an
    // answer was made from.
    h.orig_zone = 2;
    h.orig_net = 5020;
    h.orig_node = 9;
    ASSERT_TRUE(base_append(*base, h, m.text));
    ASSERT_TRUE(base_close(*base));
  }

  void netmail(int number, const char* from, const char* to, const char* subject, const std::string& text) {
    StoredMsgHeader h;
    h.from_name = from;
    h.to_name = to;
    h.subject = subject;
    h.date_time = "07 Mar 91  10:00:00";
    h.orig_zone = 2, h.orig_net = 5020, h.orig_node = 2;
    h.dest_zone = 2, h.dest_net = 5020, h.dest_node = 1, h.dest_point = 4;
    // The file is the encoded header with the text straight after it.
    const auto head = encode_stored_header(h);
    write("NETMAIL/" + std::to_string(number) + ".MSG", std::string(head.begin(), head.end()) + text);
  }

  // The response to `line` in the test's session.
  std::string send(const std::string& line) {
    // The reply starts empty for each line while session_ is kept, so a group chosen by one
    // command still holds for the next.
    NntpReply out;
    nntp_command(session_, news_, line, kNow, out);
    return out.text;
  }

  static constexpr std::int64_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC
  NewsBase news_;
  NntpSession session_;
};
