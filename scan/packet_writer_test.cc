#include "scan/packet_writer.h"

#include "host/clock.h"
#include "scan/scan_test_support.h"

namespace {

// The packet header of a packet from 2:250/10.5 to 2:250/10 written at the
// tests' fixed time, 22 Dec 2026 14:02:33, with `password` (at most 8 bytes).
std::string packet_header(const std::string& password = "") {
  Bytes b;
  b.u16(10).u16(10).u16(2026).u16(11).u16(22).u16(14).u16(2).u16(33).u16(0).u16(2).u16(250).u16(250);
  b.u8(0).u8(0).text(password, 8);
  b.u16(2).u16(2).zeros(8).u16(2).u16(2).u16(5).u16(0).zeros(4);
  return b.str();
}

// The packed-message header every message of such a packet carries; node 10
// is a byte 0x0A, written as it is.
const std::string kPackedHeader = Bytes().u16(2).u16(10).u16(10).u16(250).u16(250).u16(0x80).u16(0).str();

std::string nul(const std::string& s) { return s + std::string(1, '\0'); }

class PacketWriterTest : public ScanTest {
 protected:
  // Writes the messages at `positions` into a packet; returns its bytes, which
  // the fake archiver put into the new bundle.
  std::string write_and_bundle(const std::vector<int>& positions) {
    MessageBase& base = open_base();
    ExportList list;
    for (int p : positions) {
      HeaderRecord h;
      EXPECT_TRUE(base_read_header_at(base, p, h));
      list.push_back(ExportItem{p, h.msg_num, h.msg_attr});
    }
    write_packet(run_, base, list);
    close_base();
    return read("OUT/00000000.TU0");
  }
};

TEST(PacketDateTest, BaseDatesBecomePacketDates) {
  const struct {
    const char* post_time;
    const char* post_date;
    const char* packet;
  } cases[] = {
      {"13:45", "12-05-91", "05 Dec 91  13:45:00"},
      {"00:00", "01-31-00", "31 Jan 00  00:00:00"},
      {"09:40", "13-05-91", "05 13 91   09:40:00"},  // no month 13: its digits stay
      {"09:40", "00-05-91", "05 00 91   09:40:00"},
      {"7:5", "3-5-91", "-9 Mar     7:5  :00"},    // by position only
      {"", "", "                :00"},
  };
  for (const auto& c : cases) {
    const std::string text = packet_date_text(c.post_time, c.post_date);
    EXPECT_EQ(text, c.packet) << c.post_date;
    EXPECT_EQ(text.size(), 19u);
  }
}

TEST_F(PacketWriterTest, PacketFileNameIsTheTimeInHex) {
  EXPECT_EQ(packet_file_name(0x6B2A82F9, "pkt"), "6B2A82F9.PKT");
  EXPECT_EQ(packet_file_name(0xFFFFFFFF, "PKT"), "FFFFFFFF.PKT");
}

TEST_F(PacketWriterTest, OneMessageByteForByte) {
  const std::string text = "Hello\rLine two\n\r--- Editor\r * Origin: Home (2:250/10.5)\r";
  add_local(2, text);
  const std::string expected = packet_header() + kPackedHeader + nul("22 Dec 26  09:40:00") + nul("All") +
                               nul("Point Sysop") + nul("Local message") + "AREA:NET.CHAT\r" +
                               "\x01PID: Mirlet 1/b\r\n" + text + nul("SEEN-BY: 250/10\r") + std::string(2, '\0');
  EXPECT_EQ(write_and_bundle({0}), expected);
  // The archiver gets the host paths, each as one argument.
  EXPECT_EQ(read("archiver.log"), "a\n./OUT/00000000.TU0\n./OUT/6B2A82F9.PKT\n");
  EXPECT_EQ(outbound(), std::vector<std::string>{"00000000.TU0"});  // the packet was deleted
  // The traffic counts the text as the base holds it.
  EXPECT_EQ(traffic_of(run_.traffic, 2).messages, 1);
  EXPECT_EQ(traffic_of(run_.traffic, 2).bytes, text.size());
}

TEST_F(PacketWriterTest, TearOptionAndTearlineDecidePidAndRewrite) {
  const std::string text = "Hi\r--- Editor 1.0\r * Origin: Home\r";
  const struct {
    bool tear_option;
    bool tearline;
    bool pid;
    std::string body;  // what follows the AREA line (and the PID line) up to the SEEN-BY line
  } cases[] = {
      {false, false, true, text},
      {false, true, true, "Hi\r--- Point\r * Origin: Home\r"},
      {true, false, false, "Hi\r--- Mirlet 1.00/b\r * Origin: Home\r"},
      {true, true, true, "Hi\r--- Point\r * Origin: Home\r"},
  };
  for (const auto& c : cases) {
    clear_outbound_and_netmail();
    run_.config.tear_option = c.tear_option;
    run_.config.tearline_set = c.tearline;
    run_.config.tear_text = c.tearline ? " Point\r" : " Mirlet 1.00/b\r";
    const int position = add_local(1, text);
    const std::string packet = write_and_bundle({position});
    const std::string area = "AREA:LOCAL\r";
    const std::size_t start = packet.find(area) + area.size();
    const std::string expected = (c.pid ? "\x01PID: Mirlet 1/b\r\n" : "") + c.body + "SEEN-BY: 250/10\r";
    EXPECT_EQ(packet.substr(start, expected.size()), expected) << c.tear_option << c.tearline;
    EXPECT_EQ(traffic_of(run_.traffic, 1).bytes % text.size(), 0u);  // counted before the rewrite
  }
}

TEST_F(PacketWriterTest, APidKludgeInTheTextKeepsTheWriterFromAddingOne) {
  const struct {
    std::string text;
    bool own_pid;
  } cases[] = {
      {"Hi\r\x01PID: Editor 2\rmore\r", false},
      {"\x01PID: Editor 2\r", false},
      {"Hi\r\x01pid: editor\r", true},  // lower case is no PID
      {"Hi PID: x\r", true},             // no kludge byte
      {"", true},
  };
  for (const auto& c : cases) {
    clear_outbound_and_netmail();
    const int position = add_local(3, c.text);
    const std::string packet = write_and_bundle({position});
    const std::string area = "AREA:FIDO.TEST\r";
    const std::string expected = area + (c.own_pid ? "\x01PID: Mirlet 1/b\r\n" : "") + c.text + "SEEN-BY: 250/10\r";
    EXPECT_NE(packet.find(expected), std::string::npos) << c.text;
  }
}

TEST_F(PacketWriterTest, FakenetSeenByPasswordAndLongSubject) {
  run_.config.fakenet = "1:999/5";
  run_.config.fakenet_set = true;
  run_.config.address = "1:999/5";
  run_.config.password = "SECRET";
  run_.config.password_set = true;
  add_local(2, "Hi\r", kAttrLocal | kAttrUnexported, std::string(72, 'S'));
  write_packet(run_, open_base(), {ExportItem{0, 1, kAttrLocal | kAttrUnexported}});
  close_base();
  // From 1:999/5 the bundle is named by the difference to 250/10.
  const std::string packet = read("OUT/02EDFFFB.TU0");
  ASSERT_GE(packet.size(), kPacketHeaderSize);
  EXPECT_EQ(packet.substr(26, 8), std::string("SECRET\0\0", 8));
  EXPECT_NE(packet.find(nul(std::string(71, 'S')) + "AREA:NET.CHAT\r"), std::string::npos);  // 71 and its NUL
  EXPECT_NE(packet.find("Hi\r" + nul("SEEN-BY: 250/10 999/5\r")), std::string::npos);
  // With a fakenet the attach message has no text.
  ASSERT_EQ(netmail(), std::vector<std::string>{"1.MSG"});
  EXPECT_EQ(read("NET/1.MSG").size(), kStoredMsgHeaderSize);
}

TEST_F(PacketWriterTest, LineFeedsInNamesAreExpandedButNotInHeadersOrTexts) {
  const int position = add_local(2, "A\nB\r", kAttrLocal | kAttrUnexported, "Sub\nject");
  const std::string packet = write_and_bundle({position});
  EXPECT_NE(packet.find(nul("Sub\r\nject") + "AREA:NET.CHAT\r"), std::string::npos);
  EXPECT_NE(packet.find("\r\nA\nB\rSEEN-BY"), std::string::npos);
  EXPECT_EQ(packet.substr(0, kPacketHeaderSize), packet_header());
  EXPECT_EQ(packet.substr(kPacketHeaderSize, kPackedMsgHeaderSize), kPackedHeader);
}

TEST_F(PacketWriterTest, MessagesThatCannotBeWrittenEndTheRun) {
  add_local(2, "Hi\r");
  const ExportItem first{0, 1, kAttrLocal | kAttrUnexported};
  // No header at position 5; at position 0 no message 7.
  EXPECT_EQ(exit_code_of([&] { write_packet(run_, open_base(), {first, ExportItem{5, 2, 0}}); }), 11);
  EXPECT_EQ(exit_code_of([&] { write_packet(run_, open_base(), {ExportItem{0, 7, 0}}); }), 11);
  EXPECT_EQ(console_.err, "\n  Unable to read message header\n\n  Unable to read message header\n");
  close_base();

  run_.config.outbound = "NO\\SUCH\\";
  console_.err.clear();
  EXPECT_EQ(exit_code_of([&] { write_packet(run_, open_base(), {first}); }), 12);
  EXPECT_TRUE(console_.err.starts_with("\n  Unable to create packet\n  NO/SUCH/")) << console_.err;
  EXPECT_TRUE(console_.err.ends_with(".PKT: No such file or directory\n")) << console_.err;
}

TEST_F(PacketWriterTest, TheSeenByLineAlwaysBeginsALine) {
  const std::string seen_by = nul("SEEN-BY: 250/10\r");
  const struct {
    std::string text;
    bool tear_option;
    std::string ending;  // the bytes from the AREA line's CR to the end of the message
  } cases[] = {
      {"Last line without CR", false, "\r\x01PID: Mirlet 1/b\r\nLast line without CR\r" + seen_by},
      {"Ends in a line feed\n", false, "\r\x01PID: Mirlet 1/b\r\nEnds in a line feed\n\r" + seen_by},
      {"Ends in CR\r", false, "\r\x01PID: Mirlet 1/b\r\nEnds in CR\r" + seen_by},
      {"", false, "\r\x01PID: Mirlet 1/b\r\n" + seen_by},
      {"", true, "\r" + seen_by},  // no PID line: right behind the AREA line
      // A saved origin line cut at 120 bytes does not end its line either.
      {"Hi\r--- x\r * Origin: " + std::string(150, 'o'), true,
       "\rHi\r--- Mirlet 1.00/b\r * Origin: " + std::string(109, 'o') + "\r" + seen_by},
  };
  for (const auto& c : cases) {
    clear_outbound_and_netmail();
    run_.config.tear_option = c.tear_option;
    const int position = add_local(2, c.text);
    const std::string packet = write_and_bundle({position});
    const std::string area = "AREA:NET.CHAT";
    const std::size_t start = packet.find(area) + area.size();
    EXPECT_EQ(packet.substr(start, packet.size() - start - 2), c.ending) << c.text.substr(0, 25);
  }
}

}  // namespace
