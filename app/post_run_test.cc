// `mirlet post` and `mirlet areafix` run whole over a small point: what they
// write, what the next scan makes of it, the command lines they refuse, and
// every message written exactly once (or not at all) whatever call of the
// run fails or is killed.

#include <cerrno>

#include <regex>
#include <set>
#include <string>

#include "app/point_test_support.h"
#include "compose/msgid_serial.h"
#include "host/fault.h"
#include "msgbase/netmail.h"

namespace {

class PostRunTest : public AppTest {
 protected:
  ~PostRunTest() override { host::clear_faults(); }

  void SetUp() override { lay_out(point_.path()); }

  static void lay_out(const std::string& root) {
    lay_out_point_files(root);
    testing_support::write_file(root + "/MIRLET.CTL", point_control(root) +
                                                          "sysop Alice Svensson\r\n"
                                                          "origin Alice's point in Uppsala\r\n"
                                                          "areafix Secret\r\n");
  }

  int mirlet_at(const std::string& root, std::vector<std::string> args) {
    args.push_back("--config=" + root + "/MIRLET.CTL");
    args.push_back("--areas=" + root + "/AREAS.BBS");
    return run_mirlet(args, {"MIRLET=" + root});
  }
  int mirlet(std::vector<std::string> args) { return mirlet_at(point_.path(), std::move(args)); }
  int scan_at(const std::string& root) {
    return run_mirlet({"scan", "-a" + root + "/MIRLET.CTL", "-f" + root + "/AREAS.BBS"}, {"MIRLET=" + root});
  }

  std::string root() const { return point_.path(); }

  testing_support::TempDir point_;
};

// The messages of a base: header and text, by position.
struct BaseMessage {
  HeaderRecord header;
  std::string text;
};
std::vector<BaseMessage> base_messages(const std::string& root) {
  std::vector<BaseMessage> out;
  std::optional<MessageBase> base = base_open(root + "/Base/");
  if (!base) return out;
  for (int position = 0; position < base_count(*base); ++position) {
    BaseMessage m;
    if (!base_read_header_at(*base, position, m.header)) continue;
    m.text = base_read_text(*base, m.header).value_or("?");
    out.push_back(m);
  }
  return out;
}

// The stored messages of the netmail folder: header and text.
struct FolderMessage {
  std::string name;
  StoredMsgHeader header;
  std::string text;
};
std::vector<FolderMessage> folder_messages(const std::string& root) {
  std::vector<FolderMessage> out;
  for (const std::string& name : testing_support::list_dir(root + "/Net")) {
    if (name.front() == '.') continue;
    const std::string bytes = testing_support::read_file(root + "/Net/" + name).value_or("");
    FolderMessage m{name, decode_stored_header(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                         bytes.size())),
                    bytes.size() > kStoredMsgHeaderSize ? bytes.substr(kStoredMsgHeaderSize) : std::string()};
    out.push_back(m);
  }
  return out;
}

// The MSGID serials of `texts`, in order.
std::vector<std::string> msgids(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  static const std::regex kMsgid("\x01MSGID: 2:250/10\\.5 ([0-9a-f]{8})\r");
  for (const std::string& t : texts) {
    std::smatch m;
    if (std::regex_search(t, m, kMsgid)) out.push_back(m[1]);
  }
  return out;
}

TEST_F(PostRunTest, EchomailIsWrittenToItsBoardAndTheNextScanSendsIt) {
  testing_support::write_file(root() + "/body.txt", "Hej alla!\nGrüße från Uppsala.\n");
  ASSERT_EQ(mirlet({"post", "--area=net.chat", "--subject", "Hello", "--file=" + root() + "/body.txt"}), 0)
      << console_.err;
  EXPECT_NE(console_.out.find("Message 1 written to NET.CHAT (board 2), MSGID 2:250/10.5 "), std::string::npos)
      << console_.out;
  std::vector<BaseMessage> base = base_messages(root());
  ASSERT_EQ(base.size(), 1u);
  const HeaderRecord& h = base[0].header;
  EXPECT_EQ(h.board, 2);
  EXPECT_EQ(h.from_name, "Alice Svensson");
  EXPECT_EQ(h.to_name, "All");
  EXPECT_EQ(h.subject, "Hello");
  EXPECT_EQ(h.msg_attr, kAttrLocal | kAttrUnexported);
  EXPECT_NE(base[0].text.find("\x01" "CHRS: CP437 2\r\x01TZUTC: 0000\rHej alla!\rGr\x81\xE1" "e fr\x86n Uppsala.\r--- Mirlet 1.00/b\r"
                              " * Origin: Alice's point in Uppsala (2:250/10.5)\r"),
            std::string::npos)
      << testing::PrintToString(base[0].text);
  EXPECT_NE(testing_support::read_file(root() + "/POINT.LOG").value_or("").find("Posted message 1 to NET.CHAT (MSGID"),
            std::string::npos);

  ASSERT_EQ(scan_at(root()), 0) << console_.err;
  base = base_messages(root());
  EXPECT_EQ(base[0].header.msg_attr, kAttrLocal) << "sent and marked so";
  // The bundle (the fake archiver's concatenation of packets) holds the
  // message with its area line and the point's SEEN-BY.
  std::string bundles;
  for (const std::string& name : testing_support::list_dir(root() + "/Out")) {
    bundles += testing_support::read_file(root() + "/Out/" + name).value_or("");
  }
  EXPECT_NE(bundles.find("AREA:NET.CHAT\r\x01MSGID: 2:250/10.5 "), std::string::npos);
  EXPECT_NE(bundles.find("(2:250/10.5)\rSEEN-BY: 250/10\r"), std::string::npos);
}

// What the user writes is read in the locale's character set: UTF-8, or
// LATIN-1 under a locale of that set (known to the system or only by name).
TEST_F(PostRunTest, TheTextIsReadInTheLocalesCharacterSet) {
  const struct {
    const char* locale;
    const char* body;
    const char* stored;  // in CP437
  } cases[] = {
      {"sv_SE.UTF-8", "Gr\xC3\xBC\xC3\x9F" "e fr\xC3\xA5n", "Gr\x81\xE1" "e fr\x86n"},
      {"sv_SE.ISO-8859-1", "Gr\xFC\xDF" "e fr\xE5n", "Gr\x81\xE1" "e fr\x86n"},
      {"sv_SE.UTF-8", "Gr\xFC\xDF" "e", "Gr??e"},  // not UTF-8: each byte is "?"
  };
  for (const auto& c : cases) {
    testing_support::TempDir point;
    lay_out(point.path());
    testing_support::ScopedEnv all("LC_ALL", c.locale);
    ASSERT_EQ(mirlet_at(point.path(), {"post", "--area=net.chat", "--subject=Hi", std::string("--text=") + c.body}), 0)
        << console_.err;
    const std::vector<BaseMessage> base = base_messages(point.path());
    ASSERT_EQ(base.size(), 1u);
    EXPECT_NE(base[0].text.find(std::string("\r") + c.stored + "\r"), std::string::npos)
        << c.locale << ": " << testing::PrintToString(base[0].text);
  }
}

// The origin text: --origin, else the control file's origin line, else the
// one the areas file begins with, else the sender's name.
TEST_F(PostRunTest, TheOriginTextComesFromTheCommandTheControlFileTheAreasFileOrTheName) {
  const struct {
    bool origin_line;          // the control file has "origin Alice's point in Uppsala"
    const char* areas_first;   // a first line put before the areas file's lines, or null
    const char* option;        // --origin, or null
    const char* origin;        // the origin line's text
  } cases[] = {
      {true, "Elsewhere ! Alice", "--origin=From the command line", "From the command line"},
      {true, "Elsewhere ! Alice", nullptr, "Alice's point in Uppsala"},
      {false, "The Uppsala Point ! Alice Svensson", nullptr, "The Uppsala Point"},
      {false, nullptr, nullptr, "Alice Svensson"},
  };
  for (const auto& c : cases) {
    testing_support::TempDir point;
    lay_out(point.path());
    std::string control = point_control(point.path()) + "sysop Alice Svensson\r\n";
    if (c.origin_line) control += "origin Alice's point in Uppsala\r\n";
    testing_support::write_file(point.path() + "/MIRLET.CTL", control);
    if (c.areas_first) {
      testing_support::write_file(point.path() + "/AREAS.BBS", std::string(c.areas_first) + "\r\n" + kPointAreas);
    }
    std::vector<std::string> args = {"post", "--area=net.chat", "--subject=Hi", "--text=Hello"};
    if (c.option) args.push_back(c.option);
    ASSERT_EQ(mirlet_at(point.path(), args), 0) << console_.err;
    const std::vector<BaseMessage> base = base_messages(point.path());
    ASSERT_EQ(base.size(), 1u);
    EXPECT_NE(base[0].text.find(std::string(" * Origin: ") + c.origin + " (2:250/10.5)\r"), std::string::npos)
        << testing::PrintToString(base[0].text);
  }
}

// --scan sends what the post wrote in the same run: the message is marked
// sent and is in the bundle, and a scan after it finds nothing more.
TEST_F(PostRunTest, WithScanThePostedMessageLeavesInTheSameRun) {
  ASSERT_EQ(mirlet({"post", "--area=NET.CHAT", "--subject=Now", "--text=Sent at once", "--scan"}), 0) << console_.err;
  EXPECT_NE(console_.out.find("Checking unscanned messages in ECHOMAIL.BBS"), std::string::npos) << console_.out;
  const std::vector<BaseMessage> base = base_messages(root());
  ASSERT_EQ(base.size(), 1u);
  EXPECT_EQ(base[0].header.msg_attr, kAttrLocal) << "sent and marked so";
  std::string bundles;
  for (const std::string& name : testing_support::list_dir(root() + "/Out")) {
    bundles += testing_support::read_file(root() + "/Out/" + name).value_or("");
  }
  EXPECT_NE(bundles.find("AREA:NET.CHAT\r"), std::string::npos);
  EXPECT_NE(bundles.find("Sent at once\r"), std::string::npos);
  EXPECT_FALSE(testing_support::file_exists(root() + "/Base/ECHOMAIL.BBS")) << "the scan's list, done with";
  // Without --scan the message waits for the next scan.
  ASSERT_EQ(mirlet({"post", "--area=NET.CHAT", "--subject=Later", "--text=Sent later"}), 0) << console_.err;
  EXPECT_EQ(base_messages(root())[1].header.msg_attr, kAttrLocal | kAttrUnexported);
}

TEST_F(PostRunTest, NetmailAndAreafixGoToTheNetmailFolder) {
  ASSERT_EQ(mirlet({"post", "--netmail=1:104/56.7", "--to=Bob Smith", "--subject=Re: hi", "--text=Thanks!",
                    "--reply=1:104/56.7 0badcafe", "--charset=latin-1", "--crash", "--kill-sent"}),
            0)
      << console_.err;
  ASSERT_EQ(mirlet({"post", "--netmail", "250/10", "--to", "Sysop", "--subject", "Zone", "--text", "x"}), 0);
  ASSERT_EQ(mirlet({"areafix", "+FIDO.TEST", "-NET.CHAT", "%LIST"}), 0) << console_.err;
  const std::vector<FolderMessage> net = folder_messages(root());
  ASSERT_EQ(net.size(), 3u);
  EXPECT_EQ(net[0].name, "1.MSG");
  EXPECT_EQ(net[0].header.to_name, "Bob Smith");
  EXPECT_EQ(net[0].header.from_name, "Alice Svensson");
  EXPECT_EQ(net[0].header.attribute, kMsgLocal | kMsgPrivate | kMsgCrash | kMsgKillSent);
  EXPECT_EQ((std::array<unsigned, 4>{net[0].header.dest_zone, net[0].header.dest_net, net[0].header.dest_node,
                                     net[0].header.dest_point}),
            (std::array<unsigned, 4>{1, 104, 56, 7}));
  EXPECT_TRUE(net[0].text.starts_with("\x01INTL 1:104/56 2:250/10\r\x01" "FMPT 5\r\x01TOPT 7\r\x01MSGID: 2:250/10.5 "))
      << net[0].text;
  EXPECT_NE(net[0].text.find("\x01REPLY: 1:104/56.7 0badcafe\r"), std::string::npos);
  EXPECT_NE(net[0].text.find("\x01" "CHRS: LATIN-1 2\r\x01TZUTC: 0000\rThanks!\r--- Mirlet 1.00/b\r"), std::string::npos);
  // An address without its zone is of the point's zone.
  EXPECT_TRUE(net[1].text.starts_with("\x01INTL 2:250/10 2:250/10\r")) << net[1].text;
  // The areafix request: to AreaFix at the boss, the password its subject,
  // a request a line.
  EXPECT_EQ(net[2].header.to_name, "AreaFix");
  EXPECT_EQ(net[2].header.subject, "Secret");
  EXPECT_EQ(net[2].header.dest_node, 10);
  EXPECT_EQ(net[2].header.dest_point, 0);
  // No tear line: the area manager would take it for a request.
  EXPECT_TRUE(net[2].text.ends_with("\r+FIDO.TEST\r-NET.CHAT\r%LIST\r")) << net[2].text;
  // Three messages, three serials.
  const std::vector<std::string> ids = msgids({net[0].text, net[1].text, net[2].text});
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u);
}

// A netmail with --attach is a file-attach message as an editor writes it,
// and the scan's export (BSO mailer) sends the file with it.
// The requests of an areafix, a line each in the order given; the
// manager's name and password from the control file's areafix line in
// either form.
TEST_F(PostRunTest, AreafixWritesOneRequestALineToTheManagerTheControlFileNames) {
  const std::string control = testing_support::read_file(root() + "/MIRLET.CTL").value_or("");
  const struct {
    const char* areafix_line;  // added to the control file
    std::vector<std::string> args;
    const char* to_name;
    const char* subject;
    const char* lines;
  } cases[] = {
      {"", {"areafix", "+FIDO.TEST", "--list", "-NET.CHAT"}, "AreaFix", "Secret", "+FIDO.TEST\r%LIST\r-NET.CHAT\r"},
      {"", {"areafix", "--query", "--unlinked", "--help"}, "AreaFix", "Secret", "%QUERY\r%UNLINKED\r%HELP\r"},
      {"areafix AreaMgr Hidden\r\n", {"areafix", "+NEW.AREA"}, "AreaMgr", "Hidden", "+NEW.AREA\r"},
      {"areafix Other\r\n", {"areafix", "%RESCAN"}, "AreaFix", "Other", "%RESCAN\r"},
      {"areafix AreaMgr Hidden\r\n", {"areafix", "--to=Fix", "--password=Given", "--list"}, "Fix", "Given",
       "%LIST\r"},
  };
  for (const auto& c : cases) {
    const std::string what = testing::PrintToString(c.args);
    testing_support::write_file(root() + "/MIRLET.CTL", control + c.areafix_line);
    for (const FolderMessage& m : folder_messages(root())) std::filesystem::remove(root() + "/Net/" + m.name);
    ASSERT_EQ(mirlet(c.args), 0) << what << console_.err;
    EXPECT_EQ(console_.out.find("Usage:"), std::string::npos) << what << ": --help is a request, not MIRLET's help";
    const std::vector<FolderMessage> net = folder_messages(root());
    ASSERT_EQ(net.size(), 1u) << what;
    EXPECT_EQ(net[0].header.to_name, c.to_name) << what;
    EXPECT_EQ(net[0].header.subject, c.subject) << what;
    EXPECT_TRUE(net[0].text.ends_with("\r" + std::string(c.lines))) << what << net[0].text;
  }
}

TEST_F(PostRunTest, AnAttachedFileGoesOutWithItsNetmail) {
  testing_support::write_file(root() + "/MIRLET.CTL",
                              testing_support::read_file(root() + "/MIRLET.CTL").value_or("") + "mailer bso\r\n");
  testing_support::write_file(root() + "/report.txt", "weekly figures");
  const std::string report = std::filesystem::canonical(root() + "/report.txt").string();
  ASSERT_EQ(mirlet({"post", "--netmail=2:250/10", "--to=Sysop", "--attach", root() + "/report.txt",
                    "--text=The report is attached", "--scan"}),
            0)
      << console_.err;
  const std::vector<FolderMessage> net = folder_messages(root());
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].header.subject, report);
  EXPECT_EQ(net[0].header.attribute, kMsgLocal | kMsgPrivate | kMsgFileAttached | kMsgSent);
  EXPECT_EQ(testing_support::read_file(root() + "/Out/00fa000a.flo"), report + "\n");
  const std::string packet = testing_support::read_file(root() + "/Out/00fa000a.out").value_or("");
  EXPECT_NE(packet.find(report + std::string(1, '\0')), std::string::npos);
  EXPECT_NE(packet.find("The report is attached\r"), std::string::npos);
  EXPECT_EQ(testing_support::read_file(root() + "/report.txt"), "weekly figures") << "the file stays";
}

TEST_F(PostRunTest, TheSerialsNeverRepeatAndADamagedSerialFileStopsThePost) {
  std::vector<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(mirlet({"post", "--area=LOCAL", "--subject=s", "--text=t"}), 0);
  }
  for (const BaseMessage& m : base_messages(root())) texts.push_back(m.text);
  const std::vector<std::string> ids = msgids(texts);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_LT(ids[0], ids[1]);
  EXPECT_LT(ids[1], ids[2]);

  testing_support::write_file(root() + "/MSGID.SER", "garbage");
  EXPECT_EQ(mirlet({"post", "--area=LOCAL", "--subject=s", "--text=t"}), 38);
  EXPECT_NE(console_.err.find("Unable to give out a MSGID"), std::string::npos) << console_.err;
  EXPECT_NE(console_.err.find("is damaged"), std::string::npos) << console_.err;
  EXPECT_EQ(base_messages(root()).size(), 3u);
  EXPECT_EQ(testing_support::read_file(root() + "/MSGID.SER"), "garbage");
}

TEST_F(PostRunTest, ACommandLineItCannotTakeIsAUsageErrorAndWritesNothing) {
  const std::string long_path = root() + "/" + std::string(80, 'r') + ".txt";
  testing_support::write_file(long_path, "a file whose path no subject holds");
  const std::string huge_body = root() + "/huge.txt";
  testing_support::write_file(huge_body, std::string(kMaxMessageBlocks * kTextBlockChars, 'h'));
  const struct {
    std::vector<std::string> args;
    int code;
    const char* says;
  } cases[] = {
      {{"post", "--subject=s", "--text=t"}, 64, "either --area=TAG or --netmail=ADDRESS"},
      {{"post", "--area=LOCAL", "--netmail=2:250/10", "--subject=s"}, 64, "either --area"},
      {{"post", "--area=LOCAL", "--text=t"}, 64, "needs --subject"},
      {{"post", "--area=LOCAL", "--subject"}, 64, "--subject needs a value"},
      {{"post", "--area=LOCAL", "--subject=s", "--colour=red"}, 64, "unknown option --colour=red"},
      {{"post", "--area=LOCAL", "--subject=s", "-x"}, 64, "unknown option -x"},
      {{"post", "--area=LOCAL", "--subject=s", "stray"}, 64, "unexpected word stray"},
      {{"post", "--netmail=nowhere", "--subject=s"}, 64, "is no address"},
      {{"post", "--netmail=2:250/10.5.6", "--subject=s"}, 64, "is no address"},
      {{"post", "--netmail=2:70000/1", "--subject=s"}, 64, "is no address"},
      {{"post", "--netmail=0:250/10", "--subject=s"}, 64, "is no address"},
      {{"post", "--netmail=2:250/10x", "--subject=s"}, 64, "is no address"},
      {{"post", "--netmail=2:250", "--subject=s"}, 64, "is no address"},
      {{"post", "--area=LOCAL", "--subject=", "--text=t"}, 64, "not an empty one"},
      {{"post", "--area=LOCAL", "--subject=" + std::string(" "), "--text=t"}, 64, "the subject is empty"},
      {{"post", "--area=LOCAL", "--subject=s", "--charset=koi8-r"}, 64, "neither cp437 nor latin-1"},
      {{"post", "--area=LOCAL", "--subject=s", "--text=t", "--file=f"}, 64, "give one"},
      {{"areafix"}, 64, "at least one request"},
      {{"areafix", "--area=LOCAL", "%LIST"}, 64, "do not belong"},
      {{"areafix", "--text=+LOCAL", "%LIST"}, 64, "takes its requests as words"},
      {{"post", "--area=LOCAL", "--subject=s", "--crash"}, 64, "are of netmail"},
      {{"post", "--area=LOCAL", "--attach=body"}, 64, "are of netmail"},
      {{"post", "--netmail=2:250/10", "--attach=body", "--subject=s"}, 64, "leave out --subject"},
      {{"areafix", "--attach=body", "%LIST"}, 64, "do not belong"},
      // Read once the control and areas files are: refused all the same.
      {{"post", "--area=NO.SUCH", "--subject=s", "--text=t"}, 64, "no area NO.SUCH"},
      {{"post", "--netmail=2:250/10", "--subject=s", "--text=t"}, 64, "no addressee's name"},
      {{"post", "--area=LOCAL", "--subject=s", "--file=/nonexistent/body"}, 64, "No such file"},
      {{"post", "--area=LOCAL", "--subject=s", "--file=" + huge_body}, 64, "a message of the base holds"},
      {{"areafix", "--password=", "%LIST"}, 64, "no password"},
      {{"post", "--netmail=2:250/10", "--to=Sysop", "--text=t", "--attach=/nonexistent/file"}, 64,
       "--attach /nonexistent/file: No such file"},
      {{"post", "--netmail=2:250/10", "--to=Sysop", "--text=t", "--attach=" + root() + "/Net"}, 64, "directory"},
      {{"post", "--netmail=2:250/10", "--to=Sysop", "--text=t", "--attach=" + long_path}, 64,
       "longer than the 71 characters of a subject"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mirlet(c.args), c.code) << testing::PrintToString(c.args);
    EXPECT_NE(console_.err.find(c.says), std::string::npos) << console_.err;
  }
  EXPECT_TRUE(base_messages(root()).empty());
  EXPECT_TRUE(folder_messages(root()).empty());
  EXPECT_FALSE(testing_support::file_exists(root() + "/MSGID.SER"));
}

// Each run of the sweep posts message A, disturbed; then an undisturbed run
// posts B and a scan sends what there is.  A is then in its store once or
// not at all, whole, and sent (echomail) once; B is there once; no two
// messages share a MSGID; the base is consistent and nothing is left behind.
class PostSweepTest : public PostRunTest {
 protected:
  // Posts `subject`; with `scan`, the scan follows in the same run (--scan).
  void post_at(const std::string& at, const std::string& subject, bool netmail, bool scan = false) {
    std::vector<std::string> args = {"post", "--subject=" + subject, "--text=Body of " + subject};
    if (netmail) {
      args.insert(args.end(), {"--netmail=2:250/10", "--to=Sysop"});
    } else {
      args.push_back("--area=LOCAL");
    }
    if (scan) args.push_back("--scan");
    mirlet_at(at, args);
  }

  void check_point(const std::string& at, bool netmail, const std::string& what) {
    EXPECT_EQ(scan_at(at), 0) << what << ": " << console_.err;
    const PointContents p = read_point(at);
    EXPECT_EQ(p.base_faults, std::vector<std::string>{}) << what;
    EXPECT_EQ(p.leftovers, std::vector<std::string>{}) << what;
    std::map<std::string, int> count;
    std::vector<std::string> texts;
    if (netmail) {
      for (const FolderMessage& m : folder_messages(at)) {
        ++count[m.header.subject];
        texts.push_back(m.text);
        EXPECT_NE(m.text.find("\rBody of " + m.header.subject + "\r--- Mirlet 1.00/b\r"), std::string::npos) << what;
      }
    } else {
      for (const BaseMessage& m : base_messages(at)) {
        ++count[m.header.subject];
        texts.push_back(m.text);
        EXPECT_EQ(m.header.msg_attr, kAttrLocal) << what << ": " << m.header.subject << " not sent";
        EXPECT_TRUE(m.text.ends_with("\rBody of " + m.header.subject + "\r--- Mirlet 1.00/b\r"
                                     " * Origin: Alice's point in Uppsala (2:250/10.5)\r"))
            << what;
      }
      // Each message went out in one packet, once.
      // With zip, each bundle's members, as the boss unpacks them (a packet
      // put in again after a stop replaces its earlier copy).
      std::string bundles;
      for (const std::string& name : testing_support::list_dir(at + "/Out")) {
        bundles += zip_ ? testing_support::run_program(*zip_unpacker_, {"-p", at + "/Out/" + name}, at, {}).out
                        : testing_support::read_file(at + "/Out/" + name).value_or("");
      }
      for (const auto& [subject, n] : count) {
        std::size_t sent = 0;
        for (std::size_t i = bundles.find("Body of " + subject); i != std::string::npos;
             i = bundles.find("Body of " + subject, i + 1)) {
          ++sent;
        }
        EXPECT_EQ(sent, 1u) << what << ": " << subject;
      }
    }
    const int a = count.contains("A") ? count.at("A") : 0;
    EXPECT_LE(a, 1) << what;
    EXPECT_EQ(count.contains("B") ? count.at("B") : 0, 1) << what;
    EXPECT_EQ(count.size(), a == 0 ? 1u : 2u) << what;
    const std::vector<std::string> ids = msgids(texts);
    EXPECT_EQ(ids.size(), texts.size()) << what;
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << what;
  }

  // The point of `lay_out` with zip as its archiver.
  void lay_out_zipped(const std::string& at) {
    lay_out(at);
    std::string control = testing_support::read_file(at + "/MIRLET.CTL").value_or("");
    const std::size_t compress = control.find("compress ");
    control.replace(compress, control.find('\n', compress) + 1 - compress, "compress zip -j -q %a %f\r\n");
    testing_support::write_file(at + "/MIRLET.CTL", control);
  }

  // With `scan` the post's own scan is disturbed too: the bundles are made
  // with zip, which takes a packet archived again in place of its copy, as
  // the real archivers do (the fake one appends).
  void sweep(bool netmail, bool scan = false) {
    if (scan) {
      zip_unpacker_ = testing_support::find_on_path("unzip");
      if (!testing_support::find_on_path("zip") || !zip_unpacker_) {
        if (testing_support::under_ci()) FAIL() << "zip and unzip are not installed, and CI must have them";
        GTEST_SKIP() << "zip or unzip is not installed";
      }
      zip_ = true;
    }
    const auto lay_out_point = [&](const std::string& at) { scan ? lay_out_zipped(at) : lay_out(at); };
    testing_support::TempDir clean;
    lay_out_point(clean.path());
    host::clear_faults();
    post_at(clean.path(), "A", netmail, scan);
    const std::uint64_t calls = host::changing_calls();
    ASSERT_GE(calls, 8u);
    for (const bool kill : {true, false}) {
      for (const int error : {EIO, ENOSPC}) {
        if (kill && error == ENOSPC) continue;
        for (std::uint64_t k = 1; k <= calls; ++k) {
          const std::string what = std::string(netmail ? "netmail" : "echomail") + (kill ? " killed" : " failed") +
                                   " at call " + std::to_string(k);
          testing_support::TempDir at;
          lay_out_point(at.path());
          host::clear_faults();
          if (kill) {
            EXPECT_FALSE(testing_support::exit_of_killed_run(k, [&] { post_at(at.path(), "A", netmail, scan); }))
                << what;
          } else {
            host::fail_changing_call(k, error);
            post_at(at.path(), "A", netmail, scan);
          }
          host::clear_faults();
          post_at(at.path(), "B", netmail);
          check_point(at.path(), netmail, what);
        }
      }
    }
  }

  bool zip_ = false;
  std::optional<std::string> zip_unpacker_;
};

TEST_F(PostSweepTest, EchomailFailedOrKilledAtAnyChangingCallIsStoredAndSentOnceOrNotAtAll) { sweep(false); }

TEST_F(PostSweepTest, NetmailFailedOrKilledAtAnyChangingCallIsStoredOnceOrNotAtAll) { sweep(true); }

// With --scan the run goes on into the scan: stopped anywhere in either,
// the message is stored and sent once or not at all.
TEST_F(PostSweepTest, EchomailPostedWithScanFailedOrKilledAnywhereIsStoredAndSentOnceOrNotAtAll) { sweep(false, true); }

}  // namespace
