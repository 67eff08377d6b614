/*
 * Checks posting in two layers: read_posted_article is given raw article text directly, and whole
 * articles are sent through an NNTP session, after which the stored message is read back from the
 * base or the netmail folder. Both layers run from tables of cases, where one row is one test.
 * PostTest holds the point's configuration and areas that the session posts with, and
 * PostSweepTest builds on it to stop a post at each of its changing calls in turn. The expected
 * counts rest on the fixture: three messages in the base, two of them on board 1, and no
 * NETMAIL/3.MSG before a post.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "frame/fatal.h"
#include "frame/run_config.h"
#include "host/fault.h"
#include "host/lock.h"
#include "msgbase/hudson_records.h"
#include "nntp/nntp_test_support.h"
#include "nntp/posted_article.h"

namespace {

// Articles as readers post them, and what is read from them.
struct ReadCase {
  const char* name;
  std::string article;  // lines ended by CR LF, as they come after POST
  // Compared only when the article is read, so refused cases leave it empty.
  const char* subject;
  const char* body;     // UTF-8; empty when refused
  // Also chooses the branch of the test: an empty string means the article must be read, anything
  // else that it must be refused with this text somewhere in the reason.
  const char* problem;  // part of the refusal; empty when read
};

// Ends inside the header, after the Subject line. `extra` must therefore bring the blank line
// itself: one that begins with CR LF ends the header at once, one that begins with a field adds to
// it.
std::string head(const std::string& extra) {
  return "From: Point User <point@example.org>\r\nNewsgroups: fidotest\r\nSubject: Test\r\n" + extra;
}

// Literals such as "\x9f" "e" are split because a hex escape takes every hex digit after it, so
// "\x9fe" would be one escape. Without a declared charset, bytes that are not valid UTF-8 are read
// as Latin-1: F4 90 80 80 would be U+110000, past the last code point, and becomes four characters
// of two UTF-8 bytes each. With utf-8 declared, the same kind of fault is a refusal. In the flowed
// case "-- " keeps its line although it ends in a space, and " From" loses the one space stuffed
// before it.
const ReadCase kReadCases[] = {
    {"plain", head("\r\nHello\r\nworld\r\n"), "Test", "Hello\nworld\n", ""},
    {"no_charset_but_utf8", head("\r\nGr\xc3\xbc\xc3\x9f" "e\r\n"), "Test", "Gr\xc3\xbc\xc3\x9f" "e\n", ""},
    {"no_charset_and_8bit_is_latin1", head("\r\nGr\xfc\xdf" "e\r\n"), "Test", "Gr\xc3\xbc\xc3\x9f" "e\n", ""},
    {"latin1", head("Content-Type: text/plain; charset=ISO-8859-1\r\n\r\nCaf\xe9\r\n"), "Test", "Caf\xc3\xa9\n", ""},
    {"koi8r", head("Content-Type: text/plain; charset=\"koi8-r\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                   "\xf0\xd2\xc9\xd7\xc5\xd4\r\n"),
     "Test", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\n", ""},
    {"utf8_declared_but_broken", head("Content-Type: text/plain; charset=utf-8\r\n\r\n\xff\xfe\r\n"), "", "",
     "not text of the charset utf-8"},
    {"utf8_declared_but_overlong", head("Content-Type: text/plain; charset=utf-8\r\n\r\n\xc0\xaf\r\n"), "", "",
     "not text of the charset utf-8"},
    {"utf8_declared_but_a_surrogate", head("Content-Type: text/plain; charset=utf-8\r\n\r\n\xed\xa0\x80\r\n"), "",
     "", "not text of the charset utf-8"},
    {"no_charset_and_no_utf8_past_u10ffff_is_latin1", head("\r\n\xf4\x90\x80\x80\r\n"), "Test",
     "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80\n", ""},
    {"quoted_printable",
     head("Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
          "Caf=E9 au lait, a long line that was bro=\r\nken here\r\n"),
     "Test", "Caf\xc3\xa9 au lait, a long line that was broken here\n", ""},
    {"base64_utf8",
     head("Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
          "0J/RgNC40LLQtdGCLCDQvNC4\r\n0YAhCg==\r\n"),
     "Test", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80!\n", ""},
    {"base64_broken", head("Content-Transfer-Encoding: base64\r\n\r\nQ\r\n"), "", "", "base64"},
    {"unknown_charset", head("Content-Type: text/plain; charset=x-no-such-set\r\n\r\nHi\r\n"), "", "",
     "x-no-such-set"},
    {"flowed",
     head("Content-Type: text/plain; charset=utf-8; format=flowed\r\n\r\nA paragraph that \r\nflows on \r\n"
          "here.\r\n> quoted \r\n> text\r\n From stuffed\r\n-- \r\nsig\r\n"),
     "Test", "A paragraph that flows on here.\n> quoted text\nFrom stuffed\n-- \nsig\n", ""},
    {"flowed_delsp", head("Content-Type: text/plain; format=flowed; delsp=yes\r\n\r\nWort \r\nteil\r\n"), "Test",
     "Wortteil\n", ""},
    {"subject_encoded_words",
     "Newsgroups: fidotest\r\nSubject: =?koi8-r?B?8NLJ18XU?= =?ISO-8859-1?Q?caf=E9_noir?= end\r\n\r\nx\r\n",
     "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82" "caf\xc3\xa9 noir end", "x\n", ""},
    {"folded_subject", "Newsgroups: fidotest\r\nSubject: one\r\n two\r\n\r\nx\r\n", "one two", "x\n", ""},
    {"alternative_takes_the_plain_text",
     head("MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\n"
          "Content-Type: text/plain; charset=iso-8859-1\r\n\r\nplain \xe9\r\n--b1\r\nContent-Type: text/html\r\n\r\n"
          "<p>html</p>\r\n--b1--\r\n"),
     "Test", "plain \xc3\xa9\n", ""},
    {"html_only", head("Content-Type: text/html; charset=utf-8\r\n\r\n<p>Hi</p>\r\n"), "", "", "HTML"},
    {"html_alternatives_only",
     head("Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n"
          "--b--\r\n"),
     "", "", "HTML"},
    {"attachment",
     head("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n--b\r\n"
          "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--b--\r\n"),
     "", "", "attachment"},
    {"no_newsgroups", "Subject: x\r\n\r\nx\r\n", "", "", "no Newsgroups"},
    {"binary", head(std::string("\r\na\0b\r\n", 7)), "", "", "NUL"},
};

class ReadPostedTest : public ::testing::TestWithParam<ReadCase> {};

// The parser reports through two channels, the optional result and the `problem` string. A refusal
// must give no article and a reason; a success is judged by subject and body, both already
// converted to UTF-8 with bare LF line ends.
TEST_P(ReadPostedTest, ReadsOrRefuses) {
  const ReadCase& c = GetParam();
  std::string problem;
  const std::optional<PostedArticle> a = read_posted_article(c.article, problem);
  if (*c.problem != '\0') {
    // The streamed a->body is evaluated only when the assertion fails, which is when `a` holds a
    // value, so an empty optional is not dereferenced here.
    ASSERT_FALSE(a.has_value()) << a->body;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    return;
  }
  ASSERT_TRUE(a.has_value()) << problem;
  EXPECT_EQ(a->subject, c.subject);
  EXPECT_EQ(a->body, c.body);
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Articles, ReadPostedTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Articles posted through the session, and the message each became.
struct PostCase {
  const char* name;
  bool login;
  // As on the wire: a text line that begins with a dot has it doubled, as "..dotted" in the first
  // case, which is stored as ".dotted".
  std::string article;   // lines separated by CR LF, without the final "."
  const char* response;  // the start of the response to the final "."
  int board;             // where the message went: 1 or 2, 0 netmail, -1 nowhere
  // Compared only when a message is stored; refused cases leave it empty.
  const char* to;
  // Other bytes may stand between the parts, but each is searched for only after the end of the
  // one before.
  std::vector<std::string> in_text;  // bytes the stored text holds, in order
};

// The oversized case uses 1000 lines of 70 characters: with CR LF that is 72000 bytes, over the
// limit of 65536, while each line stays well under the 998 characters allowed. So the refusal
// comes from the article's size and not from a line's length.
std::string many_lines(int count, const std::string& line) {
  std::string text;
  for (int i = 0; i < count; ++i) text += line + "\r\n";
  return text;
}

// Stored text ends its lines with a bare CR, hence "First\r.dotted\r" for two posted lines.
// RU.TEST shows that group names match in either case. The reply case names an unknown id before a
// known one in References and must still find the known message, taking its sender as addressee. A
// netmail gets its addressee from a "To:" line opening the body or from the message it answers;
// with neither it is refused.
const PostCase kPostCases[] = {
    {"echomail", true, "Newsgroups: fidotest\r\nSubject: Hi all\r\n\r\nFirst\r\n..dotted\r\n", "240 ", 1, "All",
     {"\x01MSGID: 2:5020/1.4 ", "\x01PID: ", "\x01" "CHRS: CP437 2\r", "\x01TZUTC: ", "First\r.dotted\r",
      "--- Mirlet", " * Origin: Test point (2:5020/1.4)\r"}},
    {"latin1_into_cp437", true,
     "Newsgroups: RU.TEST\r\nSubject: x\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nCaf\xe9\r\n", "240 ", 2,
     "All", {"Caf\x82\r"}},
    {"reply_by_references", true,
     "Newsgroups: fidotest\r\nSubject: Re: Hello\r\nReferences: <x@y> <1a2b3c4d@2=3A5020/1.4>\r\n\r\nAgreed\r\n",
     "240 ", 1, "Joe Bloggs", {"\x01REPLY: 2:5020/1.4 1a2b3c4d\r", "Agreed\r"}},
    {"netmail_to_line", true, "Newsgroups: netmail\r\nSubject: Private\r\n\r\nTo: Sam Boss, 2:5020/1\r\n\r\nHi Sam\r\n",
     "240 ", 0, "Sam Boss", {"\x01INTL 2:5020/1 2:5020/1\r", "\x01MSGID: 2:5020/1.4 ", "\rHi Sam\r"}},
    {"netmail_reply", true,
     "Newsgroups: netmail\r\nSubject: Re: Private\r\nReferences: <00000010@2=3A5020/2>\r\n\r\nThanks\r\n", "240 ", 0,
     "Ann Other", {"\x01INTL 2:5020/2 2:5020/1\r", "\x01REPLY: 2:5020/2 00000010\r", "Thanks\r"}},
    {"netmail_without_addressee", true, "Newsgroups: netmail\r\nSubject: x\r\n\r\nHi\r\n", "441 Not posted: a netmail",
     -1, "", {}},
    {"crosspost", true, "Newsgroups: fidotest, ru.test\r\nSubject: x\r\n\r\nHi\r\n", "441 Not posted: crossposts", -1,
     "", {}},
    {"unknown_group", true, "Newsgroups: alt.test\r\nSubject: x\r\n\r\nHi\r\n",
     "441 Not posted: no such newsgroup alt.test", -1, "", {}},
    {"html_only", true, "Newsgroups: fidotest\r\nSubject: x\r\nContent-Type: text/html\r\n\r\n<p>Hi</p>\r\n",
     "441 Not posted: an HTML article", -1, "", {}},
    {"empty_subject", true, "Newsgroups: fidotest\r\n\r\nHi\r\n", "441 Not posted: the subject is empty", -1, "", {}},
    {"cancel", true,
     "Newsgroups: fidotest\r\nSubject: cmsg cancel <1a2b3c4d@2=3A5020/1.4>\r\nControl: cancel <1a2b3c4d@2=3A5020/1.4>\r\n"
     "\r\nCancel\r\n",
     "441 Not posted: control messages (a cancel) are not carried", -1, "", {}},
    {"supersedes", true,
     "Newsgroups: fidotest\r\nSubject: Hello again\r\nSupersedes: <1a2b3c4d@2=3A5020/1.4>\r\n\r\nBetter\r\n",
     "441 Not posted: an article that supersedes another is not carried", -1, "", {}},
    {"followup_to_is_passed_over", true,
     "Newsgroups: fidotest\r\nFollowup-To: ru.test\r\nSubject: Where to answer\r\n\r\nAnswer elsewhere\r\n", "240 ",
     1, "All", {"Answer elsewhere\r"}},
    {"oversized", true, "Newsgroups: fidotest\r\nSubject: x\r\n\r\n" + many_lines(1000, std::string(70, 'a')),
     "441 Not posted: the article is longer than 65536 bytes", -1, "", {}},
};

// The parameter comes from a separate interface, so the class also serves plain TEST_F tests and
// as a base of PostSweepTest. Those have no parameter and must not call GetParam.
class PostTest : public NewsTest, public ::testing::WithParamInterface<PostCase> {
 protected:
  // news_ keeps pointers to the members and not copies, so a test may still change config_ in its
  // body, as the lock test does with wait_seconds, and the next post sees it.
  PostTest() {
    config_.address = "2:5020/1.4";
    config_.bossnode = "2:5020/1";
    config_.hudson = "BASE\\";
    config_.netmail = "NETMAIL\\";
    config_.origin = "Test point";
    news_.post_config = &config_;
    news_.post_areas = &areas_;
  }

  // Posts `article` line by line; the response to its final ".".
  std::string post(const std::string& article) {
    EXPECT_EQ(send("POST").substr(0, 4), "340 ");
    std::size_t start = 0;
    // A CR LF at the very end starts no further line, and a last line without one is still sent:
    // "a\r\n\r\nb" gives "a", "" and "b". The empty line must go through, as it parts header from
    // body.
    while (start < article.size()) {
      std::size_t end = article.find("\r\n", start);
      if (end == std::string::npos) end = article.size();
      std::string line = article.substr(start, end - start);
      NntpReply out;
      // A line over the limit is only announced to the session, without its text.
      if (line.size() > kMaxArticleLine) {
        nntp_overlong_line(session_, out);
      } else {
        nntp_command(session_, news_, line, kNow, out);
      }
      // The session must stay silent until the final "."; a reply in between would be taken by the
      // reader for the answer to the whole article.
      EXPECT_EQ(out.text, "");
      start = end + 2;
    }
    return send(".");
  }

  RunConfig config_;
  AreaTable areas_ = {{1, "FIDOTEST"}, {2, "RU.TEST"}, {0, "BADBOARD"}};
};

TEST_P(PostTest, WritesTheMessageOrRefuses) {
  const PostCase& c = GetParam();
  send("AUTHINFO USER reader");
  send("AUTHINFO PASS secret");
  const std::string response = post(c.article);
  EXPECT_TRUE(response.starts_with(c.response)) << response;
  std::optional<MessageBase> base = base_open("BASE\\");
  ASSERT_TRUE(base.has_value());
  const int count = base_count(*base);
  // The fixture's three messages, and one more only for a post to a board. Netmail goes to its own
  // folder, so it leaves the base as it was, just like a refusal.
  EXPECT_EQ(count, c.board > 0 ? 4 : 3);
  // read gives "<missing>" for a file that is not there. The comparison works both ways: the file
  // must appear for netmail and must not appear for anything else.
  EXPECT_EQ(read("NETMAIL/3.MSG") != "<missing>", c.board == 0);
  std::string text;
  if (c.board > 0) {
    HeaderRecord h;
    // A new message is appended, so its header is the last one, at index count - 1.
    ASSERT_TRUE(base_read_header_at(*base, count - 1, h));
    EXPECT_EQ(h.board, c.board);
    EXPECT_EQ(h.from_name, "Point User");
    EXPECT_EQ(h.to_name, c.to);
    // Masked with both flags and compared with both, so that each has to be set; other attribute
    // bits are left open.
    EXPECT_EQ(h.msg_attr & (kAttrLocal | kAttrUnexported), kAttrLocal | kAttrUnexported);
    text = base_read_text(*base, h).value_or("");
    // The stored text has to begin with the MSGID line. "\x01MSGID: " is 8 characters, so the id
    // runs from offset 8 up to the first CR, and the response must name exactly that id.
    EXPECT_EQ(response, "240 Article received, MSGID " + text.substr(8, text.find('\r') - 8) + "\r\n");
  } else if (c.board == 0) {
    const std::string msg = read("NETMAIL/3.MSG");
    // Must stay ahead of the decoding: the span below takes its length from the constant and not
    // from the file, so a shorter file would be read past its end.
    ASSERT_GE(msg.size(), kStoredMsgHeaderSize);
    const StoredMsgHeader h = decode_stored_header(
        std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), kStoredMsgHeaderSize));
    EXPECT_EQ(h.from_name, "Point User");
    EXPECT_EQ(h.to_name, c.to);
    EXPECT_EQ(h.attribute & (kMsgLocal | kMsgPrivate), kMsgLocal | kMsgPrivate);
    text = msg.substr(kStoredMsgHeaderSize);
  }
  EXPECT_TRUE(base_close(*base));
  std::size_t at = 0;
  for (const std::string& part : c.in_text) {
    // Starting at `at` makes the order count: in the reply case "Agreed" has to follow the REPLY
    // line. A refused case has no parts, so the loop does not run.
    const std::size_t found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " in " << text;
    at = found + part.size();
  }
  // The session takes commands again.
  EXPECT_EQ(send("DATE"), "111 20260101000000\r\n");
}

INSTANTIATE_TEST_SUITE_P(Articles, PostTest, ::testing::ValuesIn(kPostCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A post finds the point's lock or the base's lock held past its wait (a
// run at work, a message editor that keeps the base): it is refused with 441
// and a text that says to post again later, writes nothing, and the same
// article goes through once the lock is free.
TEST_F(PostTest, ALockHeldPastTheWaitRefusesThePostAndWritesNothing) {
  // Keeps the two refusals below quick, as each post first waits this long for the lock.
  config_.wait_seconds = 0.3;
  news_.point_lock = "MIRLET.LCK";
  send("AUTHINFO USER reader");
  send("AUTHINFO PASS secret");
  const std::string article = "Newsgroups: fidotest\r\nSubject: Waiting\r\n\r\nPatience\r\n";
  const std::string before = read("BASE/MSGHDR.BBS") + read("BASE/MSGTXT.BBS") + read("BASE/MSGIDX.BBS");
  {
    // Held until the end of this block. The second post then gets past the point's lock, which its
    // different refusal shows.
    host::LockResult run = host::lock_file("MIRLET.LCK", 0);
    ASSERT_EQ(run.outcome, host::LockOutcome::locked);
    EXPECT_EQ(post(article), "441 Not posted: another MIRLET run holds the point; post it again later\r\n");
  }
  {
    // The base's lock is held by another process, as an editor would hold it, on the byte range
    // that the base's own locking uses.
    testing_support::FileHoldingChild editor({path("BASE/MSGINFO.BBS")});
    ASSERT_TRUE(editor.opened());
    ASSERT_TRUE(editor.try_lock(0, kBaseLockOffset, kBaseLockLength));
    EXPECT_EQ(post(article),
              "441 Not posted: another program (a message editor?) holds the message base; post it again later\r\n");
  }
  EXPECT_EQ(read("BASE/MSGHDR.BBS") + read("BASE/MSGTXT.BBS") + read("BASE/MSGIDX.BBS"), before);
  // Sent through the same session, which two refusals must not have spoilt.
  EXPECT_TRUE(post(article).starts_with("240 Article received, MSGID 2:5020/1.4 "));
}

// A post failed (EIO) or killed at each changing call it makes leaves its
// message whole in the base or not there at all, and the next post, made
// whole, takes a MSGID of its own.
class PostSweepTest : public PostTest {
 protected:
  // A news base over the fixture, opening the base anew.
  NewsBase fresh_news() {
    // Copies the settings but no opened base. That matters because reset_fixture deletes the
    // files: a handle kept open across it would still refer to the deleted ones. point_lock is not
    // carried over, so these posts run without the lock the test above sets.
    NewsBase news;
    news.hudson_dir = news_.hudson_dir;
    news.netmail_dir = news_.netmail_dir;
    news.map_path = news_.map_path;
    news.settings = news_.settings;
    news.groups = news_.groups;
    news.post_config = news_.post_config;
    news.post_areas = news_.post_areas;
    return news;
  }

  // Logs in and posts one echomail through a session of its own; the
  // response to the final ".".
  std::string post_once() {
    NewsBase news = fresh_news();
    NntpSession session;
    for (const char* line : {"AUTHINFO USER reader", "AUTHINFO PASS secret", "POST", "Newsgroups: fidotest",
                             "Subject: Swept", "", "Body of the swept post"}) {
      // The replies to these lines are dropped; a login or POST that went wrong shows up in the
      // response to the final ".", which then does not begin with "240 ".
      NntpReply out;
      nntp_command(session, news, line, kNow, out);
    }
    NntpReply out;
    nntp_command(session, news, ".", kNow, out);
    return out.text;
  }

  // The MSGIDs of the messages of board 1, read through a fresh session.
  std::vector<std::string> msgids() {
    NewsBase news = fresh_news();
    NntpSession session;
    NntpReply out;
    nntp_command(session, news, "GROUP fidotest", kNow, out);
    // Drops the reply to GROUP, so that the parsing below starts at the status line of OVER.
    out.text.clear();
    nntp_command(session, news, "OVER 1-", kNow, out);
    // The fifth field of each overview line is its Message-ID.
    std::vector<std::string> ids;
    // Steps over the status line. A reply of that one line only, such as an error, leaves nothing
    // to loop over and gives no ids.
    std::size_t line = out.text.find("\r\n") + 2;
    while (line < out.text.size() && out.text.compare(line, 3, ".\r\n") != 0) {
      std::size_t at = line;
      // Number, subject, from and date each end in a tab, so passing four tabs lands on the first
      // character of the Message-ID; the next tab ends it.
      for (int tab = 0; tab < 4; ++tab) at = out.text.find('\t', at) + 1;
      ids.push_back(out.text.substr(at, out.text.find('\t', at) - at));
      line = out.text.find("\r\n", line) + 2;
    }
    return ids;
  }

  // After a stopped post: the first is absent or whole; one more post
  // is written with a MSGID no message has.
  void check_after_stop(std::uint64_t k) {
    // Board 1 holds two messages in the fixture, so 2 means the stopped post is absent and 3 that
    // it is there. A failed ASSERT leaves only this helper, and the caller's sweep goes on with
    // the next call.
    const std::vector<std::string> before = msgids();
    ASSERT_TRUE(before.size() == 2 || before.size() == 3) << "call " << k << ": " << before.size();
    // Has to succeed at once: whatever the stopped post left behind must not block the next one.
    const std::string response = post_once();
    ASSERT_TRUE(response.starts_with("240 ")) << "call " << k << ": " << response;
    const std::vector<std::string> after = msgids();
    ASSERT_EQ(after.size(), before.size() + 1) << "call " << k;
    // A set drops duplicates, so the sizes agree only when all ids differ. This catches a stopped
    // post whose serial was used for its message but would be given out again.
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()).size(), after.size())
        << "call " << k << ": " << testing::PrintToString(after);
  }

  // Puts the base and the netmail folder back as the fixture made them.
  void reset_fixture() {
    namespace fs = std::filesystem;
    // Each round has to start from the same state, files beside the base included. Otherwise the
    // post could make a different number of changing calls, and call k would no longer be the step
    // that the first, undisturbed post counted.
    fs::remove_all(path("BASE"));
    fs::remove_all(path("NETMAIL"));
    fs::remove(path("MSGID.SER"));
    fs::remove(path("NNTPMAP.DAT"));
    // Brings the removed folders back before messages are appended to them.
    write("BASE/.keep", "");
    write("NETMAIL/.keep", "");
    for (const FixtureMessage& m : fixture_messages()) append(m);
  }
};

TEST_F(PostSweepTest, APostFailedAtAnyChangingCallIsWholeOrAbsent) {
  host::clear_faults();
  // A post without faults comes first, to learn how many changing calls one makes; the sweep then
  // fails each of them once.
  ASSERT_TRUE(post_once().starts_with("240 "));
  const std::uint64_t calls = host::changing_calls();
  // Guards against an empty sweep, which would pass without testing anything.
  ASSERT_GT(calls, 3u);
  for (std::uint64_t k = 1; k <= calls; ++k) {
    reset_fixture();
    host::clear_faults();
    host::fail_changing_call(k, EIO);
    const std::string response = post_once();
    // Faults are lifted before the checks, which open the base and post again themselves.
    host::clear_faults();
    // The failed write is told, with its reason, and the reader stays.
    EXPECT_TRUE(response.starts_with("240 ") || response.starts_with("441 Not posted: ")) << "call " << k << ": " << response;
    if (response.starts_with("441 ")) {
      // The text the C library gives for EIO, the error injected above.
      EXPECT_NE(response.find("Input/output error"), std::string::npos) << "call " << k << ": " << response;
    }
    const std::size_t stored = msgids().size();
    // The response and the base must agree: 240 only with the message stored, 441 only with
    // nothing added. A post that survives the failed call may still answer 240.
    EXPECT_EQ(stored, response.starts_with("240 ") ? 3u : 2u) << "call " << k << ": " << response;
    check_after_stop(k);
  }
}

TEST_F(PostSweepTest, APostKilledAtAnyChangingCallIsWholeOrAbsent) {
  host::clear_faults();
  ASSERT_TRUE(post_once().starts_with("240 "));
  const std::uint64_t calls = host::changing_calls();
  // One round more than there are calls: in the last one nothing is left to kill, so the child
  // must finish its post, which shows that the count was complete.
  for (std::uint64_t k = 1; k <= calls + 1; ++k) {
    reset_fixture();
    host::clear_faults();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Armed after the fork, so that it strikes the child only and the parent lives to inspect
      // the files.
      host::kill_at_changing_call(k);
      const bool posted = post_once().starts_with("240 ");
      // _exit skips the exit handlers and buffered output that the child inherited from the test
      // program.
      _exit(posted ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status);
    EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "call " << k;
    // Ties the kill to the count: every call up to `calls` must end the child, and the extra round
    // must not.
    EXPECT_EQ(killed, k <= calls) << "call " << k;
    // A killed child gives no response to compare with, so absent and whole are both accepted
    // here, unlike in the sweep of failures.
    check_after_stop(k);
  }
}

// Posting is refused before the article to a reader who has not logged in;
// an overlong line has the article refused at its end.
TEST_F(NewsTest, PostingNeedsALoginAndKeepsToTheLineLimit) {
  RunConfig config;
  config.address = "2:5020/1.4";
  config.hudson = "BASE\\";
  const AreaTable areas = {{1, "FIDOTEST"}};
  // news_ keeps the addresses of these locals, so they must outlive the commands sent below.
  news_.post_config = &config;
  news_.post_areas = &areas;
  EXPECT_EQ(send("POST"), "480 Authentication required for posting\r\n");
  // POST is announced even before the login; only the command itself asks for it.
  EXPECT_TRUE(send("CAPABILITIES").find("\r\nPOST\r\n") != std::string::npos);
  // Highest number 2, lowest 1, and "y" for a group that may be posted to.
  EXPECT_EQ(send("LIST ACTIVE fidotest"), "215 List of newsgroups follows\r\nfidotest 2 1 y\r\n.\r\n");
  EXPECT_EQ(nntp_greeting(news_), "200 MIRLET news server ready, posting allowed\r\n");
  send("AUTHINFO USER reader");
  send("AUTHINFO PASS secret");
  EXPECT_EQ(send("POST").substr(0, 4), "340 ");
  send("Newsgroups: fidotest");
  send("Subject: long");
  send("");
  NntpReply out;
  nntp_overlong_line(session_, out);
  // No reply yet: the client is still sending, and the lines that follow must be taken as article
  // text and not as commands.
  EXPECT_EQ(out.text, "");
  send("short");
  EXPECT_EQ(send("."), "441 Not posted: a line of the article is longer than 998 characters\r\n");
  std::optional<MessageBase> base = base_open("BASE\\");
  ASSERT_TRUE(base.has_value());
  // Still the fixture's three: the refused article left nothing in the base.
  EXPECT_EQ(base_count(*base), 3);
  EXPECT_TRUE(base_close(*base));
}

}  // namespace
