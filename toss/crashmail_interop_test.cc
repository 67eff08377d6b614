// Packets written by CrashMail II, tossed by the real mirlet program.
//
// CrashMail's crashwrite tool writes a packet holding one message.  Each test
// has it write packets into the inbound directory of a point in a temporary
// directory, runs "mirlet toss" there and reads the message base and the
// netmail folder back through the message-store API.  The expected values come
// from what the test handed to crashwrite, from the date crashwrite printed
// and, for the text, from the raw bytes of the packet crashwrite wrote, found
// without the toss's own packet reader: the stored bytes are compared with
// CrashMail's bytes.
//
// Without crashwrite on PATH the tests are skipped, except under CI=true,
// where the crashmail package is installed and its absence is a failure.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgbase/hudson_records.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_message.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;

using testing_support::find_on_path;

std::uint16_t word_at(std::string_view bytes, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[pos]) |
                                    (static_cast<std::uint8_t>(bytes[pos + 1]) << 8));
}

// "22 Dec 26  05:03:29" as a Hudson post date "12-22-26" and time "05:03".
std::string hudson_date(const std::string& date_time) {
  static const std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string_view month = std::string_view(date_time).substr(3, 3);
  for (std::size_t m = 0; m < months.size(); ++m) {
    if (months[m] == month) {
      const std::string mm = (m + 1 < 10 ? "0" : "") + std::to_string(m + 1);
      return mm + "-" + date_time.substr(0, 2) + "-" + date_time.substr(7, 2);
    }
  }
  ADD_FAILURE() << "no month name in the date " << date_time;
  return "";
}
std::string hudson_time(const std::string& date_time) { return date_time.substr(11, 5); }

// The net and node of an address "zone:net/node[.point]".
std::pair<std::uint16_t, std::uint16_t> net_and_node(const std::string& address) {
  const std::size_t colon = address.find(':');
  const std::size_t slash = address.find('/');
  return {static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1, slash - colon - 1))),
          static_cast<std::uint16_t>(std::stoi(address.substr(slash + 1)))};
}

// One message for crashwrite.
struct CrashMessage {
  std::string from_name = "Boss Sysop";
  std::string from_addr = "2:250/10";
  std::string to_name = "Point User";
  std::string to_addr = "2:250/10.5";
  std::string subject;
  std::string area;    // empty: netmail
  std::string origin;  // empty: crashwrite's own
  std::string text;    // the contents of the text file handed to crashwrite
  std::string password;
};

// Echomail of the area `area` from 2:250/10 to the point.
CrashMessage echomail(std::string area, std::string from_name, std::string to_name, std::string subject,
                      std::string text, std::string origin = "") {
  CrashMessage m;
  m.area = std::move(area);
  m.from_name = std::move(from_name);
  m.to_name = std::move(to_name);
  m.subject = std::move(subject);
  m.text = std::move(text);
  m.origin = std::move(origin);
  return m;
}

// Netmail from `from_name` at `from_addr` to the point.
CrashMessage netmail(std::string from_name, std::string from_addr, std::string to_name, std::string subject,
                     std::string text) {
  CrashMessage m;
  m.from_name = std::move(from_name);
  m.from_addr = std::move(from_addr);
  m.to_name = std::move(to_name);
  m.subject = std::move(subject);
  m.text = std::move(text);
  return m;
}

CrashMessage with_password(CrashMessage m, std::string password) {
  m.password = std::move(password);
  return m;
}

// A packet crashwrite wrote, and what it holds by its raw bytes.
struct CrashPacket {
  std::string name;       // in the inbound directory
  std::string bytes;      // the whole file
  std::string date_time;  // as crashwrite printed it
  std::string text;       // the message text: the bytes up to its NUL
  std::uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attribute = 0;
};

struct BaseMessage {
  HeaderRecord header;
  std::string text;
};

struct FolderMessage {
  std::string name;
  StoredMsgHeader header;
  std::string text;
};

// A point in a temporary directory: MIRLET.CTL, AREAS.BBS with LOCAL (board
// 1), NET.CHAT (2) and FIDO.TEST (3), and the directories Base (message base),
// Net (netmail folder) and In (inbound), named in the control file by their
// absolute host paths.
class Point {
 public:
  explicit Point(std::string crashwrite, const std::string& password = "") : crashwrite_(std::move(crashwrite)) {
    for (const char* d : {"Base", "Net", "In", "Text"}) fs::create_directories(dir_ / d);
    std::string control = "address 2:250/10.5\r\nbossnode 2:250/10\r\nhudson " + (dir_ / "Base") +
                          "\r\nnetmail " + (dir_ / "Net") + "\r\ninbound " + (dir_ / "In") + "\r\n";
    if (!password.empty()) control += "password " + password + "\r\n";
    testing_support::write_file(dir_ / "MIRLET.CTL", control);
    testing_support::write_file(dir_ / "AREAS.BBS", "1 LOCAL\r\n2 NET.CHAT\r\n3 FIDO.TEST\r\n");
  }

  std::string inbound() const { return dir_ / "In"; }
  std::vector<std::string> inbound_names() const { return testing_support::list_dir(inbound()); }

  // Has crashwrite write `m` as a packet into the inbound directory and finds
  // its parts in the packet's bytes.  Use under ASSERT_NO_FATAL_FAILURE.
  void crashwrite(const CrashMessage& m, CrashPacket& packet) {
    std::vector<std::string> args = {"DIR", inbound(), "FROMNAME", m.from_name, "FROMADDR", m.from_addr,
                                     "TONAME", m.to_name, "TOADDR", m.to_addr, "SUBJECT", m.subject};
    if (!m.area.empty()) args.insert(args.end(), {"AREA", m.area});
    if (!m.origin.empty()) args.insert(args.end(), {"ORIGIN", m.origin});
    const std::string text_file = dir_ / ("Text/" + std::to_string(++texts_) + ".txt");
    testing_support::write_file(text_file, m.text);
    args.insert(args.end(), {"TEXT", text_file, "PKTFROMADDR", "2:250/10", "PKTTOADDR", "2:250/10.5"});
    if (!m.password.empty()) args.insert(args.end(), {"PASSWORD", m.password});

    const std::vector<std::string> before = inbound_names();
    const char* path = std::getenv("PATH");
    const ProgramRun run =
        testing_support::run_program(crashwrite_, args, dir_.path(), {"PATH=" + std::string(path ? path : ""), "TZ=UTC0"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    const std::string date_label = " Date: ";
    const std::size_t date = run.out.find(date_label);
    ASSERT_NE(date, std::string::npos) << run.out;
    const std::size_t date_end = run.out.find('\n', date);
    packet.date_time = run.out.substr(date + date_label.size(), date_end - date - date_label.size());
    ASSERT_EQ(packet.date_time.size(), 19u) << packet.date_time;

    std::vector<std::string> added;
    for (const std::string& name : inbound_names()) {
      if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    }
    ASSERT_EQ(added.size(), 1u) << "crashwrite should write exactly one packet";
    packet.name = added[0];
    packet.bytes = testing_support::read_file(inbound() + "/" + packet.name).value_or("");

    // The packed message: its 14-byte header, then the NUL-terminated date,
    // to-name, from-name, subject and text.  After the text the packet ends
    // with a zero word.
    using namespace std::string_literals;
    const std::string strings = packet.date_time + "\0"s + m.to_name + "\0"s + m.from_name + "\0"s + m.subject + "\0"s;
    const std::size_t at = packet.bytes.find(strings);
    ASSERT_NE(at, std::string::npos) << "date, names and subject not found in " << packet.name;
    ASSERT_GE(at, 58u + 14u);
    const std::size_t header = at - 14;
    ASSERT_EQ(word_at(packet.bytes, header), 2) << "packed message type";
    packet.orig_node = word_at(packet.bytes, header + 2);
    packet.dest_node = word_at(packet.bytes, header + 4);
    packet.orig_net = word_at(packet.bytes, header + 6);
    packet.dest_net = word_at(packet.bytes, header + 8);
    packet.attribute = word_at(packet.bytes, header + 10);
    const std::size_t text = at + strings.size();
    const std::size_t nul = packet.bytes.find('\0', text);
    ASSERT_NE(nul, std::string::npos) << "message text without its NUL";
    packet.text = packet.bytes.substr(text, nul - text);
    ASSERT_EQ(packet.bytes.substr(nul + 1), "\0\0"s) << "one message, then the end of the packet";
  }

  ProgramRun toss() { return testing_support::run_program(MIRLET_BINARY, {"toss"}, dir_.path(), {"TZ=UTC0"}); }

  // Every message of the Hudson base, in position order.
  std::vector<BaseMessage> base_messages() {
    std::vector<BaseMessage> out;
    std::optional<MessageBase> base = base_open(dir_ / "Base/");
    EXPECT_TRUE(base.has_value());
    if (!base) return out;
    for (int p = 0; p < base_count(*base); ++p) {
      BaseMessage m;
      EXPECT_TRUE(base_read_header_at(*base, p, m.header));
      m.text = base_read_text(*base, m.header).value_or("<unreadable>");
      out.push_back(m);
    }
    EXPECT_TRUE(base_close(*base));
    return out;
  }

  // Every file of the netmail folder as a stored message, by name.
  std::vector<FolderMessage> folder_messages() const {
    std::vector<FolderMessage> out;
    for (const std::string& name : testing_support::list_dir(dir_ / "Net")) {
      const std::string bytes = testing_support::read_file(dir_ / ("Net/" + name)).value_or("");
      FolderMessage m;
      m.name = name;
      const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      m.header = decode_stored_header(std::span<const std::uint8_t>(data, bytes.size()));
      m.text = bytes.size() > kStoredMsgHeaderSize ? bytes.substr(kStoredMsgHeaderSize) : "";
      out.push_back(m);
    }
    return out;
  }

 private:
  testing_support::TempDir dir_;
  std::string crashwrite_;
  int texts_ = 0;
};

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The header of an echomail message in the base is the packed message's.
void expect_base_message(const BaseMessage& stored, const CrashMessage& sent, const CrashPacket& packet, int board) {
  EXPECT_EQ(stored.header.board, board);
  EXPECT_EQ(stored.header.from_name, sent.from_name);
  EXPECT_EQ(stored.header.to_name, sent.to_name);
  EXPECT_EQ(stored.header.subject, sent.subject);
  EXPECT_EQ(stored.header.post_date, hudson_date(packet.date_time));
  EXPECT_EQ(stored.header.post_time, hudson_time(packet.date_time));
  // The text without its AREA line, byte for byte.
  const std::size_t cr = packet.text.find('\r');
  ASSERT_NE(cr, std::string::npos);
  EXPECT_EQ(stored.text, packet.text.substr(cr + 1));
}

// A message of the netmail folder keeps the packed message's header and its
// whole text.
void expect_folder_message(const FolderMessage& stored, const CrashMessage& sent, const CrashPacket& packet) {
  EXPECT_EQ(stored.header.from_name, sent.from_name);
  EXPECT_EQ(stored.header.to_name, sent.to_name);
  EXPECT_EQ(stored.header.subject, sent.subject);
  EXPECT_EQ(stored.header.date_time, packet.date_time);
  EXPECT_EQ(stored.header.orig_net, packet.orig_net);
  EXPECT_EQ(stored.header.orig_node, packet.orig_node);
  EXPECT_EQ(stored.header.dest_net, packet.dest_net);
  EXPECT_EQ(stored.header.dest_node, packet.dest_node);
  EXPECT_EQ(stored.header.attribute, packet.attribute);
  EXPECT_EQ(stored.text, packet.text);
}

class CrashmailInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> found = find_on_path("crashwrite");
    if (!found) {
      if (testing_support::under_ci()) {
        FAIL() << "crashmail is not installed: crashwrite is not on PATH, and CI must have the crashmail package";
      }
      GTEST_SKIP() << "crashmail is not installed (crashwrite not found on PATH)";
    }
    crashwrite_ = *found;
  }

  std::string crashwrite_;
};

// Text lines that fill more than one 255-character text block of the base.
std::string long_lines(const char* line_end) {
  std::string text;
  for (int i = 1; i <= 12; ++i) {
    text += "Line " + std::to_string(i) + " of a longer message, to fill several text blocks." + line_end;
  }
  return text;
}

const char kCp437Line[] = "Gr\x81\xe1" "e aus K\x94ln, M\x84rz: \x8e\x99\x9a \x84\x94\x81 \xe1";

TEST_F(CrashmailInteropTest, EchomailOfACarriedAreaIsStoredInItsBoardAsCrashmailWroteIt) {
  const struct {
    const char* what;
    CrashMessage message;
    int board;
  } cases[] = {
      {"several blocks of LF-ended lines with code page 437 letters",
       echomail("NET.CHAT", "Hans Mueller", "All", "Greetings from the other side of the world",
                "Hello all,\n" + std::string(kCp437Line) + "\n\n" + long_lines("\n") + "Bye.\n",
                "The Boss Node of Net 250"),
       2},
      {"CR LF lines, a tag in lower case, crashwrite's own origin",
       echomail("fido.test", "Anna Schmidt", "Point User", "Re: test", "First line\r\nSecond line\r\n"),
       3},
      {"a text file without a line end at its end",
       echomail("LOCAL", "Sysop", "All", "Short", "Only line"),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Point point(crashwrite_);
    CrashPacket packet;
    ASSERT_NO_FATAL_FAILURE(point.crashwrite(c.message, packet));
    // What the toss relies on in crashwrite's packet: the AREA line first,
    // then the lines of the text file ended by CR, code page 437 bytes as
    // they are.
    ASSERT_TRUE(packet.text.starts_with("AREA:" + c.message.area + "\r")) << packet.text;
    EXPECT_NE(packet.text.find("\x01MSGID: "), std::string::npos) << packet.text;
    EXPECT_NE(packet.text.find("\r * Origin: " + c.message.origin), std::string::npos) << packet.text;
    if (c.message.text.find(kCp437Line) != std::string::npos) {
      EXPECT_NE(packet.text.find("\r" + std::string(kCp437Line) + "\r\r"), std::string::npos) << packet.text;
    }

    const ProgramRun run = point.toss();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The tag as the areas file spells it (in upper case), whatever the packet's.
    EXPECT_NE(run.out.find("    1: " + upper(c.message.area) + " -> Tossed\n"), std::string::npos) << run.out;
    EXPECT_EQ(point.inbound_names(), std::vector<std::string>{}) << "the tossed packet is deleted";
    EXPECT_TRUE(point.folder_messages().empty());
    const std::vector<BaseMessage> base = point.base_messages();
    ASSERT_EQ(base.size(), 1u);
    expect_base_message(base[0], c.message, packet, c.board);
  }
}

TEST_F(CrashmailInteropTest, NetmailAndEchomailOfAnAreaNotCarriedAreStoredWithTheirWholeText) {
  const struct {
    const char* what;
    CrashMessage message;
    const char* console_line;
  } cases[] = {
      {"netmail from the boss node",
       netmail("Boss Sysop", "2:250/10", "Point User", "Your point is set up",
               "Hello point,\nyour mail runs now.\n\nBoss\n"),
       "    1: Netmail -> 1.MSG\n"},
      {"netmail from a point of another zone",
       netmail("Far Away", "1:123/45.6", "Point User", "Hello across the zones",
               "Greetings from zone 1.\r\n" + long_lines("\r\n")),
       "    1: Netmail -> 1.MSG\n"},
      {"echomail of an area the point does not carry",
       echomail("SCI.UNKNOWN", "Chat User", "All", "Anyone here?",
                "Is this area alive?\n" + std::string(kCp437Line) + "\n", "Somewhere"),
       "    1: Unrecognized Areatag: SCI.UNKNOWN -> 1.MSG\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Point point(crashwrite_);
    CrashPacket packet;
    ASSERT_NO_FATAL_FAILURE(point.crashwrite(c.message, packet));
    if (c.message.area.empty()) {
      // crashwrite's netmail: no AREA line, INTL (and FMPT/TOPT for points)
      // kludges first.
      EXPECT_EQ(packet.text.find("AREA:"), std::string::npos) << packet.text;
      EXPECT_TRUE(packet.text.starts_with("\x01")) << packet.text;
      EXPECT_NE(packet.text.find("\x01INTL "), std::string::npos) << packet.text;
      // The packed header carries the message's own ends, zone and point
      // left to the kludges.
      EXPECT_EQ(std::make_pair(packet.orig_net, packet.orig_node), net_and_node(c.message.from_addr));
      EXPECT_EQ(std::make_pair(packet.dest_net, packet.dest_node), net_and_node(c.message.to_addr));
    } else {
      EXPECT_TRUE(packet.text.starts_with("AREA:" + c.message.area + "\r")) << packet.text;
    }

    const ProgramRun run = point.toss();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find(c.console_line), std::string::npos) << run.out;
    EXPECT_EQ(point.inbound_names(), std::vector<std::string>{}) << "the tossed packet is deleted";
    const std::vector<FolderMessage> folder = point.folder_messages();
    ASSERT_EQ(folder.size(), 1u);
    EXPECT_EQ(folder[0].name, "1.msg");  // names made on Linux are lower case
    expect_folder_message(folder[0], c.message, packet);
    EXPECT_TRUE(point.base_messages().empty());
  }
}

TEST_F(CrashmailInteropTest, AllPacketsOfTheInboundAreTossedAndDeleted) {
  Point point(crashwrite_);
  const CrashMessage messages[] = {
      echomail("NET.CHAT", "Anna Schmidt", "All", "First in chat", "Chat text one\n" + long_lines("\n")),
      echomail("LOCAL", "Bert Bauer", "All", "Local news", "Local text\n" + std::string(kCp437Line) + "\n",
               "Local origin"),
      netmail("Boss Sysop", "2:250/10", "Point User", "Private word", "Netmail text\n"),
  };
  CrashPacket packets[3];
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(point.crashwrite(messages[i], packets[i]));
  ASSERT_EQ(point.inbound_names().size(), 3u);

  const ProgramRun run = point.toss();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("  3 packets processed, 3 messages tossed\n"), std::string::npos) << run.out;
  EXPECT_EQ(point.inbound_names(), std::vector<std::string>{});

  // The packets may be tossed in any order; the messages are told apart by
  // their subjects.
  const std::vector<BaseMessage> base = point.base_messages();
  ASSERT_EQ(base.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(messages[i].subject);
    const auto stored = std::find_if(base.begin(), base.end(),
                                     [&](const BaseMessage& m) { return m.header.subject == messages[i].subject; });
    ASSERT_NE(stored, base.end());
    expect_base_message(*stored, messages[i], packets[i], i == 0 ? 2 : 1);
  }
  const std::vector<FolderMessage> folder = point.folder_messages();
  ASSERT_EQ(folder.size(), 1u);
  expect_folder_message(folder[0], messages[2], packets[2]);
}

TEST_F(CrashmailInteropTest, APacketWithTheWrongPasswordIsSetAsideAndNothingOfItIsStored) {
  Point point(crashwrite_, "SECRET");
  const CrashMessage good =
      with_password(echomail("NET.CHAT", "Boss Sysop", "All", "With the password", "Good packet\n"), "secret");
  const CrashMessage bad =
      with_password(echomail("NET.CHAT", "Intruder", "All", "Without the password", "Bad packet\n"), "WRONG");
  CrashPacket good_packet, bad_packet;
  ASSERT_NO_FATAL_FAILURE(point.crashwrite(good, good_packet));
  ASSERT_NO_FATAL_FAILURE(point.crashwrite(bad, bad_packet));
  // crashwrite puts the password into the packet header as given.
  EXPECT_EQ(good_packet.bytes.substr(26, 8), std::string("secret\0\0", 8));
  EXPECT_EQ(bad_packet.bytes.substr(26, 8), std::string("WRONG\0\0\0", 8));

  const ProgramRun run = point.toss();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(point.inbound_names(), std::vector<std::string>{"badpassw.001"});
  EXPECT_EQ(testing_support::read_file(point.inbound() + "/badpassw.001"), bad_packet.bytes)
      << "the refused packet is kept unchanged";
  EXPECT_EQ(run.out.find(bad_packet.name), std::string::npos) << "the refused packet is not unpacked\n" << run.out;
  const std::vector<BaseMessage> base = point.base_messages();
  ASSERT_EQ(base.size(), 1u);
  expect_base_message(base[0], good, good_packet, 2);
  EXPECT_TRUE(point.folder_messages().empty());
}

}  // namespace
