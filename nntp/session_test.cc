/*
 * Drives the command interpreter over a small message base without a socket and compares what it
 * answers. send() of the NewsTest fixture carries a command to the fixture's session; tests that
 * need a second session or the separate pieces of a long response call nntp_command with an
 * NntpReply of their own. A table pins the exact answers to single commands, while other tests
 * alter the base or the map between commands. Order matters within a test, because login, selected
 * group and current article live in the session; GoogleTest makes a new fixture for each test.
 */
#include "nntp/session.h"

#include <gtest/gtest.h>

#include "nntp/nntp_test_support.h"

namespace {

struct ProtocolCase {
  const char* name;
  std::vector<const char*> before;  // commands sent first, responses not looked at
  const char* command;
  const char* expected;  // the whole response
};

// Joining the fixture with the parameter interface runs each row on a fixture object of its own,
// so the login or group selected by one row does not carry over to the next.
class ProtocolTest : public NewsTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolTest, Responds) {
  const ProtocolCase& c = GetParam();
  // These responses are dropped, so a setup command that fails shows up only as a wrong answer to
  // the last one: were GROUP refused, a bare STAT would answer 412 instead of 223.
  for (const char* line : c.before) send(line);
  EXPECT_EQ(send(c.command), c.expected);
}

// The comparison is of whole strings, so the numbers' order counts. GROUP answers count, low, high
// ("211 2 1 2"), but LIST gives high before low ("fidotest 2 1 n"), and an empty group has its
// high one below its low ("netmail 0 1 n"). An article asked for by Message-ID is answered with
// number 0, as in "223 0", since no group's numbering applies. LISTGROUP with a range still
// reports the figures of the whole group and narrows only the lines below. Changing a fixture
// message shifts the byte and line counts in the OVER rows.
const ProtocolCase kProtocolCases[] = {
    {"mode_reader", {}, "MODE READER", "201 Reader mode, posting prohibited\r\n"},
    {"unknown_command", {}, "FROB", "500 Unknown command\r\n"},
    {"empty_line", {}, "", "500 Unknown command\r\n"},
    {"date", {}, "DATE", "111 20260101000000\r\n"},
    {"quit", {}, "quit", "205 Connection closing\r\n"},
    {"post_is_refused", {}, "POST", "440 Posting not permitted\r\n"},
    {"group", {}, "GROUP fidotest", "211 2 1 2 fidotest\r\n"},
    {"group_any_case", {}, "group FidoTest", "211 2 1 2 fidotest\r\n"},
    {"group_unknown", {}, "GROUP alt.nothing", "411 No such newsgroup\r\n"},
    {"group_of_no_board_is_no_group", {}, "GROUP badboard", "411 No such newsgroup\r\n"},
    {"group_without_name", {}, "GROUP", "501 Syntax error\r\n"},
    {"netmail_needs_login", {}, "GROUP netmail", "480 Authentication required for the netmail group\r\n"},
    {"netmail_after_login", {"AUTHINFO USER reader", "AUTHINFO PASS secret"}, "GROUP netmail",
     "211 1 1 1 netmail\r\n"},
    {"login_user", {}, "AUTHINFO USER reader", "381 Password required\r\n"},
    {"login_pass", {"AUTHINFO USER reader"}, "AUTHINFO PASS secret", "281 Authentication accepted\r\n"},
    {"login_wrong_password", {"AUTHINFO USER reader"}, "AUTHINFO PASS guess", "481 Authentication failed\r\n"},
    {"login_unknown_user", {"AUTHINFO USER nobody"}, "AUTHINFO PASS secret", "481 Authentication failed\r\n"},
    {"pass_before_user", {}, "AUTHINFO PASS secret", "482 Authentication commands issued out of sequence\r\n"},
    {"login_twice", {"AUTHINFO USER reader", "AUTHINFO PASS secret"}, "AUTHINFO USER reader",
     "502 Already authenticated\r\n"},
    {"failed_login_reads_no_netmail", {"AUTHINFO USER reader", "AUTHINFO PASS guess"}, "GROUP netmail",
     "480 Authentication required for the netmail group\r\n"},
    {"stat_without_group", {}, "STAT 1", "412 No newsgroup selected\r\n"},
    {"next_without_group", {}, "NEXT", "412 No newsgroup selected\r\n"},
    {"over_without_group", {}, "OVER 1-2", "412 No newsgroup selected\r\n"},
    {"stat_current", {"GROUP fidotest"}, "STAT", "223 1 <1a2b3c4d@2=3A5020/1.4>\r\n"},
    {"stat_number", {"GROUP fidotest"}, "STAT 2", "223 2 <00000002@2=3A5020/2>\r\n"},
    {"stat_bad_number", {"GROUP fidotest"}, "STAT 7", "423 No article with that number\r\n"},
    {"stat_not_a_number", {"GROUP fidotest"}, "STAT x1", "501 Syntax error\r\n"},
    {"stat_message_id", {}, "STAT <00000002@2=3A5020/2>", "223 0 <00000002@2=3A5020/2>\r\n"},
    {"stat_unknown_message_id", {}, "STAT <nothing@here>", "430 No article with that message-id\r\n"},
    {"netmail_message_id_needs_login", {}, "STAT <00000010@2=3A5020/2>", "430 No article with that message-id\r\n"},
    {"stat_made_up_message_id", {}, "STAT <1.ru.test@made-up.invalid>", "223 0 <1.ru.test@made-up.invalid>\r\n"},
    {"next", {"GROUP fidotest"}, "NEXT", "223 2 <00000002@2=3A5020/2>\r\n"},
    {"next_at_the_end", {"GROUP fidotest", "NEXT"}, "NEXT", "421 No next article in this group\r\n"},
    {"last_at_the_start", {"GROUP fidotest"}, "LAST", "422 No previous article in this group\r\n"},
    {"last", {"GROUP fidotest", "NEXT"}, "LAST", "223 1 <1a2b3c4d@2=3A5020/1.4>\r\n"},
    {"stat_number_moves_current", {"GROUP fidotest", "STAT 2"}, "LAST", "223 1 <1a2b3c4d@2=3A5020/1.4>\r\n"},
    {"listgroup", {}, "LISTGROUP fidotest", "211 2 1 2 fidotest\r\n1\r\n2\r\n.\r\n"},
    {"listgroup_range", {}, "LISTGROUP fidotest 2-", "211 2 1 2 fidotest\r\n2\r\n.\r\n"},
    {"listgroup_selected", {"GROUP ru.test"}, "LISTGROUP", "211 1 1 1 ru.test\r\n1\r\n.\r\n"},
    {"listgroup_none_selected", {}, "LISTGROUP", "412 No newsgroup selected\r\n"},
    {"head_body_of_the_reply", {"GROUP fidotest"}, "BODY 2", "222 2 <00000002@2=3A5020/2>\r\nA reply\r\n.\r\n"},
    {"body_dot_stuffed", {"GROUP fidotest"}, "BODY 1",
     "222 1 <1a2b3c4d@2=3A5020/1.4>\r\nHello world\r\n..dotted line\r\n--- Ed 1.0\r\n"
     " * Origin: Test point (2:5020/1.4)\r\n.\r\n"},
    {"body_in_utf8", {"GROUP ru.test"}, "BODY",
     "222 1 <1.ru.test@made-up.invalid>\r\n\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80!"
     "\r\n * Origin: Moscow (2:5020/3)\r\n.\r\n"},
    {"over",
     {"GROUP fidotest"},
     "OVER 1-2",
     "224 Overview information follows\r\n"
     "1\tHello\t\"Joe Bloggs\" <Joe_Bloggs@p4.f1.n5020.z2.fidonet.org>\tTue, 05 Mar 1991 14:02:00 +0100\t"
     "<1a2b3c4d@2=3A5020/1.4>\t\t513\t4\tXref: mirlet fidotest:1\r\n"
     "2\tRe: Hello\t\"Ann Other\" <Ann_Other@f2.n5020.z2.fidonet.org>\tWed, 06 Mar 1991 09:30:00 -0500\t"
     "<00000002@2=3A5020/2>\t<1a2b3c4d@2=3A5020/1.4>\t469\t1\tXref: mirlet fidotest:2\r\n.\r\n"},
    {"xover_current", {"GROUP fidotest", "NEXT"}, "XOVER",
     "224 Overview information follows\r\n"
     "2\tRe: Hello\t\"Ann Other\" <Ann_Other@f2.n5020.z2.fidonet.org>\tWed, 06 Mar 1991 09:30:00 -0500\t"
     "<00000002@2=3A5020/2>\t<1a2b3c4d@2=3A5020/1.4>\t469\t1\tXref: mirlet fidotest:2\r\n.\r\n"},
    {"over_empty_range", {"GROUP fidotest"}, "OVER 5-9", "423 No articles in that range\r\n"},
    {"over_bad_range", {"GROUP fidotest"}, "OVER 1-x", "501 Syntax error\r\n"},
    {"hdr_subject", {"GROUP fidotest"}, "HDR Subject 1-", "225 Headers follow\r\n1 Hello\r\n2 Re: Hello\r\n.\r\n"},
    {"hdr_lines", {"GROUP fidotest"}, "HDR :lines 1-2", "225 Headers follow\r\n1 4\r\n2 1\r\n.\r\n"},
    {"xhdr_kludge", {"GROUP fidotest"}, "XHDR X-FTN-PATH 1", "221 Headers follow\r\n1 5020/1\r\n.\r\n"},
    {"hdr_missing_header_is_empty", {"GROUP fidotest"}, "HDR X-FTN-PATH 2", "225 Headers follow\r\n2 \r\n.\r\n"},
    {"hdr_by_message_id", {}, "HDR From <00000002@2=3A5020/2>",
     "225 Headers follow\r\n0 \"Ann Other\" <Ann_Other@f2.n5020.z2.fidonet.org>\r\n.\r\n"},
    {"hdr_without_field", {"GROUP fidotest"}, "HDR", "501 Syntax error\r\n"},
    {"list_active", {}, "LIST", "215 List of newsgroups follows\r\nfidotest 2 1 n\r\nru.test 1 1 n\r\nnetmail 0 1 n\r\n.\r\n"},
    {"list_active_after_login", {"AUTHINFO USER reader", "AUTHINFO PASS secret"}, "LIST ACTIVE net*",
     "215 List of newsgroups follows\r\nnetmail 1 1 n\r\n.\r\n"},
    {"list_newsgroups_wildmat", {}, "LIST NEWSGROUPS *,!fido*",
     "215 List of newsgroups follows\r\nru.test\tFidoNet area RU.TEST\r\nnetmail\tFidoNet netmail\r\n.\r\n"},
    {"list_overview_fmt", {}, "LIST OVERVIEW.FMT",
     "215 Order of fields in overview database\r\nSubject:\r\nFrom:\r\nDate:\r\nMessage-ID:\r\nReferences:\r\n"
     ":bytes\r\n:lines\r\nXref:full\r\n.\r\n"},
    {"list_unknown", {}, "LIST DISTRIBUTIONS", "501 Unknown LIST keyword\r\n"},
    {"newgroups_since_before", {}, "NEWGROUPS 20250101 000000 GMT",
     "231 List of new newsgroups follows\r\nfidotest 2 1 n\r\nru.test 1 1 n\r\n.\r\n"},
    {"newgroups_since_after", {}, "NEWGROUPS 20990101 000000", "231 List of new newsgroups follows\r\n.\r\n"},
    // Two digits of the year name the last hundred years: 27 is 1927.
    {"newgroups_two_digit_year", {}, "NEWGROUPS 270101 000000",
     "231 List of new newsgroups follows\r\nfidotest 2 1 n\r\nru.test 1 1 n\r\n.\r\n"},
    {"newgroups_bad_date", {}, "NEWGROUPS 2025 000000", "501 Syntax error\r\n"},
    {"newnews", {}, "NEWNEWS fido* 19910306 000000 GMT",
     "230 List of new articles follows\r\n<00000002@2=3A5020/2>\r\n.\r\n"},
    {"newnews_no_match", {}, "NEWNEWS nothing.* 19800101 000000", "230 List of new articles follows\r\n.\r\n"},
};

// The row's name becomes the end of the test's name, as in
// Commands/ProtocolTest.Responds/mode_reader, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, ProtocolTest, ::testing::ValuesIn(kProtocolCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(NewsTest, ArticleHasTheHeadersOfTheMessage) {
  send("GROUP fidotest");
  const std::string response = send("ARTICLE 1");
  EXPECT_EQ(response.substr(0, response.find("\r\n")), "220 1 <1a2b3c4d@2=3A5020/1.4>");
  // Each string begins with CR LF so that it matches only at the start of a line; for the first
  // header, the CR LF that ends the status line serves. The last string also proves the empty line
  // between headers and body.
  for (const char* line : {"\r\nFrom: \"Joe Bloggs\" <Joe_Bloggs@p4.f1.n5020.z2.fidonet.org>\r\n",
                           "\r\nNewsgroups: fidotest\r\n", "\r\nX-FTN-To: All\r\n", "\r\nX-FTN-MSGID: 2:5020/1.4 1a2b3c4d\r\n",
                           "\r\nX-FTN-SEEN-BY: 5020/1 2\r\n", "\r\nX-FTN-PATH: 5020/1\r\n",
                           "\r\nContent-Type: text/plain; charset=us-ascii\r\n", "\r\n\r\nHello world\r\n"}) {
    EXPECT_NE(response.find(line), std::string::npos) << line;
  }
  // The :bytes of OVER is the article as sent, without the dot-stuffing
  // and the status and end lines.
  const std::size_t first = response.find("\r\n") + 2;
  // The 3 bytes cut from the end are the closing ".\r\n". The CR LF before them ends the article's
  // last line and is counted as part of the article.
  std::string article = response.substr(first, response.size() - first - 3);
  const std::size_t dots = article.find("\r\n..");
  ASSERT_NE(dots, std::string::npos);
  // In "\r\n..dotted line" the byte at dots + 2 is the first of the two dots. One erase suffices
  // because just one line of this message begins with a dot; with more of them, each would have to
  // be undone or the size would come out too large.
  article.erase(dots + 2, 1);
  EXPECT_EQ(send("HDR :bytes 1"), "225 Headers follow\r\n1 " + std::to_string(article.size()) + "\r\n.\r\n");
  // HEAD stops before the empty line that parts headers from body, so the last header's CR LF is
  // followed directly by the dot line and two CR LF never meet.
  EXPECT_EQ(send("HEAD 1").find("\r\n\r\n"), std::string::npos);
}

TEST_F(NewsTest, NetmailShowsOnlyTheUsersMail) {
  send("AUTHINFO USER reader");
  send("AUTHINFO PASS secret");
  EXPECT_EQ(send("GROUP netmail"), "211 1 1 1 netmail\r\n");
  const std::string article = send("ARTICLE 1");
  EXPECT_NE(article.find("Subject: Private\r\n"), std::string::npos);
  // In mail dates the zone -0000 says that the sender's local zone is not known, unlike +0000,
  // which would claim UTC. The rows for fidotest show real offsets such as +0100.
  EXPECT_NE(article.find("Date: Thu, 07 Mar 1991 10:00:00 -0000\r\n"), std::string::npos);
  // GROUP gave 1 as the highest number, so 2 lies outside what this reader may see.
  EXPECT_EQ(send("STAT 2"), "423 No article with that number\r\n");
}

TEST_F(NewsTest, NumbersStayAcrossAPackAndAreNeverGivenAgain) {
  EXPECT_EQ(send("GROUP fidotest"), "211 2 1 2 fidotest\r\n");
  // A pack that keeps only the newest message of each board renumbers the
  // base: the reply is message 1 afterwards, but still article 2.
  pack_base("BASE\\", [](int) { return KeepRule{0, 1}; }, kNow, 1);
  // One article is left and it keeps its number, so low and high are both 2. Had the numbers
  // followed positions in the base, this would read "211 1 1 1".
  EXPECT_EQ(send("GROUP fidotest"), "211 1 2 2 fidotest\r\n");
  EXPECT_EQ(send("STAT 2"), "223 2 <00000002@2=3A5020/2>\r\n");
  EXPECT_EQ(send("STAT 1"), "423 No article with that number\r\n");
  // A new message (even one like the purged one) gets a number not given before.
  append(fixture_messages()[0]);
  // The copy of the purged message gets 3, though its Message-ID is the one article 1 had: the
  // count is 2 and the range runs from 2 to 3. Giving 1 again would make a newsreader that
  // remembers read numbers hide the new message.
  EXPECT_EQ(send("GROUP fidotest"), "211 2 2 3 fidotest\r\n");
  EXPECT_EQ(send("STAT 3"), "223 3 <1a2b3c4d@2=3A5020/1.4>\r\n");
  // Another reader (another session) sees the same numbers.
  NntpSession other;
  // This session shares only `news_` with the first one, so equal figures show that the numbers do
  // not come from a session's own state.
  NntpReply out;
  nntp_command(other, news_, "GROUP fidotest", kNow, out);
  EXPECT_EQ(out.text, "211 2 2 3 fidotest\r\n");
}

TEST_F(NewsTest, AMessageChangedUnderTheReaderIsNotShownTorn) {
  // The listing is taken here, before the deletion, so the session still holds an entry for
  // article 2 when it is asked for.
  send("GROUP fidotest");
  // Another program deletes message 2 after the group was selected.
  {
    // A second handle on the same base plays the other program. The inner block destroys it before
    // the session is asked again.
    std::optional<MessageBase> base = base_open("BASE\\");
    ASSERT_TRUE(base.has_value());
    base_lock(*base);
    // The index counts from 0, so 1 is the second message, which is article 2 here.
    ASSERT_TRUE(base_write_attribute(*base, 1, kAttrDeleted));
    base_unlock(*base);
  }
  EXPECT_EQ(send("ARTICLE 2"), "423 No article with that number\r\n");
  EXPECT_EQ(send("STAT 1"), "223 1 <1a2b3c4d@2=3A5020/1.4>\r\n");
}

TEST_F(NewsTest, ADamagedMapIsRefusedAndKept) {
  // The test relies on this GROUP to leave a map on disk; the change below needs at least 21 bytes
  // of it.
  send("GROUP fidotest");
  std::string map = read("NNTPMAP.DAT");
  // XOR with a value other than zero changes the byte whatever it held, and leaves the file's
  // length alone, so the check sum is what has to notice.
  map[20] = static_cast<char>(map[20] ^ 0x55);
  write("NNTPMAP.DAT", map);
  const std::string response = send("GROUP fidotest");
  EXPECT_TRUE(response.starts_with("403 the article map NNTPMAP.DAT is damaged: its check sum does not match"))
      << response;
  // The file must stay byte for byte as it was: a fresh map written over it would lose the record
  // of which numbers were already given.
  EXPECT_EQ(read("NNTPMAP.DAT"), map);
}

TEST_F(NewsTest, ALongResponseGoesOutInWholeLinesAsItIsMade) {
  // An overview line of this message takes about 170 bytes, so 1200 more of them make some 200,000
  // bytes, well above the two chunks (131,072 bytes) required below.
  for (int i = 0; i < 1200; ++i) append(fixture_messages()[1]);
  send("GROUP fidotest");
  const std::string whole = send("OVER 1-");
  ASSERT_GT(whole.size(), 2 * kReplyChunk);
  std::vector<std::string> pieces;
  NntpReply out;
  // The piece is copied before the text is cleared. Clearing is the drain's duty: text left in
  // place would be handed over again with the next piece.
  out.drain = [&](std::string& text) {
    pieces.push_back(text);
    text.clear();
  };
  nntp_command(session_, news_, "OVER 1-", kNow, out);
  ASSERT_GE(pieces.size(), 2u);
  std::string sent;
  for (const std::string& piece : pieces) {
    // A piece goes out only once it has reached the chunk size, and the line that reached it may
    // run over. The margin of 1024 bytes leaves room for that line but would catch a response that
    // drains too seldom.
    EXPECT_GE(piece.size(), kReplyChunk);
    EXPECT_LT(piece.size(), kReplyChunk + 1024);
    EXPECT_TRUE(piece.ends_with("\r\n"));
    sent += piece;
  }
  // What is left after the last drain stays in out.text for the caller to send, so the pieces and
  // this tail together must equal the undrained response.
  EXPECT_EQ(sent + out.text, whole);
}

// A reader slow to take a long response keeps no toss and no editor from
// the base: each piece goes out with the base's lock let go.
TEST_F(NewsTest, ALongResponseGoesOutWithTheBaseLockLetGo) {
  for (int i = 0; i < 1200; ++i) append(fixture_messages()[1]);
  send("GROUP fidotest");
  for (const char* command : {"OVER 1-", "XOVER 1-"}) {
    SCOPED_TRACE(command);
    int pieces = 0;
    int locked = 0;
    NntpReply out;
    out.drain = [&](std::string& text) {
      ++pieces;
      // The probe runs inside the drain, at the moment when a server would be waiting on its
      // reader, which is when a held lock would keep others out.
      if (!testing_support::another_process_could_lock(path("BASE/MSGINFO.BBS"), 407, 1)) ++locked;
      text.clear();
    };
    nntp_command(session_, news_, command, kNow, out);
    // Without this check a response that never drained would pass, since no piece would have been
    // counted as locked.
    EXPECT_GE(pieces, 2);
    EXPECT_EQ(locked, 0) << "pieces sent while the base was locked";
  }
}

struct WildmatCase {
  const char* pattern;
  const char* text;
  bool matches;
};

TEST(Wildmat, MatchesAsRfc3977Says) {
  // The last matching pattern decides, so order matters: for "ru.test", "*,!ru.*" ends on the
  // negated match and refuses, while "!ru.*,ru.test" is refused first and then accepted. "?" takes
  // exactly one character, so "r?.test" fits "ru.test" but not "rus.test". An empty pattern does
  // not match "fido".
  const WildmatCase cases[] = {
      {"*", "fidotest", true},      {"fido*", "fidotest", true},  {"fido*", "ru.test", false},
      {"*.test", "ru.test", true},  {"r?.test", "ru.test", true}, {"r?.test", "rus.test", false},
      {"*,!ru.*", "ru.test", false}, {"*,!ru.*", "fido", true},   {"!ru.*,ru.test", "ru.test", true},
      {"", "fido", false},          {"a*b*c", "axxbyyc", true},   {"a*b*c", "axxbyy", false},
  };
  for (const WildmatCase& c : cases) {
    EXPECT_EQ(wildmat_matches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

}  // namespace
