#include "compose/post.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame/frame_test_support.h"
#include "msgbase/hudson_records.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"

namespace {

ComposeContext point_context() {
  ComposeContext c;
  c.own = NetAddress{2, 250, 10, 5};
  c.serial = 0x1a2b3c4d;
  c.date_time = "22 Dec 26  14:02:33";
  c.tear_text = " Mirlet 1.00/b\r";
  return c;
}

PostRequest echomail_request() {
  PostRequest r;
  r.area = "NET.CHAT";
  r.from_name = "Alice Svensson";
  r.to_name = "All";
  r.subject = "Hello";
  r.body = "First line\nSecond line\n";
  r.origin = "Alice's point";
  return r;
}

TEST(ComposeTest, EchomailHasItsKludgesBodyTearAndOriginLines) {
  PostRequest r = echomail_request();
  r.reply_to = "2:250/10 0000abcd";
  ComposeContext context = point_context();
  context.utc_offset = "+0100";
  const ComposedMessage m = compose_message(r, context);
  EXPECT_EQ(m.msgid, "2:250/10.5 1a2b3c4d");
  EXPECT_EQ(m.text,
            "\x01MSGID: 2:250/10.5 1a2b3c4d\r"
            "\x01REPLY: 2:250/10 0000abcd\r"
            "\x01PID: Mirlet 1/b\r"
            "\x01" "CHRS: CP437 2\r"
            "\x01TZUTC: 0100\r"
            "First line\rSecond line\r"
            "--- Mirlet 1.00/b\r"
            " * Origin: Alice's point (2:250/10.5)\r");
  EXPECT_EQ(m.date_time, "22 Dec 26  14:02:33");
}

TEST(ComposeTest, TheTzutcKludgeWritesTheOffsetEastWithoutItsPlus) {
  const struct {
    const char* offset;
    const char* kludge;  // empty: none
  } cases[] = {{"+0000", "\x01TZUTC: 0000\r"}, {"+0530", "\x01TZUTC: 0530\r"}, {"-0500", "\x01TZUTC: -0500\r"},
               {"", ""}, {"UTC", ""}};
  for (const auto& c : cases) {
    ComposeContext context = point_context();
    context.utc_offset = c.offset;
    const std::string text = compose_message(echomail_request(), context).text;
    const bool has = text.find("TZUTC") != std::string::npos;
    EXPECT_EQ(has, *c.kludge != '\0') << c.offset;
    if (*c.kludge != '\0') {
      EXPECT_NE(text.find(std::string("CHRS: CP437 2\r") + c.kludge + "First line"), std::string::npos) << text;
    }
  }
}

TEST(ComposeTest, NetmailBeginsWithItsRoutingKludgesAndHasNoOrigin) {
  const struct {
    NetAddress own;
    NetAddress to;
    const char* head;
  } cases[] = {
      {{2, 250, 10, 5}, {2, 250, 10, 0}, "\x01INTL 2:250/10 2:250/10\r\x01" "FMPT 5\r"},
      {{2, 250, 10, 5}, {1, 104, 56, 7}, "\x01INTL 1:104/56 2:250/10\r\x01" "FMPT 5\r\x01TOPT 7\r"},
      {{2, 9999, 5, 0}, {2, 250, 10, 0}, "\x01INTL 2:250/10 2:9999/5\r"},  // a fakenet: no point
  };
  for (const auto& c : cases) {
    PostRequest r = echomail_request();
    r.area.clear();
    r.to_address = c.to;
    r.charset = Charset::latin1;
    ComposeContext context = point_context();
    context.own = c.own;
    const ComposedMessage m = compose_message(r, context);
    EXPECT_TRUE(m.text.starts_with(c.head)) << m.text;
    EXPECT_NE(m.text.find("\x01" "CHRS: LATIN-1 2\r"), std::string::npos);
    EXPECT_TRUE(m.text.ends_with("Second line\r--- Mirlet 1.00/b\r")) << m.text;
    EXPECT_EQ(m.text.find("Origin"), std::string::npos);
  }
}

TEST(ComposeTest, FieldsAreConvertedCutAndKeptOnOneLine) {
  PostRequest r = echomail_request();
  r.from_name = "Jürgen Müller-Lüdenscheidt von Hohenzollern-Sigmaringen";
  r.subject = std::string(100, 's');
  r.to_name = "Ann\r\nBob";
  r.body = "no line end at the end";
  r.origin = std::string(100, 'o');
  const ComposedMessage m = compose_message(r, point_context());
  EXPECT_EQ(m.from_name, "J\x81rgen M\x81ller-L\x81" "denscheidt von Hohe");
  EXPECT_EQ(m.from_name.size(), 35u);
  EXPECT_EQ(m.subject, std::string(71, 's'));
  EXPECT_EQ(m.to_name, "Ann  Bob");
  EXPECT_NE(m.text.find("no line end at the end\r---"), std::string::npos);
  // The origin line keeps to 79 characters with its address.
  const std::size_t origin = m.text.find(" * Origin: ");
  ASSERT_NE(origin, std::string::npos);
  const std::string line = m.text.substr(origin, m.text.size() - origin - 1);
  EXPECT_EQ(line.size(), kOriginLineMax);
  EXPECT_TRUE(line.ends_with("oo (2:250/10.5)")) << line;
}

TEST(ComposeTest, ABodyLineCannotForgeAKludge) {
  PostRequest r = echomail_request();
  r.body = "\x01MSGID: 1:1/1 00000001\r\nSEEN-BY text\n";
  const ComposedMessage m = compose_message(r, point_context());
  EXPECT_EQ(m.text.find("\x01MSGID: 1:1/1"), std::string::npos);
  EXPECT_NE(m.text.find("\r?MSGID: 1:1/1 00000001\rSEEN-BY text\r"), std::string::npos);
}

TEST(ComposeTest, ARequestThatCannotBeWrittenIsNamed) {
  const AreaTable areas = {{1, "FIDO.TEST"}, {0, "PASSTHRU"}};
  const struct {
    const char* area;
    bool netmail;
    const char* from;
    const char* to;
    const char* problem;  // empty: none
  } cases[] = {
      {"fido.test", false, "Alice", "All", ""},
      {"NO.SUCH", false, "Alice", "All", "no area NO.SUCH"},
      {"PASSTHRU", false, "Alice", "All", "no area PASSTHRU"},  // board 0 is not the base's
      {"", true, "Alice", "Bob", ""},
      {"", false, "Alice", "Bob", "needs the address"},
      {"FIDO.TEST", false, "", "All", "no sender's name"},
      {"FIDO.TEST", false, "Alice", "", "no addressee's name"},
  };
  for (const auto& c : cases) {
    PostRequest r;
    r.area = c.area;
    if (c.netmail) r.to_address = NetAddress{2, 250, 10, 0};
    r.from_name = c.from;
    r.to_name = c.to;
    const std::optional<std::string> problem = post_problem(areas, r);
    if (*c.problem == '\0') {
      EXPECT_FALSE(problem) << c.area << ": " << problem.value_or("");
    } else {
      ASSERT_TRUE(problem) << c.area;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

class WriteTest : public FrameTest {};

TEST_F(WriteTest, EchomailIsStoredLocalUnsentAndListedInEchomailBbs) {
  std::filesystem::create_directories(path("Base"));
  std::optional<MessageBase> base = base_open(path("Base") + "/");
  ASSERT_TRUE(base);
  const ComposedMessage m = compose_message(echomail_request(), point_context());
  const std::uint16_t first = write_local_echomail(*base, 2, m, NetAddress{2, 250, 10, 5});
  const std::uint16_t second = write_local_echomail(*base, 2, m, NetAddress{2, 250, 10, 5});
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  HeaderRecord h;
  ASSERT_TRUE(base_read_header_at(*base, 1, h));
  EXPECT_EQ(h.msg_num, 2);
  EXPECT_EQ(h.board, 2);
  EXPECT_EQ(h.msg_attr, kAttrLocal | kAttrUnexported);
  EXPECT_EQ(h.from_name, "Alice Svensson");
  EXPECT_EQ(h.subject, "Hello");
  EXPECT_EQ(h.post_date, "12-22-26");
  EXPECT_EQ(h.post_time, "14:02");
  EXPECT_EQ(h.orig_zone, 2);
  EXPECT_EQ(h.orig_net, 250);
  EXPECT_EQ(h.orig_node, 10);
  EXPECT_EQ(base_read_text(*base, h), m.text);
  EXPECT_EQ(testing_support::read_file(path("Base/ECHOMAIL.BBS")), std::string("\0\0\1\0", 4));
  EXPECT_FALSE(base_locked(*base));
}

TEST_F(WriteTest, NetmailIsTheNextStoredMessageLocalAndPrivate) {
  std::filesystem::create_directories(path("Net"));
  testing_support::write_file(path("Net/7.MSG"), std::string(190, '\0'));
  NetmailFolder folder;
  folder.dir = path("Net") + "/";
  PostRequest r = echomail_request();
  r.area.clear();
  r.to_address = NetAddress{1, 104, 56, 7};
  const ComposedMessage m = compose_message(r, point_context());
  const std::uint32_t n = write_local_netmail(folder, m, NetAddress{2, 250, 10, 5}, *r.to_address, kMsgCrash);
  EXPECT_EQ(n, 8u);
  const std::optional<std::string> bytes = testing_support::read_file(path("Net/8.MSG"));
  ASSERT_TRUE(bytes);
  const StoredMsgHeader h =
      decode_stored_header(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  EXPECT_EQ(h.attribute, kMsgLocal | kMsgPrivate | kMsgCrash);
  EXPECT_EQ(h.date_time, "22 Dec 26  14:02:33");
  EXPECT_EQ((std::array<unsigned, 8>{h.orig_zone, h.orig_net, h.orig_node, h.orig_point, h.dest_zone, h.dest_net,
                                     h.dest_node, h.dest_point}),
            (std::array<unsigned, 8>{2, 250, 10, 5, 1, 104, 56, 7}));
  EXPECT_EQ(bytes->substr(kStoredMsgHeaderSize), m.text);
  // Nothing is left under a staging name.
  EXPECT_EQ(testing_support::list_dir(path("Net")), (std::vector<std::string>{"7.MSG", "8.MSG"}));
}

}  // namespace
