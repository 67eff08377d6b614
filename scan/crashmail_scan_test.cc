// The echomail "mirlet scan" sends, tossed by CrashMail II at the boss node.
//
// Each test lays out a point in a temporary directory, enters local echomail
// into its Hudson base the way a message editor does, runs the real mirlet
// program's scan and takes the packet out of the bundle it wrote.  Then
// crashmail, set up as the boss node 2:250/10 with the point as a known node,
// tosses the packet into *.MSG echo areas of its own.  The tests check the
// packet's bytes against what the point's user entered, that crashmail
// complained about nothing, and that every message landed in the area of its
// tag with its header and text as the packet carried them.
//
// What crashmail changes by design when it stores echomail as *.MSG:
//   - the AREA line is dropped: the area is the directory the message is in
//     (the packet's AREA line is checked in the packet itself);
//   - it appends its own ^APATH line, "\x01PATH: 250/10\r", after the SEEN-BY;
//   - the SEEN-BY line is kept (IMPORTSEENBY); crashmail merges its own
//     net/node and the nodes it exports to into it, which here adds nothing:
//     250/10 is already there and a point is never listed;
//   - a SEEN-BY line counts only at the start of a line, so the writer ends a
//     text's unfinished last line before its SEEN-BY;
//   - the header fields after the NUL of each name and of the subject hold
//     whatever crashmail had in memory; only the text up to the NUL counts.
//
// crashmail ends with exit code 0 even when it refuses a packet.  A refused
// packet shows in its output ("Header strings too long in msg #1", "Wrong
// password", "Renaming ... to .bad"), the packet stays in its inbound
// directory as *.bad, and a message it cannot place goes to its BAD area.
//
// Without crashmail, zip or unzip on PATH the tests are skipped (the
// newsreader's test also without tin or tmux), except under CI=true, where
// the packages are installed and their absence is a failure.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "msgbase/add_message.h"
#include "msgbase/hudson_records.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_message.h"
#include "testing/packet_fixture.h"
#include "testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ProgramRun;
using namespace std::string_literals;

using testing_support::find_on_path;

std::vector<std::string> program_env() {
  const char* path = std::getenv("PATH");
  return {"TZ=UTC0", "PATH="s + (path ? path : "")};
}

// `s` with its letters in lower case.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// True when `name` is eight hex digits, a point and one of `extensions`, all
// in lower case: the names a point on Linux gives the files it makes.
bool outbound_name(const std::string& name, const std::vector<std::string>& extensions) {
  if (name.size() < 9 || name[8] != '.') return false;
  for (int i = 0; i < 8; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  for (const std::string& extension : extensions) {
    if (name.substr(9) == lower(extension)) return true;
  }
  return false;
}


// What the point's user writes: a message of board `board`.
struct Entry {
  int board = 0;
  std::string from_name;
  std::string to_name;
  std::string subject;
  std::string date_time;  // "22 Dec 26  09:40:17"
  std::string text;       // lines ended by CR, as a message editor stores them
};

// The packet date of an entered message: the base keeps hours and minutes
// only, so the seconds are always 00.
std::string packet_date(const Entry& e) { return e.date_time.substr(0, 17) + "00"; }

// The subject as a packet carries it: at most 71 characters.
std::string packet_subject(const Entry& e) { return e.subject.substr(0, 71); }

// A point 2:250/10.5 below the boss node 2:250/10 in a temporary directory:
// MIRLET.CTL naming the folders Base (message base), Net (netmail folder) and
// Out (outbound) by their absolute host paths, and AREAS.BBS with LOCAL
// (board 1), NET.CHAT (2) and fido.test (3, written in lower case).
class Point {
 public:
  explicit Point(const std::vector<std::string>& control_lines = {}, const std::string& address = "2:250/10.5") {
    for (const char* d : {"Base", "Net", "Out"}) fs::create_directories(dir_ / d);
    std::string control = "address " + address + "\r\nbossnode 2:250/10\r\nhudson " + (dir_ / "Base") +
                          "\r\nnetmail " + (dir_ / "Net") + "\r\noutbound " + (dir_ / "Out") +
                          "\r\ncompress zip -j -q %a %f\r\n";
    for (const std::string& line : control_lines) control += line + "\r\n";
    testing_support::write_file(dir_ / "MIRLET.CTL", control);
    testing_support::write_file(dir_ / "AREAS.BBS", "1 LOCAL\r\n2 NET.CHAT\r\n3 fido.test\r\n");
  }

  // Adds `entries` to the base as local echomail not yet sent; with
  // `listed`, their positions go into ECHOMAIL.BBS as a message editor
  // writes it.
  void enter(const std::vector<Entry>& entries, bool listed) {
    std::optional<MessageBase> base = base_open(dir_ / "Base/");
    ASSERT_TRUE(base.has_value());
    std::string list;
    for (const Entry& e : entries) {
      const int position = base_count(*base);
      StoredMsgHeader header;
      header.from_name = e.from_name;
      header.to_name = e.to_name;
      header.subject = e.subject;
      header.date_time = e.date_time;
      add_message(*base, e.board, header, e.text);
      HeaderRecord stored;
      ASSERT_TRUE(base_read_header_at(*base, position, stored));
      stored.msg_attr = kAttrLocal | kAttrUnexported;
      ASSERT_TRUE(base_write_header(*base, stored));
      list.push_back(static_cast<char>(position & 0xFF));
      list.push_back(static_cast<char>(position >> 8));
    }
    ASSERT_TRUE(base_close(*base));
    if (listed) testing_support::write_file(dir_ / "Base/ECHOMAIL.BBS", list);
  }

  // Writes a message with `mirlet post` (or `mirlet areafix`): `args` after
  // the command word.
  ProgramRun post(const std::vector<std::string>& args) {
    return testing_support::run_program(MIRLET_BINARY, args, dir_.path(), program_env());
  }

  ProgramRun scan(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"scan"};
    args.insert(args.end(), options.begin(), options.end());
    return testing_support::run_program(MIRLET_BINARY, args, dir_.path(), program_env());
  }

  // A reader's session with `mirlet nntp --inetd`: `commands` sent, the
  // responses read.
  ProgramRun news(const std::string& commands) {
    testing_support::write_file(dir_ / "nntp.in", commands);
    return testing_support::run_program("/bin/sh", {"-c", std::string("exec ") + MIRLET_BINARY + " nntp --inetd <nntp.in"},
                                        dir_.path(), program_env());
  }

  std::vector<std::string> outbound() const { return testing_support::list_dir(dir_ / "Out"); }
  std::string outbound_path(const std::string& name) const { return dir_ / ("Out/" + name); }
  // The host path of `rel` in the point's directory.
  std::string path(const std::string& rel) const { return dir_ / rel; }
  std::vector<std::string> netmail() const { return testing_support::list_dir(dir_ / "Net"); }

 private:
  testing_support::TempDir dir_;
};

// One packed message of a packet.
struct PacketMessage {
  std::string date_time, to_name, from_name, subject, text;
};

struct Packet {
  std::string bytes;
  std::vector<PacketMessage> messages;
};

// Reads the packed messages of `bytes` after the 58-byte packet header: each
// is a type word 2, twelve bytes of addresses, attribute and cost, then the
// NUL-terminated date, names, subject and text; a zero word ends the packet.
// Use under ASSERT_NO_FATAL_FAILURE.
void parse_packet(const std::string& bytes, Packet& packet) {
  packet.bytes = bytes;
  ASSERT_GE(bytes.size(), 60u) << "shorter than a packet header and its end";
  std::size_t pos = 58;
  auto next_string = [&](std::string& out) {
    const std::size_t nul = bytes.find('\0', pos);
    ASSERT_NE(nul, std::string::npos) << "string at offset " << pos << " without its NUL";
    out = bytes.substr(pos, nul - pos);
    pos = nul + 1;
  };
  while (true) {
    ASSERT_LE(pos + 2, bytes.size()) << "packet ends without its zero word";
    const int type = static_cast<std::uint8_t>(bytes[pos]) | (static_cast<std::uint8_t>(bytes[pos + 1]) << 8);
    if (type == 0) break;
    ASSERT_EQ(type, 2) << "packed message type at offset " << pos;
    ASSERT_LE(pos + 14, bytes.size());
    pos += 14;
    PacketMessage m;
    ASSERT_NO_FATAL_FAILURE(next_string(m.date_time));
    ASSERT_NO_FATAL_FAILURE(next_string(m.to_name));
    ASSERT_NO_FATAL_FAILURE(next_string(m.from_name));
    ASSERT_NO_FATAL_FAILURE(next_string(m.subject));
    ASSERT_NO_FATAL_FAILURE(next_string(m.text));
    packet.messages.push_back(m);
  }
  EXPECT_EQ(pos + 2, bytes.size()) << "bytes after the packet's zero word";
}

// A message crashmail stored in a *.MSG area.
struct TossedMessage {
  std::string file;
  std::string from_name, to_name, subject, date_time, text;
};

// The text of the fixed field of `size` bytes at `offset`, up to its NUL.
std::string fixed_field(const std::string& bytes, std::size_t offset, std::size_t size) {
  std::string field = bytes.substr(offset, size);
  return field.substr(0, field.find('\0'));
}

// The echo areas of the boss node.
const char* const kBossAreas[] = {"LOCAL", "NET.CHAT", "FIDO.TEST"};

// CrashMail II as the boss node 2:250/10 in a temporary directory.  It knows
// one node, `node` (the point, or the fakenet it uses), with the packet
// password `password`, exports every area to it, tosses only packets
// addressed to itself (CHECKPKTDEST), and stores the areas of kBossAreas,
// BAD and NETMAIL as *.MSG directories.  Its settings file is written here
// and given with SETTINGS.
class BossNode {
 public:
  // The areas of `jam_areas` are JAM bases instead, whose headers keep the
  // MSGID and REPLY of each message and the CRCs a reader links them by.
  // `more_nodes`: further points (address and password) the areas are
  // exported to as well.
  BossNode(std::string crashmail, const std::string& node, const std::string& password,
           const std::vector<std::string>& jam_areas = {},
           const std::vector<std::pair<std::string, std::string>>& more_nodes = {})
      : crashmail_(std::move(crashmail)) {
    for (const char* d : {"in", "tmp", "outb", "packets"}) fs::create_directories(dir_ / d);
    std::string prefs = "SYSOP \"Boss Sysop\"\n"
                        "LOGFILE \"" + log_path() + "\"\n"
                        "LOGLEVEL 5\n"
                        "DUPEFILE \"" + (dir_ / "dupes") + "\" 200\n"
                        "DUPEMODE BAD\n"
                        "DEFAULTZONE 2\n"
                        "INBOUND \"" + inbound() + "\"\n"
                        "OUTBOUND \"" + (dir_ / "outb") + "\"\n"
                        "TEMPDIR \"" + (dir_ / "tmp") + "\"\n"
                        "CREATEPKTDIR \"" + (dir_ / "tmp") + "\"\n"
                        "PACKETDIR \"" + (dir_ / "packets") + "\"\n"
                        "STATSFILE \"" + (dir_ / "stats") + "\"\n"
                        "IMPORTSEENBY\n"
                        "CHECKPKTDEST\n"
                        "PACKER \"ZIP\" \"zip -j -q %a %f\" \"unzip -j -q -o %a\" \"PK\"\n"
                        "AKA 2:250/10.0\n"
                        "DOMAIN \"FidoNet\"\n"
                        "NODE " + node + " \"ZIP\" \"" + password + "\"\n" + more_node_lines(more_nodes) +
                        "NETMAIL \"NETMAIL\" 2:250/10.0 MSG \"" + area_dir("NETMAIL") + "\"\n"
                        "AREA \"BAD\" 2:250/10.0 MSG \"" + area_dir("BAD") + "\"\n";
    fs::create_directories(area_dir("NETMAIL"));
    fs::create_directories(area_dir("BAD"));
    fs::create_directories(dir_ / "jam");
    for (const char* tag : kBossAreas) {
      const bool jam = std::find(jam_areas.begin(), jam_areas.end(), tag) != jam_areas.end();
      if (!jam) fs::create_directories(area_dir(tag));
      std::string exports = node;
      for (const auto& [address, unused] : more_nodes) exports += " " + address;
      prefs += "AREA \""s + tag + "\" 2:250/10.0 " + (jam ? "JAM \"" + jam_base(tag) : "MSG \"" + area_dir(tag)) +
               "\"\nEXPORT " + exports + "\n";
    }
    testing_support::write_file(prefs_path(), prefs);
  }

  std::string inbound() const { return dir_ / "in"; }
  std::string outbound() const { return dir_ / "outb"; }
  // The path of the JAM base of `tag` without its extension (.jhr, .jdt ...).
  std::string jam_base(const std::string& tag) const { return dir_ / ("jam/" + lower(tag)); }
  std::vector<std::string> inbound_names() const { return testing_support::list_dir(inbound()); }
  std::string log() const { return testing_support::read_file(log_path()).value_or(""); }

  ProgramRun toss() {
    return testing_support::run_program(crashmail_, {"SETTINGS", prefs_path(), "TOSS"}, dir_.path(), program_env());
  }

  // The messages of the area `tag`, in the order of their numbers.
  std::vector<TossedMessage> area(const std::string& tag) const {
    std::vector<std::pair<int, std::string>> numbered;
    for (const std::string& name : testing_support::list_dir(area_dir(tag))) {
      const std::string lowered = lower(name);
      if (lowered.size() > 4 && lowered.ends_with(".msg")) numbered.emplace_back(std::stoi(name), name);
    }
    std::sort(numbered.begin(), numbered.end());
    std::vector<TossedMessage> out;
    for (const auto& [number, name] : numbered) {
      const std::string bytes = testing_support::read_file(area_dir(tag) + "/" + name).value_or("");
      TossedMessage m;
      m.file = name;
      if (bytes.size() < kStoredMsgHeaderSize) {
        ADD_FAILURE() << tag << "/" << name << " is shorter than a *.MSG header";
        continue;
      }
      m.from_name = fixed_field(bytes, 0, 36);
      m.to_name = fixed_field(bytes, 36, 36);
      m.subject = fixed_field(bytes, 72, 72);
      m.date_time = fixed_field(bytes, 144, 20);
      const std::string text = bytes.substr(kStoredMsgHeaderSize);
      m.text = text.substr(0, text.find('\0'));
      out.push_back(m);
    }
    return out;
  }

 private:
  static std::string more_node_lines(const std::vector<std::pair<std::string, std::string>>& nodes) {
    std::string lines;
    for (const auto& [address, password] : nodes) lines += "NODE " + address + " \"ZIP\" \"" + password + "\"\n";
    return lines;
  }
  std::string log_path() const { return dir_ / "crashmail.log"; }
  std::string prefs_path() const { return dir_ / "crashmail.prefs"; }
  std::string area_dir(const std::string& tag) const { return dir_ / ("msg/" + tag); }

  testing_support::TempDir dir_;
  std::string crashmail_;
};

// The lines of crashmail's console output and log that complain: any line
// telling of something bad, an error, strings too long, a short header, a
// wrong password, an unknown area or node, or an area crashmail adds to its
// settings.  The summary line "Bad -> Bad messages: N Duplicate messages: N"
// is left out; toss_counts() reads it.
// Whether `word` stands in `text` as a word of its own: a file name such as
// 6b2ebadc.pkt holds no "bad".
bool has_word(const std::string& text, std::string_view word) {
  auto is_word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const std::size_t end = at + word.size();
    const bool starts = at == 0 || !is_word_char(text[at - 1]);
    const bool ends = end == text.size() || !is_word_char(text[end]) || !is_word_char(word.back());
    if (starts && ends) return true;
  }
  return false;
}

std::vector<std::string> complaints(const std::string& output) {
  static const char* const kWords[] = {"bad",     "error",        "too long", "short",
                                       "wrong",   "unknown",      "unconfigured", "not ",
                                       "failed",  "cannot",       "can't",    "updating configuration"};
  std::vector<std::string> found;
  std::string line;
  std::istringstream in(output);
  while (std::getline(in, line)) {
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, '\r')) {
      const std::string lowered = lower(part);
      if (lowered.find("bad messages:") != std::string::npos) continue;
      for (const char* word : kWords) {
        if (has_word(lowered, word)) {
          found.push_back(part);
          break;
        }
      }
    }
  }
  return found;
}

// The numbers of crashmail's summary: messages read, imported, bad and
// duplicate; -1 for one it did not print.
struct TossCounts {
  int read = -1, imported = -1, bad = -1, duplicate = -1;
};
TossCounts toss_counts(const std::string& output) {
  auto number = [&](const std::string& label) {
    std::size_t at = output.find(label + ":");
    if (at == std::string::npos) return -1;
    at += label.size() + 1;
    while (at < output.size() && output[at] == ' ') ++at;
    std::size_t end = at;
    while (end < output.size() && std::isdigit(static_cast<unsigned char>(output[end]))) ++end;
    return end > at ? std::stoi(output.substr(at, end - at)) : -1;
  };
  return {number("Read messages"), number("Imported messages"), number("Bad messages"),
          number("Duplicate messages")};
}

// crashmail's toss went through: exit code 0, no complaint on its console or
// in its log, `messages` messages read and imported, none bad or duplicate,
// its inbound directory emptied (a refused packet would stay as *.bad) and
// nothing in its BAD area.
void expect_clean_toss(const ProgramRun& run, const BossNode& boss, int messages) {
  const std::string output = run.out + run.err + "\n" + boss.log();
  EXPECT_EQ(run.exit_code, 0) << output;
  EXPECT_EQ(complaints(output), std::vector<std::string>{}) << output;
  const TossCounts counts = toss_counts(run.out);
  EXPECT_EQ(counts.read, messages) << run.out;
  EXPECT_EQ(counts.imported, messages) << run.out;
  EXPECT_EQ(counts.bad, 0) << run.out;
  EXPECT_EQ(counts.duplicate, 0) << run.out;
  EXPECT_EQ(boss.inbound_names(), std::vector<std::string>{}) << "crashmail deletes what it tossed";
  EXPECT_EQ(boss.area("BAD").size(), 0u) << "messages in crashmail's BAD area";
}

// Checks the scan's exit code and its outbound: one bundle for the boss, and
// its attach message in the netmail folder.  Returns the bundle's name.
// Use under ASSERT_NO_FATAL_FAILURE.
void expect_one_bundle(const ProgramRun& run, const Point& point, std::string& bundle) {
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> out = point.outbound();
  ASSERT_EQ(out.size(), 1u) << "one bundle in the outbound folder:\n" << run.out;
  bundle = out[0];
  EXPECT_TRUE(outbound_name(bundle, {"SU0", "MO0", "TU0", "WE0", "TH0", "FR0", "SA0"})) << bundle;
  EXPECT_EQ(point.netmail().size(), 1u) << "the bundle's attach message";
}

// Unpacks the bundle `bundle` with unzip into `dir` and returns the names it
// held.  Use under ASSERT_NO_FATAL_FAILURE.
void unpack(const std::string& unzip, const std::string& bundle, const std::string& dir,
            std::vector<std::string>& names) {
  const std::vector<std::string> before = testing_support::list_dir(dir);
  const ProgramRun run = testing_support::run_program(unzip, {"-q", "-o", bundle, "-d", dir}, dir, program_env());
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  names.clear();
  for (const std::string& name : testing_support::list_dir(dir)) {
    if (std::find(before.begin(), before.end(), name) == before.end()) names.push_back(name);
  }
}

class CrashmailScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> missing;
    const std::pair<const char*, std::string*> tools[] = {{"crashmail", &crashmail_}, {"zip", &zip_}, {"unzip", &unzip_}};
    for (const auto& [name, found] : tools) {
      if (std::optional<std::string> path = find_on_path(name)) {
        *found = *path;
      } else {
        missing.push_back(name);
      }
    }
    if (missing.empty()) return;
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    if (testing_support::under_ci()) {
      FAIL() << "not on PATH: " << names << "; CI must have the crashmail, zip and unzip packages";
    }
    GTEST_SKIP() << "not on PATH: " << names << " (packages crashmail, zip, unzip)";
  }

  std::string crashmail_, zip_, unzip_;
};

// A message the scan should send, and what the packet carries of it.
struct Expected {
  Entry entry;
  std::string tag;   // the AREA line's tag and crashmail's area
  std::string body;  // the text between the AREA line and the SEEN-BY line
};

const std::string kPid = "\x01PID: Mirlet 1/b\r\n";
const std::string kOrigin = " * Origin: The demo point (2:250/10.5)\r";

// Text lines that fill more than one 255-byte text block of the base, with
// code page 437 letters.
std::string long_text() {
  std::string text = "Hello all,\rGr\x81\xe1" "e aus K\x94ln: \x8e\x99\x9a \x84\x94\x81.\r\r";
  for (int i = 1; i <= 8; ++i) {
    text += "Line " + std::to_string(i) + " of a longer message, to fill several text blocks.\r";
  }
  return text + "Bye.\r--- GoldED 3.0\r" + kOrigin;
}

const std::string kSubject72 = "A subject of exactly seventy-two characters, one more than a packet hold";
const std::string kName35 = "Maximilian Alexander von Hohenstein";

Entry entry(int board, std::string from, std::string to, std::string subject, std::string date, std::string text) {
  return Entry{board, std::move(from), std::move(to), std::move(subject), std::move(date), std::move(text)};
}

TEST_F(CrashmailScanTest, TheBossTossesEveryScannedMessageIntoTheAreaOfItsTag) {
  const struct {
    const char* what;
    std::vector<std::string> control;  // lines added to MIRLET.CTL
    std::vector<std::string> options;  // of the scan
    bool listed;                       // ECHOMAIL.BBS lists the messages
    std::string node;                  // the point as the boss knows it
    std::string password;              // the packet password the boss expects
    std::string seen_by;
    std::vector<Expected> messages;
  } cases[] = {
      {"several messages in two areas, listed in ECHOMAIL.BBS",
       {},
       {},
       true,
       "2:250/10.5",
       "",
       "SEEN-BY: 250/10\r",
       {{entry(2, "Point Sysop", "Anna Lindqvist", "Re: Winter meeting", "22 Dec 26  09:40:17", long_text()),
         "NET.CHAT", kPid + long_text()},
        {entry(1, "Point Sysop", "All", "Local news", "23 Dec 26  18:05:59", "Just a note.\r"), "LOCAL",
         kPid + "Just a note.\r"},
        // A text whose last line has no CR: the writer ends that line before
        // the SEEN-BY line, so the boss sees the SEEN-BY as one.
        {entry(2, "Point Sysop", "Bert Sysop", "Second in chat", "01 Jan 27  00:00:00",
               "A text without a line end at its end"),
         "NET.CHAT", kPid + "A text without a line end at its end\r"}}},
      {"a 72-character subject and 35-character names, the whole base scanned",
       {},
       {},
       false,
       "2:250/10.5",
       "",
       "SEEN-BY: 250/10\r",
       {{entry(2, kName35, kName35, kSubject72, "05 Mar 27  14:02:33", "Long header fields.\r--- \r" + kOrigin),
         "NET.CHAT", kPid + "Long header fields.\r--- \r" + kOrigin}}},
      {"a tearline in the control file",
       {"tearline Boss Test Point"},
       {},
       true,
       "2:250/10.5",
       "",
       "SEEN-BY: 250/10\r",
       {{entry(3, "Point Sysop", "All", "Tear and origin", "22 Dec 26  10:00:00",
               "First line.\r--- GoldED 3.0\r" + kOrigin),
         "FIDO.TEST", kPid + "First line.\r--- Boss Test Point\r" + kOrigin},
        {entry(2, "Point Sysop", "All", "No tear line", "22 Dec 26  10:01:00", "No tear line here.\r"), "NET.CHAT",
         kPid + "No tear line here.\r"},
        {entry(1, "Point Sysop", "All", "Tear, no origin", "22 Dec 26  10:02:00", "Short one.\r---\r"), "LOCAL",
         kPid + "Short one.\r--- Boss Test Point\r"}}},
      {"-t without a tearline: the program's own tear line and no PID",
       {},
       {"-t"},
       true,
       "2:250/10.5",
       "",
       "SEEN-BY: 250/10\r",
       {{entry(2, "Point Sysop", "All", "Quick one", "22 Dec 26  11:00:00", "Quick one.\r--- GoldED 3.0\r" + kOrigin),
         "NET.CHAT", "Quick one.\r--- Mirlet 1.00/b\r" + kOrigin}}},
      {"a packet password",
       {"password SECRET"},
       {},
       true,
       "2:250/10.5",
       "SECRET",
       "SEEN-BY: 250/10\r",
       {{entry(2, "Point Sysop", "All", "With a password", "22 Dec 26  12:00:00",
               "Behind a password.\r--- GoldED 3.0\r" + kOrigin),
         "NET.CHAT", kPid + "Behind a password.\r--- GoldED 3.0\r" + kOrigin}}},
      {"a text with its own PID kludge next to one without",
       {},
       {},
       true,
       "2:250/10.5",
       "",
       "SEEN-BY: 250/10\r",
       {{entry(2, "Point Sysop", "All", "Own PID", "22 Dec 26  13:00:00",
               "\x01PID: GoldED 3.0\rMy editor names itself.\r--- GoldED 3.0\r" + kOrigin),
         "NET.CHAT", "\x01PID: GoldED 3.0\rMy editor names itself.\r--- GoldED 3.0\r" + kOrigin},
        {entry(3, "Point Sysop", "All", "No PID", "22 Dec 26  13:01:00", "Without one.\r"), "FIDO.TEST",
         kPid + "Without one.\r"}}},
      {"a fakenet: the boss knows the point as 2:9250/5",
       {"fakenet 2:9250/5", "password FAKE"},
       {},
       true,
       "2:9250/5",
       "FAKE",
       "SEEN-BY: 250/10 9250/5\r",
       {{entry(2, "Point Sysop", "All", "From the fakenet", "22 Dec 26  14:00:00",
               "Sent as a node.\r--- GoldED 3.0\r" + kOrigin),
         "NET.CHAT", kPid + "Sent as a node.\r--- GoldED 3.0\r" + kOrigin}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Point point(c.control);
    std::vector<Entry> entries;
    for (const Expected& e : c.messages) entries.push_back(e.entry);
    ASSERT_NO_FATAL_FAILURE(point.enter(entries, c.listed));

    const ProgramRun scan = point.scan(c.options);
    std::string bundle;
    ASSERT_NO_FATAL_FAILURE(expect_one_bundle(scan, point, bundle));

    BossNode boss(crashmail_, c.node, c.password);
    std::vector<std::string> names;
    ASSERT_NO_FATAL_FAILURE(unpack(unzip_, point.outbound_path(bundle), boss.inbound(), names));
    ASSERT_EQ(names.size(), 1u) << "one packet in the bundle";
    EXPECT_TRUE(outbound_name(names[0], {"PKT"})) << names[0];

    // The packet as the scan wrote it, read before crashmail deletes it.
    Packet packet;
    ASSERT_NO_FATAL_FAILURE(
        parse_packet(testing_support::read_file(boss.inbound() + "/" + names[0]).value_or(""), packet));
    EXPECT_EQ(packet.bytes.substr(26, 8), (c.password + std::string(8, '\0')).substr(0, 8)) << "packet password";
    ASSERT_EQ(packet.messages.size(), c.messages.size());
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      const Expected& e = c.messages[i];
      SCOPED_TRACE(e.entry.subject);
      EXPECT_EQ(packet.messages[i].date_time, packet_date(e.entry));
      EXPECT_EQ(packet.messages[i].to_name, e.entry.to_name);
      EXPECT_EQ(packet.messages[i].from_name, e.entry.from_name);
      EXPECT_EQ(packet.messages[i].subject, packet_subject(e.entry));
      EXPECT_EQ(packet.messages[i].text, "AREA:" + e.tag + "\r" + e.body + c.seen_by);
    }

    const ProgramRun toss = boss.toss();
    expect_clean_toss(toss, boss, static_cast<int>(c.messages.size()));
    EXPECT_NE(toss.out.find("Tossing " + names[0]), std::string::npos) << toss.out;
    const std::string from = c.node.find('.') == std::string::npos ? c.node + ".0" : c.node;
    EXPECT_NE(toss.out.find(") from " + from + " ("), std::string::npos)
        << "crashmail should read the packet as coming from " << from << "\n" << toss.out;

    // Each area holds its messages in packet order.
    for (const char* tag : kBossAreas) {
      SCOPED_TRACE(tag);
      std::vector<const Expected*> wanted;
      for (const Expected& e : c.messages) {
        if (e.tag == tag) wanted.push_back(&e);
      }
      const std::vector<TossedMessage> stored = boss.area(tag);
      ASSERT_EQ(stored.size(), wanted.size());
      for (std::size_t i = 0; i < wanted.size(); ++i) {
        const Entry& e = wanted[i]->entry;
        SCOPED_TRACE(stored[i].file);
        EXPECT_EQ(stored[i].from_name, e.from_name);
        EXPECT_EQ(stored[i].to_name, e.to_name);
        EXPECT_EQ(stored[i].subject, packet_subject(e));
        EXPECT_EQ(stored[i].date_time, packet_date(e));
        EXPECT_EQ(stored[i].text, wanted[i]->body + c.seen_by + "\x01PATH: 250/10\r");
      }
    }
  }
}

TEST_F(CrashmailScanTest, TheBossRefusesAPacketWithoutThePasswordItExpects) {
  // The password travels in the packet and crashmail checks it; a refusal
  // shows in its output, which is how expect_clean_toss() would notice one.
  const struct {
    const char* what;
    std::vector<std::string> control;
  } cases[] = {
      {"another password", {"password OTHER"}},
      {"no password", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Point point(c.control);
    ASSERT_NO_FATAL_FAILURE(
        point.enter({entry(2, "Point Sysop", "All", "Refused", "22 Dec 26  15:00:00", "Never tossed.\r")}, true));
    const ProgramRun scan = point.scan();
    std::string bundle;
    ASSERT_NO_FATAL_FAILURE(expect_one_bundle(scan, point, bundle));
    BossNode boss(crashmail_, "2:250/10.5", "SECRET");
    std::vector<std::string> names;
    ASSERT_NO_FATAL_FAILURE(unpack(unzip_, point.outbound_path(bundle), boss.inbound(), names));
    ASSERT_EQ(names.size(), 1u);

    const ProgramRun toss = boss.toss();
    const std::string output = toss.out + toss.err + "\n" + boss.log();
    EXPECT_NE(output.find("Wrong password"), std::string::npos) << output;
    EXPECT_NE(complaints(output), std::vector<std::string>{}) << output;
    EXPECT_EQ(boss.inbound_names(), std::vector<std::string>{names[0] + ".bad"});
    EXPECT_EQ(boss.area("NET.CHAT").size(), 0u);
  }
}

TEST_F(CrashmailScanTest, TheBossTossesABundleOfTwoScansItself) {
  // A second scan while the bundle still waits adds its packet to it; the boss
  // gets the bundle as the mailer delivers it and unpacks it with its own
  // ZIP packer, knowing it by its ARCmail name.
  Point point({"password SECRET"});
  const Entry first = entry(2, "Point Sysop", "All", "First scan", "22 Dec 26  16:00:00", "From the first scan.\r");
  const Entry second =
      entry(3, "Point Sysop", "Anna Lindqvist", "Second scan", "22 Dec 26  16:30:00", "From the second scan.\r");
  ASSERT_NO_FATAL_FAILURE(point.enter({first}, true));
  std::string bundle;
  ASSERT_NO_FATAL_FAILURE(expect_one_bundle(point.scan(), point, bundle));
  // Packets are named by the second they are written in.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_NO_FATAL_FAILURE(point.enter({second}, true));
  std::string same_bundle;
  ASSERT_NO_FATAL_FAILURE(expect_one_bundle(point.scan(), point, same_bundle));
  EXPECT_EQ(same_bundle, bundle);

  testing_support::TempDir look;
  std::vector<std::string> names;
  ASSERT_NO_FATAL_FAILURE(unpack(unzip_, point.outbound_path(bundle), look.path(), names));
  EXPECT_EQ(names.size(), 2u) << "one packet of each scan in the bundle";

  BossNode boss(crashmail_, "2:250/10.5", "SECRET");
  fs::copy_file(point.outbound_path(bundle), boss.inbound() + "/" + bundle);
  const ProgramRun toss = boss.toss();
  expect_clean_toss(toss, boss, 2);
  EXPECT_NE(toss.out.find("Unarchiving " + boss.inbound() + "/" + bundle + " using ZIP"), std::string::npos)
      << toss.out;
  const struct {
    const Entry& sent;
    const char* tag;
  } wanted[] = {{first, "NET.CHAT"}, {second, "FIDO.TEST"}};
  for (const auto& w : wanted) {
    SCOPED_TRACE(w.sent.subject);
    const std::vector<TossedMessage> stored = boss.area(w.tag);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].from_name, w.sent.from_name);
    EXPECT_EQ(stored[0].to_name, w.sent.to_name);
    EXPECT_EQ(stored[0].subject, w.sent.subject);
    EXPECT_EQ(stored[0].date_time, packet_date(w.sent));
    EXPECT_EQ(stored[0].text, kPid + w.sent.text + "SEEN-BY: 250/10\r\x01PATH: 250/10\r");
  }
}

// What `mirlet post` writes reaches the boss whole: the echomail a scan
// sends is tossed with its MSGID, character set kludge, tear and origin
// lines; three posts of the same words are three messages to the boss's
// duplicate check, which knows them by their MSGIDs, not duplicates.
TEST_F(CrashmailScanTest, TheBossTossesPostedEchomailWithItsKludgesAndNoneIsADuplicate) {
  Point point({"password SECRET", "sysop Alice Svensson", "origin Alice's point"});
  for (int i = 0; i < 3; ++i) {
    const ProgramRun run = point.post({"post", "--area=net.chat", "--subject=Same words", "--text=Gr\u00fc\u00dfe aus K\u00f6ln\n"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  }
  const ProgramRun latin =
      point.post({"post", "--area=FIDO.TEST", "--to=Anna", "--subject=Latin", "--charset=latin-1",
                  "--text=Gr\u00fc\u00dfe \u201cquoted\u201d\n"});
  ASSERT_EQ(latin.exit_code, 0) << latin.out << latin.err;
  std::string bundle;
  ASSERT_NO_FATAL_FAILURE(expect_one_bundle(point.scan(), point, bundle));

  BossNode boss(crashmail_, "2:250/10.5", "SECRET");
  std::vector<std::string> names;
  ASSERT_NO_FATAL_FAILURE(unpack(unzip_, point.outbound_path(bundle), boss.inbound(), names));
  const ProgramRun toss = boss.toss();
  expect_clean_toss(toss, boss, 4);
  const std::string tail = "--- Mirlet 1.00/b\r * Origin: Alice's point (2:250/10.5)\rSEEN-BY: 250/10\r"
                           "\x01PATH: 250/10\r";
  const std::vector<TossedMessage> chat = boss.area("NET.CHAT");
  ASSERT_EQ(chat.size(), 3u);
  std::vector<std::string> msgids;
  for (const TossedMessage& m : chat) {
    EXPECT_EQ(m.from_name, "Alice Svensson");
    EXPECT_EQ(m.to_name, "All");
    EXPECT_EQ(m.subject, "Same words");
    ASSERT_TRUE(m.text.starts_with("\x01MSGID: 2:250/10.5 ")) << m.text;
    msgids.push_back(m.text.substr(0, m.text.find('\r')));
    EXPECT_TRUE(m.text.ends_with("\x01PID: Mirlet 1/b\r\x01" "CHRS: CP437 2\r\x01TZUTC: 0000\rGr\x81\xe1" "e aus K\x94ln\r" + tail))
        << m.text;
  }
  std::sort(msgids.begin(), msgids.end());
  EXPECT_EQ(std::unique(msgids.begin(), msgids.end()), msgids.end()) << "three MSGIDs";
  const std::vector<TossedMessage> test = boss.area("FIDO.TEST");
  ASSERT_EQ(test.size(), 1u);
  EXPECT_TRUE(test[0].text.ends_with("\x01" "CHRS: LATIN-1 2\r\x01TZUTC: 0000\rGr\xfc\xdf" "e \"quoted\"\r" + tail)) << test[0].text;
}

// A message header of a JAM base, as far as linking goes: its number, the
// CRCs of its MSGID and REPLY by which a reader links an answer to the
// message it answers, and the MSGID and REPLY subfields themselves.
struct JamHeader {
  std::uint32_t number = 0;
  std::uint32_t msgid_crc = 0;
  std::uint32_t reply_crc = 0;
  std::string msgid;
  std::string reply;
};

std::uint32_t le32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// The message headers of the .jhr file `bytes`: after the 1024-byte header
// of the base, each a 76-byte fixed part ("JAM\0" first, the length of its
// subfields at 8, the MSGID and REPLY CRCs at 16 and 20, MessageNumber at 48), then
// its subfields: an id word, a word, a length and the data (4 MSGID, 5
// REPLY).  Use under ASSERT_NO_FATAL_FAILURE.
void read_jam_headers(const std::string& bytes, std::vector<JamHeader>& out) {
  ASSERT_GE(bytes.size(), 1024u);
  ASSERT_EQ(bytes.substr(0, 4), std::string("JAM\0", 4));
  for (std::size_t at = 1024; at < bytes.size();) {
    ASSERT_LE(at + 76, bytes.size());
    ASSERT_EQ(bytes.substr(at, 4), std::string("JAM\0", 4)) << "at " << at;
    JamHeader h;
    const std::uint32_t subfields = le32(bytes, at + 8);
    h.msgid_crc = le32(bytes, at + 16);
    h.reply_crc = le32(bytes, at + 20);
    h.number = le32(bytes, at + 48);
    const std::size_t end = at + 76 + subfields;
    ASSERT_LE(end, bytes.size());
    for (std::size_t f = at + 76; f + 8 <= end;) {
      const unsigned id = static_cast<std::uint8_t>(bytes[f]) | static_cast<unsigned>(static_cast<std::uint8_t>(bytes[f + 1])) << 8;
      const std::uint32_t length = le32(bytes, f + 4);
      ASSERT_LE(f + 8 + length, end);
      if (id == 4) h.msgid = bytes.substr(f + 8, length);
      if (id == 5) h.reply = bytes.substr(f + 8, length);
      f += 8 + length;
    }
    out.push_back(h);
    at = end;
  }
}

// Scans `point`, has a boss that carries NET.CHAT toss its one bundle of
// two messages, and reads the boss's NET.CHAT base: its headers into `jam`,
// its texts into `texts`.  Use under ASSERT_NO_FATAL_FAILURE.
void toss_two_at_boss(const std::string& crashmail, const std::string& unzip, Point& point,
                      std::vector<JamHeader>& jam, std::string& texts) {
  std::string bundle;
  ASSERT_NO_FATAL_FAILURE(expect_one_bundle(point.scan(), point, bundle));

  BossNode boss(crashmail, "2:250/10.5", "SECRET", {"NET.CHAT"});
  std::vector<std::string> names;
  ASSERT_NO_FATAL_FAILURE(unpack(unzip, point.outbound_path(bundle), boss.inbound(), names));
  expect_clean_toss(boss.toss(), boss, 2);
  ASSERT_NO_FATAL_FAILURE(
      read_jam_headers(testing_support::read_file(boss.jam_base("NET.CHAT") + ".jhr").value_or(""), jam));
  texts = testing_support::read_file(boss.jam_base("NET.CHAT") + ".jdt").value_or("");
}

// A reply written as a message editor writes one, a REPLY kludge naming the
// MSGID of the message answered, reaches the boss with that kludge as
// written, and the boss's JAM base keeps the CRC of that REPLY equal to the
// CRC of the original's MSGID: what a reader of the base links the two by.
//
// CrashMail II's own linking after a toss cannot be asked to show it: the
// packaged 64-bit build's JAM_LINK links nothing, and JAM_QUICKLINK sets the
// link but writes the header back with its fields out of place.
TEST_F(CrashmailScanTest, APostedReplyArrivesWithItsReplyKludgeAndCanBeLinkedToTheOriginal) {
  Point point({"password SECRET", "sysop Alice Svensson"});
  const ProgramRun question =
      point.post({"post", "--area=NET.CHAT", "--subject=Question", "--text=Who is there?\n"});
  ASSERT_EQ(question.exit_code, 0) << question.out << question.err;
  const std::size_t at = question.out.find("MSGID ");
  ASSERT_NE(at, std::string::npos) << question.out;
  const std::string msgid = question.out.substr(at + 6, question.out.find('\n', at) - at - 6);
  ASSERT_EQ(msgid.size(), std::string("2:250/10.5 01234567").size()) << msgid;
  const ProgramRun answer = point.post({"post", "--area=NET.CHAT", "--to=Alice Svensson", "--subject=Re: Question",
                                        "--reply=" + msgid, "--text=I am.\n"});
  ASSERT_EQ(answer.exit_code, 0) << answer.out << answer.err;
  std::vector<JamHeader> jam;
  std::string text;
  ASSERT_NO_FATAL_FAILURE(toss_two_at_boss(crashmail_, unzip_, point, jam, text));
  ASSERT_EQ(jam.size(), 2u);
  const JamHeader& original = jam[0];
  const JamHeader& reply = jam[1];
  EXPECT_EQ(original.msgid, msgid);
  EXPECT_EQ(reply.reply, msgid) << "the REPLY kludge as written";
  EXPECT_NE(reply.msgid, msgid);
  EXPECT_EQ(original.number + 1, reply.number);
  EXPECT_EQ(reply.reply_crc, original.msgid_crc) << "the reply links to the original";
  // Whether the two MSGID CRCs differ is not looked at: the packaged 64-bit
  // CrashMail II now and then writes one value for both of two MSGIDs that
  // differ (a fault of its JAM code; the MSGIDs themselves are compared above).
  EXPECT_EQ(original.reply_crc, 0xFFFFFFFFu) << "the original answers nothing";
}

// The round trip of a newsreader's reply: an article posted through
// `mirlet nntp` in answer to a message goes out with the next scan, and the
// boss tosses it with the REPLY kludge that links it to the original.
TEST_F(CrashmailScanTest, AReplyPostedThroughTheNewsServerArrivesLinkedToTheOriginal) {
  Point point({"password SECRET", "sysop Alice Svensson", "nntp user alice pw Alice Svensson"});
  const ProgramRun question =
      point.post({"post", "--area=NET.CHAT", "--subject=Question", "--text=Who is there?\n"});
  ASSERT_EQ(question.exit_code, 0) << question.out << question.err;
  const std::size_t at = question.out.find("MSGID 2:250/10.5 ");
  ASSERT_NE(at, std::string::npos) << question.out;
  const std::string serial = question.out.substr(at + 17, 8);
  const std::string msgid = "2:250/10.5 " + serial;
  const ProgramRun answer = point.news(
      "AUTHINFO USER alice\r\nAUTHINFO PASS pw\r\nPOST\r\nNewsgroups: net.chat\r\nSubject: Re: Question\r\n"
      "References: <" + serial + "@2=3A250/10.5>\r\nContent-Type: text/plain; charset=utf-8; format=flowed\r\n\r\n"
      "I am, \r\nhere.\r\n.\r\nQUIT\r\n");
  ASSERT_NE(answer.out.find("\r\n240 "), std::string::npos) << answer.out << answer.err;
  std::vector<JamHeader> jam;
  std::string text;
  ASSERT_NO_FATAL_FAILURE(toss_two_at_boss(crashmail_, unzip_, point, jam, text));
  ASSERT_EQ(jam.size(), 2u);
  EXPECT_EQ(jam[0].msgid, msgid);
  EXPECT_EQ(jam[1].reply, msgid) << "REPLY from the References of the article";
  EXPECT_NE(jam[1].msgid, msgid);
  EXPECT_EQ(jam[1].reply_crc, jam[0].msgid_crc) << "the reply links to the original";
  EXPECT_NE(text.find("I am, here.\r"), std::string::npos) << "the flowed lines unflowed: " << text;
}

// Netmail and an area-manager request the user posts go out with the scan
// through a BSO outbound, in the boss's netmail packet, and the boss tosses
// them into its netmail area with the kludges that route them.
TEST_F(CrashmailScanTest, TheBossTossesPostedNetmailAndAreafixRequests) {
  Point point({"password SECRET", "mailer bso", "sysop Alice Svensson", "areafix Secret"});
  const ProgramRun mail =
      point.post({"post", "--netmail=2:250/10", "--to=Boss Sysop", "--subject=Hello boss", "--text=Hi!\n"});
  ASSERT_EQ(mail.exit_code, 0) << mail.out << mail.err;
  const ProgramRun fix = point.post({"areafix", "+FIDO.TEST", "%LIST"});
  ASSERT_EQ(fix.exit_code, 0) << fix.out << fix.err;
  const ProgramRun scan = point.scan();
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  ASSERT_TRUE(fs::exists(point.outbound_path("00fa000a.out"))) << scan.out;

  BossNode boss(crashmail_, "2:250/10.5", "SECRET");
  fs::copy_file(point.outbound_path("00fa000a.out"), boss.inbound() + "/0000beef.pkt");
  const ProgramRun toss = boss.toss();
  expect_clean_toss(toss, boss, 2);
  const std::vector<TossedMessage> net = boss.area("NETMAIL");
  ASSERT_EQ(net.size(), 2u);
  const struct {
    const char* to;
    const char* subject;
    const char* body;
  } wanted[] = {{"Boss Sysop", "Hello boss", "Hi!\r--- Mirlet 1.00/b\r"},
                {"AreaFix", "Secret", "+FIDO.TEST\r%LIST\r"}};  // a request line each, no tear line
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(wanted[i].subject);
    const auto found = std::find_if(net.begin(), net.end(), [&](const TossedMessage& t) { return t.subject == wanted[i].subject; });
    ASSERT_NE(found, net.end());
    const TossedMessage& m = *found;
    EXPECT_EQ(m.from_name, "Alice Svensson");
    EXPECT_EQ(m.to_name, wanted[i].to);
    EXPECT_TRUE(m.text.starts_with("\x01INTL 2:250/10 2:250/10\r\x01" "FMPT 5\r\x01MSGID: 2:250/10.5 ")) << m.text;
    EXPECT_NE(m.text.find("\x01" "CHRS: CP437 2\r\x01TZUTC: 0000\r" + std::string(wanted[i].body)), std::string::npos)
        << m.text;
    EXPECT_EQ(m.text.find("---") != std::string::npos, m.subject == "Hello boss") << m.text;
  }
}

// A terminal of 200 by 50 characters kept by tmux, with one program running
// in it, for driving a full-screen program as its user does.  The tmux
// server has a socket of its own in the test's directory and is killed when
// the object goes away.
class TmuxTerminal {
 public:
  // Starts `command` in the directory `cwd`, with the environment `env`.
  TmuxTerminal(std::string tmux, std::string socket, const std::string& cwd, const std::vector<std::string>& env,
               const std::vector<std::string>& command)
      : tmux_(std::move(tmux)), socket_(std::move(socket)), env_(env) {
    std::vector<std::string> args = {"new-session", "-d", "-x", "200", "-y", "50", "-c", cwd, "--"};
    args.insert(args.end(), command.begin(), command.end());
    started_ = tmux_run(args).exit_code == 0;
  }
  ~TmuxTerminal() { tmux_run({"kill-server"}); }
  TmuxTerminal(const TmuxTerminal&) = delete;
  TmuxTerminal& operator=(const TmuxTerminal&) = delete;

  bool started() const { return started_; }

  // Presses the keys named in tmux's terms ("Enter", "q").
  void press(const std::string& key) { tmux_run({"send-keys", key}); }
  // Types `text` as it stands, letter by letter.
  void type(const std::string& text) { tmux_run({"send-keys", "-l", text}); }

  // What the terminal shows, its lines without their trailing blanks.
  std::string screen() { return tmux_run({"capture-pane", "-p"}).out; }

  // Waits up to `seconds` for the screen to show every one of `texts`; on
  // failure names what it waited for and shows the screen.
  ::testing::AssertionResult shows(const std::vector<std::string>& texts, double seconds = 10) {
    std::string last;
    const bool found = testing_support::wait_until(seconds, [&] {
      last = screen();
      return std::all_of(texts.begin(), texts.end(),
                         [&](const std::string& t) { return last.find(t) != std::string::npos; });
    });
    if (found) return ::testing::AssertionSuccess();
    std::string wanted;
    for (const std::string& t : texts) wanted += " \"" + t + "\"";
    return ::testing::AssertionFailure() << "waited " << seconds << " s for" << wanted << "; the screen shows:\n" << last;
  }

 private:
  ProgramRun tmux_run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", socket_});
    return testing_support::run_program(tmux_, args, "/", env_);
  }

  std::string tmux_;
  std::string socket_;
  std::vector<std::string> env_;
  bool started_ = false;
};

// A user of tin, a newsreader from Debian, on a terminal, with the point's
// `mirlet nntp` as its news server: tin lists the areas, shows a message the
// point tossed in with its letters right, and the user follows it up, starts
// a thread of their own and writes a netmail, typing the subjects and, as
// their editor, a script that puts the text in.  The next scan sends the
// three, and CrashMail II at the boss tosses them with their names,
// subjects, the charset of the point, and the REPLY kludge naming the
// message answered.
TEST_F(CrashmailScanTest, ANewsreaderOnATerminalReadsRepliesAndPostsAndTheBossTossesItsPosts) {
  const std::optional<std::string> tin = find_on_path("tin");
  const std::optional<std::string> tmux = find_on_path("tmux");
  if (!tin || !tmux) {
    if (testing_support::under_ci()) FAIL() << "tin or tmux is not on PATH, and CI must have both";
    GTEST_SKIP() << "tin or tmux is not on PATH (packages tin, tmux)";
  }
  const int port = testing_support::free_tcp_port();
  Point point({"password SECRET", "mailer bso", "sysop Alice Svensson", "inbound In", "logfile mirlet.log",
               "nntp user alice pw Alice Svensson", "nntp listen 127.0.0.1:" + std::to_string(port)});

  // A message from the boss, in code page 437, tossed in as every day.
  fs::create_directories(point.path("In"));
  testing_support::FixturePacket packet;
  packet.password = "SECRET";
  testing_support::FixtureMessage question;
  question.from = "Boss Sysop";
  question.subject = "Frage";
  question.text = "AREA:NET.CHAT\r\x01MSGID: 2:250/10 1234abcd\r\x01" "CHRS: CP437 2\r"
                  "Wer ist da? Gr\x81\xe1" "e aus K\x94ln\r--- Boss tosser 2.0\r * Origin: The boss node (2:250/10)\r"
                  "SEEN-BY: 250/10\r\x01PATH: 250/10\r";
  packet.messages.push_back(question);
  testing_support::write_file(point.path("In/0000beef.pkt"), testing_support::packet_bytes(packet));
  const ProgramRun toss = point.post({"toss"});
  ASSERT_EQ(toss.exit_code, 0) << toss.out << toss.err;

  // tin's home: its settings with the user's address (tin checks the From of
  // what it posts), an empty list of mail groups (without one tin pauses to
  // say so), the groups it reads, its login for the server, and the "editor"
  // that writes what the user would type after the headers.
  fs::create_directories(point.path("home/.tin"));
  testing_support::write_file(point.path("home/.tin/tinrc"), "mail_address=Alice Svensson <alice@point.example>\n");
  testing_support::write_file(point.path("home/.tin/active.mail"), "");
  testing_support::write_file(point.path("home/newsrc"), "net.chat:\nlocal:\nfido.test:\nnetmail:\n");
  testing_support::write_file(point.path("home/.newsauth"), "127.0.0.1 pw alice\n");
  fs::permissions(point.path("home/.newsauth"), fs::perms::owner_read | fs::perms::owner_write);
  testing_support::write_file(
      point.path("editor"),
      "#!/bin/sh\nfor f; do :; done\n"
      "awk -v text='" + point.path("text") + "' '{ print } /^$/ && !done { while ((getline l < text) > 0) print l; done = 1 }' "
      "\"$f\" >\"$f.new\" && cat \"$f.new\" >\"$f\" && rm \"$f.new\"\n");
  fs::permissions(point.path("editor"), fs::perms::owner_all);
  auto user_types = [&](const std::string& text) { testing_support::write_file(point.path("text"), text); };
  auto posted = [&](const std::string& what) {
    return testing_support::read_file(point.path("mirlet.log")).value_or("").find(what) != std::string::npos;
  };

  testing_support::BackgroundProgram server(MIRLET_BINARY, {"nntp"}, point.path(""), program_env(),
                                            point.path("server.out"));
  ASSERT_TRUE(testing_support::wait_until(10, [&] { return posted("NNTP server listening"); }));
  const char* path = std::getenv("PATH");
  TmuxTerminal terminal(*tmux, point.path("tmux.socket"), point.path(""),
                        {"HOME=" + point.path("home"), "LANG=C.UTF-8", "TZ=UTC0", "TERM=xterm",
                         "PATH="s + (path ? path : "/usr/bin:/bin"), "VISUAL=" + point.path("editor"),
                         "EDITOR=" + point.path("editor")},
                        {*tin, "-r", "-g", "127.0.0.1", "-p", std::to_string(port), "-f", point.path("home/newsrc"), "-q", "-d"});
  ASSERT_TRUE(terminal.started());

  // The areas and the netmail, as groups; tin logged in from its .newsauth.
  ASSERT_TRUE(terminal.shows({"Group Selection", " net.chat\n", " local\n", " fido.test\n", " netmail\n"}));
  EXPECT_TRUE(posted("logged in as alice"));
  // The area, and the message read with its letters right.
  terminal.press("Enter");
  ASSERT_TRUE(terminal.shows({"net.chat (", "Frage", "Boss Sysop"}));
  terminal.press("Enter");
  ASSERT_TRUE(terminal.shows({"Wer ist da? Grüße aus Köln", " * Origin: The boss node (2:250/10)", "f=followup"}));

  // A follow-up to it.
  user_types("Ich bin da. Schöne Grüße!\n");
  terminal.press("f");
  ASSERT_TRUE(terminal.shows({"Re: Frage", "will be posted to the following newsgroup:", "p=post"}));
  terminal.press("p");
  ASSERT_TRUE(testing_support::wait_until(10, [&] { return posted("Posted message 2 to NET.CHAT"); })) << terminal.screen();
  ASSERT_TRUE(terminal.shows({"f=followup"}));

  // A thread of the user's own, its subject typed in.
  terminal.press("q");
  ASSERT_TRUE(terminal.shows({"l=list thread"}));
  terminal.press("w");
  ASSERT_TRUE(terminal.shows({"Post subject"}));
  user_types("Neues Thema: Äpfel und Öl\n");
  terminal.type("Café für alle");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.shows({"Café für alle", "will be posted to the following newsgroup:", "p=post"}));
  terminal.press("p");
  ASSERT_TRUE(testing_support::wait_until(10, [&] { return posted("Posted message 3 to NET.CHAT"); })) << terminal.screen();
  ASSERT_TRUE(terminal.shows({"l=list thread"}));

  // A netmail to the boss, from the netmail group.
  terminal.press("q");
  ASSERT_TRUE(terminal.shows({"Group Selection"}));
  terminal.type("4");
  terminal.press("Enter");
  terminal.press("w");
  ASSERT_TRUE(terminal.shows({"Post subject"}));
  user_types("To: Boss Sysop, 2:250/10\n\nAlles Gute, Jürgen\n");
  terminal.type("Für dich");
  terminal.press("Enter");
  ASSERT_TRUE(terminal.shows({"will be posted to the following newsgroup:\n  netmail\n", "p=post"}));
  terminal.press("p");
  ASSERT_TRUE(testing_support::wait_until(10, [&] { return posted("Posted netmail"); })) << terminal.screen();
  EXPECT_TRUE(server.stop());

  // The scan sends them; the boss tosses the netmail packet and the bundle.
  const ProgramRun scan = point.scan();
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  BossNode boss(crashmail_, "2:250/10.5", "SECRET");
  ASSERT_TRUE(fs::exists(point.outbound_path("00fa000a.out"))) << scan.out;
  fs::copy_file(point.outbound_path("00fa000a.out"), boss.inbound() + "/0000beef.pkt");
  for (const std::string& name : point.outbound()) {
    if (!name.ends_with(".out") && !name.ends_with(".flo")) {
      std::vector<std::string> names;
      ASSERT_NO_FATAL_FAILURE(unpack(unzip_, point.outbound_path(name), boss.inbound(), names));
    }
  }
  expect_clean_toss(boss.toss(), boss, 3);

  const std::vector<TossedMessage> chat = boss.area("NET.CHAT");
  ASSERT_EQ(chat.size(), 2u);
  const TossedMessage& reply = chat[0];
  EXPECT_EQ(reply.subject, "Re: Frage");
  EXPECT_EQ(reply.from_name, "Alice Svensson");
  EXPECT_EQ(reply.to_name, "Boss Sysop");
  EXPECT_NE(reply.text.find("\x01REPLY: 2:250/10 1234abcd\r"), std::string::npos) << reply.text;
  EXPECT_NE(reply.text.find("\x01" "CHRS: CP437 2\r"), std::string::npos) << reply.text;
  EXPECT_NE(reply.text.find("\rIch bin da. Sch\x94ne Gr\x81\xe1" "e!\r"), std::string::npos) << reply.text;
  EXPECT_NE(reply.text.find("\r> Wer ist da? Gr\x81\xe1" "e aus K\x94ln\r"), std::string::npos) << "the quote: " << reply.text;
  const TossedMessage& thread = chat[1];
  EXPECT_EQ(thread.subject, "Caf\x82 f\x81r alle");
  EXPECT_EQ(thread.from_name, "Alice Svensson");
  EXPECT_EQ(thread.to_name, "All");
  EXPECT_EQ(thread.text.find("\x01REPLY:"), std::string::npos) << thread.text;
  EXPECT_NE(thread.text.find("\x01" "CHRS: CP437 2\r"), std::string::npos) << thread.text;
  EXPECT_NE(thread.text.find("\rNeues Thema: \x8epfel und \x99l\r"), std::string::npos) << thread.text;

  const std::vector<TossedMessage> net = boss.area("NETMAIL");
  ASSERT_EQ(net.size(), 1u);
  EXPECT_EQ(net[0].subject, "F\x81r dich");
  EXPECT_EQ(net[0].from_name, "Alice Svensson");
  EXPECT_EQ(net[0].to_name, "Boss Sysop");
  EXPECT_TRUE(net[0].text.starts_with("\x01INTL 2:250/10 2:250/10\r\x01" "FMPT 5\r")) << net[0].text;
  EXPECT_NE(net[0].text.find("\x01" "CHRS: CP437 2\r"), std::string::npos) << net[0].text;
  EXPECT_NE(net[0].text.find("\rAlles Gute, J\x81rgen\r"), std::string::npos) << net[0].text;
}

// The bundles the boss's BSO outbound holds for its point `point` (the
// files its flow files name), in the order they are listed.
std::vector<std::string> boss_bundles_for(const BossNode& boss, int point) {
  char flow_stem[16];
  std::snprintf(flow_stem, sizeof flow_stem, "%08x.", point);
  std::vector<std::string> bundles;
  for (const auto& entry : fs::recursive_directory_iterator(boss.outbound())) {
    const std::string name = lower(entry.path().filename().string());
    if (!entry.is_regular_file() || !name.starts_with(flow_stem) || !name.ends_with("lo")) continue;
    std::istringstream flow(testing_support::read_file(entry.path().string()).value_or(""));
    std::string line;
    while (std::getline(flow, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && (line[0] == '^' || line[0] == '#' || line[0] == '-')) line.erase(0, 1);
      if (!line.empty() && line[0] != '~') bundles.push_back(line);
    }
  }
  return bundles;
}

// The value of the header `name` in the response `head` to a HEAD command,
// empty when it has none.
std::string head_field(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const std::size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

// The round trip of a thread between two points of one boss: a question
// written at the first point reaches the second through the boss, a reader
// of the second answers it through `mirlet nntp`, the answer comes back to
// the first point with the next scans and tosses, and the first point's
// news server shows it under the question: its References are the
// question's Message-ID as that point shows it.
TEST_F(CrashmailScanTest, AnAnswerFromAnotherPointComesBackThreadedUnderTheQuestion) {
  Point alice({"password SECRET", "sysop Alice Svensson", "inbound In", "nntp user alice pw Alice Svensson"});
  Point bob({"password OTHER", "sysop Bob Berg", "inbound In", "nntp user bob pw Bob Berg"}, "2:250/10.6");
  for (const Point* p : {&alice, &bob}) fs::create_directories(p->path("In"));
  BossNode boss(crashmail_, "2:250/10.5", "SECRET", {}, {{"2:250/10.6", "OTHER"}});
  // One scan of `from` through the boss: its bundle tossed there, and what
  // the boss then has for the point `to` tossed at `into`.
  auto through_boss = [&](Point& from, int to, Point& into) {
    std::string bundle;
    ASSERT_NO_FATAL_FAILURE(expect_one_bundle(from.scan(), from, bundle));
    std::vector<std::string> names;
    ASSERT_NO_FATAL_FAILURE(unpack(unzip_, from.outbound_path(bundle), boss.inbound(), names));
    fs::remove(from.outbound_path(bundle));
    for (const std::string& name : from.netmail()) fs::remove(from.path("Net/" + name));
    expect_clean_toss(boss.toss(), boss, 1);
    const std::vector<std::string> bundles = boss_bundles_for(boss, to);
    ASSERT_EQ(bundles.size(), 1u) << "the boss's outbound holds one bundle for point " << to;
    fs::copy_file(bundles[0], into.path("In/" + fs::path(bundles[0]).filename().string()));
    fs::remove(bundles[0]);
    const ProgramRun toss = into.post({"toss"});
    ASSERT_EQ(toss.exit_code, 0) << toss.out << toss.err;
  };

  const ProgramRun question =
      alice.post({"post", "--area=NET.CHAT", "--subject=Question", "--text=Who is there?\n"});
  ASSERT_EQ(question.exit_code, 0) << question.out << question.err;
  ASSERT_NO_FATAL_FAILURE(through_boss(alice, 6, bob));

  // Bob's reader sees the question and follows it up.
  const ProgramRun seen = bob.news("GROUP net.chat\r\nHEAD 1\r\nQUIT\r\n");
  const std::string question_id = head_field(seen.out, "Message-ID");
  ASSERT_FALSE(question_id.empty()) << seen.out << seen.err;
  EXPECT_EQ(head_field(seen.out, "Subject"), "Question") << seen.out;
  const ProgramRun answer = bob.news("AUTHINFO USER bob\r\nAUTHINFO PASS pw\r\nPOST\r\nNewsgroups: net.chat\r\n"
                                     "Subject: Re: Question\r\nReferences: " + question_id +
                                     "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBob is.\r\n.\r\nQUIT\r\n");
  ASSERT_NE(answer.out.find("\r\n240 "), std::string::npos) << answer.out << answer.err;
  ASSERT_NO_FATAL_FAILURE(through_boss(bob, 5, alice));

  // Back at Alice's point, the answer stands under her question.
  const ProgramRun back = alice.news("GROUP net.chat\r\nHEAD 1\r\nHEAD 2\r\nQUIT\r\n");
  const std::size_t second = back.out.find("\r\n221 2 ");
  ASSERT_NE(second, std::string::npos) << back.out << back.err;
  const std::string first_head = back.out.substr(0, second);
  const std::string second_head = back.out.substr(second);
  EXPECT_EQ(head_field(first_head, "Message-ID"), question_id) << "one Message-ID for the question at both points";
  EXPECT_EQ(head_field(second_head, "Subject"), "Re: Question") << back.out;
  EXPECT_NE(head_field(second_head, "From").find("Bob Berg"), std::string::npos) << back.out;
  EXPECT_EQ(head_field(second_head, "References"), question_id) << back.out;
}

}  // namespace
