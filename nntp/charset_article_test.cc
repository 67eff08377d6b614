/*
 * Tests how a FidoNet message turns into a news article: its message id, date, charset, head, body
 * and overview. Most tests run a table of inputs against the exact text expected, so a change in
 * wording or escaping shows up here. The article tests build their messages with one helper and
 * share one place, and mostly vary the text alone. The last test holds overview_of and
 * article_head against render_article, since all three must describe the same article.
 */
#include "nntp/article.h"

#include <gtest/gtest.h>

#include "nntp/charset.h"

namespace {

TEST(MessageIdRule, MadeFromTheMsgidAndBackAgain) {
  // The last word of the MSGID goes before the "@" and the rest behind it; a MSGID of one word
  // gets a lone "=" there. Other characters are written as "=" and two hex digits, "=" itself
  // among them, so that the way back has one reading. A dot is escaped at the start, at the end
  // and after another dot: ".a..b." becomes "=2Ea.=2Eb=2E".
  const struct {
    const char* msgid;
    const char* message_id;
  } cases[] = {
      {"2:5020/1.4 1a2b3c4d", "<1a2b3c4d@2=3A5020/1.4>"},
      {"1:2/3@fidonet abcd1234", "<abcd1234@1=3A2/3=40fidonet>"},
      {"2:5020/1 12345678", "<12345678@2=3A5020/1>"},
      {"noblank", "<noblank@=>"},
      {".a..b. c=d", "<c=3Dd@=2Ea.=2Eb=2E>"},
      {"host <x> y\x81", "<y=81@host=20=3Cx=3E>"},
      {"some origin with blanks 0badcafe", "<0badcafe@some=20origin=20with=20blanks>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_id_of_msgid(c.msgid), c.message_id) << c.msgid;
    EXPECT_EQ(msgid_of_message_id(c.message_id), std::optional<std::string>(c.msgid)) << c.message_id;
  }
}

TEST(MessageIdRule, OtherMessageIdsGiveNoMsgid) {
  // These lack a bracket, a side or the "@", hold a blank, or have an escape that is cut short or
  // not hex. The last one is well formed but made up from a group and a number, so no MSGID stands
  // behind it.
  for (const char* id : {"<a@b", "a@b>", "<@b>", "<a@>", "<ab>", "<a=4@b>", "<a=zz@b>", "<a b@c>",
                         "<1.fidotest@made-up.invalid>"}) {
    EXPECT_FALSE(msgid_of_message_id(id).has_value()) << id;
  }
}

TEST(MessageIdRule, MadeUpOnesNameTheirGroupAndNumber) {
  EXPECT_EQ(made_up_message_id("ru.test", 7), "<7.ru.test@made-up.invalid>");
  const std::optional<MadeUpId> id = made_up_id_of("<7.ru.test@made-up.invalid>");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->group, "ru.test");
  EXPECT_EQ(id->number, 7u);
  // The "=" in the group name would look like an escape if it were written as it is, and the
  // number is too large for a signed 32-bit integer; both must come back unchanged.
  const std::optional<MadeUpId> odd = made_up_id_of(made_up_message_id("a+b=c", 4000000000u));
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(odd->group, "a+b=c");
  EXPECT_EQ(odd->number, 4000000000u);
  // In turn: number 0, no number, an empty group, another domain, and a number that does not fit
  // in 32 bits.
  for (const char* other : {"<0.g@made-up.invalid>", "<x.g@made-up.invalid>", "<7.@made-up.invalid>",
                         "<7.g@made-up.example>", "<99999999999.g@made-up.invalid>"}) {
    EXPECT_FALSE(made_up_id_of(other).has_value()) << other;
  }
}

TEST(Dates, TzutcAndTheMailForm) {
  const struct {
    const char* tzutc;
    // The offset is in minutes: "0530" is 5 * 60 + 30 = 330, and "-0500" is -300. Blanks around it
    // are allowed; three digits, a colon, 15 hours or 60 minutes are not.
    std::optional<int> offset;
  } offsets[] = {{"0100", 60}, {"+0100", 60}, {"-0500", -300}, {" 0530 ", 330}, {"100", std::nullopt},
                 {"01:00", std::nullopt}, {"1500", std::nullopt}, {"0160", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : offsets) EXPECT_EQ(tzutc_offset(c.tzutc), c.offset) << c.tzutc;

  // The weekday is worked out from the date, as CivilTime is given none. With no offset known the
  // zone is written "-0000", the mail form for a time whose zone is not known.
  EXPECT_EQ(rfc5322_date(CivilTime{1991, 3, 5, 14, 2, 0}, 60), "Tue, 05 Mar 1991 14:02:00 +0100");
  EXPECT_EQ(rfc5322_date(CivilTime{2000, 2, 29, 0, 0, 59}, -300), "Tue, 29 Feb 2000 00:00:59 -0500");
  EXPECT_EQ(rfc5322_date(CivilTime{2026, 12, 25, 18, 0, 0}, std::nullopt), "Fri, 25 Dec 2026 18:00:00 -0000");
  for (std::int64_t s : {0ll, 951782400ll, 1767225599ll, 4102444800ll}) {
    EXPECT_EQ(civil_seconds(civil_of_seconds(s)), s) << s;
  }
}

TEST(Charsets, EachTableGivesItsCharacters) {
  const struct {
    MessageCharset charset;
    const char* bytes;
    const char* utf8;
  } cases[] = {
      {MessageCharset::cp437, "\x81\xe1\xc4\xfb", "\xc3\xbc\xc3\x9f\xe2\x94\x80\xe2\x88\x9a"},  // üß─√
      {MessageCharset::cp850, "\x9b\xb5\xd0", "\xc3\xb8\xc3\x81\xc3\xb0"},                        // øÁð
      {MessageCharset::cp866, "\x80\xaf\xe0\xf0", "\xd0\x90\xd0\xbf\xd1\x80\xd0\x81"},            // АпрЁ
      {MessageCharset::latin1, "caf\xe9", "caf\xc3\xa9"},
      {MessageCharset::koi8r, "\xc1\xe1\xa3", "\xd0\xb0\xd0\x90\xd1\x91"},                        // аАё
      {MessageCharset::utf8, "\xd0\x90 ok", "\xd0\x90 ok"},
      {MessageCharset::utf8, "\xc3 \xed\xa0\x80", "\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {MessageCharset::cp437, "a\x01" "b\tc\x7f", "ab\tc"},
  };
  // In the UTF-8 case with errors, 0xC3 has no continuation after it, and 0xED 0xA0 0x80 would
  // encode a surrogate, which UTF-8 does not allow; each of the four bytes gives its own U+FFFD.
  // The control character case is written as two literals because the "b" would otherwise be read
  // as part of the hex escape.
  for (const auto& c : cases) EXPECT_EQ(to_utf8(c.bytes, c.charset), c.utf8) << c.bytes;
}

TEST(Charsets, ChrsNamesAndTheirAliases) {
  const struct {
    const char* value;
    std::optional<MessageCharset> charset;
  } cases[] = {{"CP866 2", MessageCharset::cp866},   {"+7_FIDO 2", MessageCharset::cp866},  {"IBMPC 2", MessageCharset::cp437},
               {"cp437 2", MessageCharset::cp437},   {"LATIN-1 2", MessageCharset::latin1}, {"ISO-8859-1", MessageCharset::latin1},
               {"KOI8-R 2", MessageCharset::koi8r},  {"KOI8 2", MessageCharset::koi8r},     {"UTF-8 4", MessageCharset::utf8},
               {"CP850 2", MessageCharset::cp850},   {"  ASCII 1", MessageCharset::cp437},  {"EBCDIC 2", std::nullopt},
               {"", std::nullopt}};
  // Letter case, leading blanks and a number after the name make no difference; an unknown name
  // and an empty value give no charset.
  for (const auto& c : cases) EXPECT_EQ(charset_of_chrs(c.value), c.charset) << c.value;
}

FtnMessage message(std::string text) {
  FtnMessage m;
  m.from_name = "Joe Bloggs";
  m.to_name = "All";
  m.subject = "Test";
  m.date = CivilTime{2026, 12, 25, 12, 0, 0};
  // This address differs from those in the MSGID and origin lines of the author tests, so a From
  // header shows which source was used.
  m.header_origin = NetAddress{2, 5020, 9, 0};
  m.text = std::move(text);
  return m;
}

// The charset here is for texts without a CHRS kludge; a kludge in the text goes before it.
const ArticlePlace kPlace{"fidotest", 3, MessageCharset::cp437};

TEST(Articles, TheAuthorsAddressComesFromTheMsgidTheOriginLineOrTheHeader) {
  // The cases fall back step by step: the MSGID's address, then the origin line's, then the
  // header's. In the third, the address is taken from the last parentheses and not from "(paren)".
  // A point of 0 leaves out the "p" part.
  const struct {
    const char* text;
    const char* from;
  } cases[] = {
      {"\x01MSGID: 2:5020/1.4 1\rx\r * Origin: o (2:5020/7)\r", "\"Joe Bloggs\" <Joe_Bloggs@p4.f1.n5020.z2.fidonet.org>"},
      {"\x01MSGID: not-an-address 1\rx\r * Origin: o (2:5020/7)\r", "\"Joe Bloggs\" <Joe_Bloggs@f7.n5020.z2.fidonet.org>"},
      {"x\r * Origin: (paren) here (1:2/3.4)\r", "\"Joe Bloggs\" <Joe_Bloggs@p4.f3.n2.z1.fidonet.org>"},
      {"x\r", "\"Joe Bloggs\" <Joe_Bloggs@f9.n5020.z2.fidonet.org>"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_article(message(c.text), kPlace).overview.from, c.from) << c.text;
  FtnMessage odd = message("x\r");
  // A name beyond ASCII is sent as an encoded word, while the address keeps just its plain
  // characters, with "_" for blanks; quotes and the umlaut are left out.
  odd.from_name = "J. \"Q\" \x8e" "berall";  // Ä in CP437
  EXPECT_EQ(render_article(odd, kPlace).overview.from,
            "=?UTF-8?B?Si4gIlEiIMOEYmVyYWxs?= <J._Q_berall@f9.n5020.z2.fidonet.org>");
  // An ASCII name is quoted instead, with a backslash before each quote and backslash. In the
  // address the lone backslash goes without leaving two "_" in a row.
  odd.from_name = "Q \"quoted\" \\ name";
  EXPECT_EQ(render_article(odd, kPlace).overview.from,
            "\"Q \\\"quoted\\\" \\\\ name\" <Q_quoted_name@f9.n5020.z2.fidonet.org>");
}

TEST(Articles, KludgesSeenByAndPathBecomeHeadersTearAndOriginStay) {
  const Article a = render_article(
      message("AREA:FIDOTEST\r\x01MSGID: 2:5020/1 1\r\x01INTL 2:5020/1 2:5020/9\r\x01" "CHRS: CP866 2\rBody \x80\r"
              "--- Ed\r * Origin: o (2:5020/1)\rSEEN-BY: 5020/1\r\x01PATH: 5020/1\r"),
      kPlace);
  // Byte 0x80 comes out as U+0410 because the text names CP866, although the place says CP437.
  const std::vector<std::string> body = {"Body \xd0\x90", "--- Ed", " * Origin: o (2:5020/1)"};
  EXPECT_EQ(a.body, body);
  for (const char* h : {"X-FTN-AREA: FIDOTEST", "X-FTN-MSGID: 2:5020/1 1", "X-FTN-INTL: 2:5020/1 2:5020/9",
                        "X-FTN-CHRS: CP866 2", "X-FTN-SEEN-BY: 5020/1", "X-FTN-PATH: 5020/1",
                        "Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit"}) {
    EXPECT_NE(std::find(a.head.begin(), a.head.end(), h), a.head.end()) << h;
  }
  EXPECT_EQ(header_value(a, "x-ftn-path"), std::optional<std::string>("5020/1"));
  EXPECT_EQ(header_value(a, "X-Nothing"), std::nullopt);
}

TEST(Articles, LongLinesAreSentFlowedAndReadBackWhole) {
  const std::string long_line =
      "This line is long enough that a newsreader would have to wrap it, so it is sent as flowed text, broken "
      "after blanks into pieces that fit.";
  const std::string quote = "> quoted";
  const Article a = render_article(message(long_line + "\r" + quote + "\rFrom here\rshort   \r"), kPlace);
  EXPECT_NE(std::find(a.head.begin(), a.head.end(), "Content-Type: text/plain; charset=us-ascii; format=flowed"),
            a.head.end());
  // What a reader of RFC 3676 makes of it: soft breaks joined, stuffing taken off.
  std::vector<std::string> read;
  std::string paragraph;
  for (const std::string& line : a.body) {
    EXPECT_LE(line.size(), 78u) << line;
    std::string l = line.starts_with(" ") ? line.substr(1) : line;
    paragraph += l;
    // A blank at the end marks a soft break, so "short   " has to be sent without its trailing
    // blanks, or it would be joined to what follows.
    if (!l.ends_with(" ")) {
      read.push_back(paragraph);
      paragraph.clear();
    }
  }
  EXPECT_EQ(read, (std::vector<std::string>{long_line, quote, "From here", "short"}));
  // The message has four lines, so more than four in the body shows that the long one was really
  // broken up.
  EXPECT_GT(a.body.size(), 4u);
}

TEST(Articles, OverviewCountsTheArticleAsSent) {
  const Article a = render_article(message("one\rtwo\r\r\r"), kPlace);
  // The count starts at 2 for the empty line between head and body; each line then adds its own CR
  // LF.
  std::uint64_t bytes = 2;
  for (const std::string& h : a.head) bytes += h.size() + 2;
  for (const std::string& b : a.body) bytes += b.size() + 2;
  EXPECT_EQ(a.overview.bytes, bytes);
  EXPECT_EQ(a.overview.lines, 2u);  // blank lines at the end are dropped
  EXPECT_EQ(a.overview.message_id, "<3.fidotest@made-up.invalid>");
  EXPECT_EQ(a.overview.xref, "mirlet fidotest:3");
  EXPECT_EQ(a.overview.posted, std::optional<std::int64_t>(civil_seconds(CivilTime{2026, 12, 25, 12, 0, 0})));
}

TEST(Articles, TheOverviewAndHeadMeasuredAreThoseOfTheArticleMade) {
  const struct {
    const char* text;
    MessageCharset charset;
  } cases[] = {
      {"plain\rlines\r", MessageCharset::cp437},
      {"tab\there\r", MessageCharset::cp437},
      {"\x01" "CHRS: CP866 2\r\x8f\xe0\xa8\xa2\xa5\xe2\r", MessageCharset::cp437},
      {"box \xc4\xc4 and \xfb\r", MessageCharset::cp437},
      {"ctl\x02\x7f dropped\r", MessageCharset::cp437},
      {"\x01" "CHRS: UTF-8 4\r\xd0\x90 \xc3\r", MessageCharset::cp437},
      {"a line of exactly seventy-eight characters, which is just short enough, or so.\r", MessageCharset::latin1},
      {"a line of more than seventy-eight characters, which is too long to be sent fixed, so it flows\r",
       MessageCharset::koi8r},
  };
  // The cases cover what can make measuring and making differ: a tab, dropped controls, characters
  // of several bytes, a bad UTF-8 byte, a CHRS kludge that overrides the place, and lines on both
  // sides of the length where flowed text begins.
  for (const auto& c : cases) {
    const ArticlePlace place{"fidotest", 3, c.charset};
    const Overview made = render_article(message(c.text), place).overview;
    const Overview measured = overview_of(message(c.text), place);
    EXPECT_EQ(measured.bytes, made.bytes) << c.text;
    EXPECT_EQ(measured.lines, made.lines) << c.text;
    EXPECT_EQ(measured.subject + measured.from + measured.date + measured.message_id + measured.xref,
              made.subject + made.from + made.date + made.message_id + made.xref);
    EXPECT_EQ(article_head(message(c.text), place).head, render_article(message(c.text), place).head) << c.text;
  }
}

}  // namespace
