// MIRLET and the user's message editor writing to one Hudson base at the
// same moment.  The editor (testing/hudson_editor.cc) saves as GoldED+ does,
// under a classic fcntl lock on byte 407 of MSGINFO.BBS, while the real
// mirlet program tosses a large packet, imports stray echomail, scans and
// marks local messages, posts the user's echomail, or is killed and rolled
// back; afterwards every
// message of both is in the base exactly once with its own text, the base
// is consistent, and ECHOMAIL.BBS lists exactly the local messages that
// wait to be sent.
#include <strings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compose/msgid_serial.h"
#include "msgbase/stored_message.h"
#include "testing/hudson_editor.h"
#include "testing/packet_fixture.h"
#include "testing/shared_base.h"
#include "testing/test_support.h"

namespace {

using testing_support::BackgroundProgram;
using testing_support::ExpectedMessage;
using testing_support::ProgramRun;
using testing_support::SharedBase;
using testing_support::SharedBaseExpectation;

constexpr int kEditorBoard = 1;  // LOCAL
constexpr int kTossBoard = 2;    // NET.CHAT

using Clock = std::chrono::steady_clock;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The seconds of the monotonic clock, as the editor reports its times.
double clock_seconds(Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// What an editor run reported.
struct EditorReport {
  std::optional<int> exit_code;  // none: it did not end in time
  std::vector<double> waits;     // how long each save waited for the lock, in seconds
  std::vector<double> done_at;   // when each save was done (clock_seconds)
  std::vector<long> waiting;     // with --count-waiting=yes: the messages each save found waiting to be sent
  std::string log;
};

// A point 2:250/10.5 in a temporary directory, its base shared with the
// test editor: the folders Base (its five files there already, as the
// editor's set-up leaves them), Net, In and Out, the areas LOCAL (board 1,
// where the editor saves) and NET.CHAT (board 2, where the packets go), and
// a fake archiver that appends a packet to its bundle.
class SharedPoint {
 public:
  SharedPoint() {
    for (const char* dir : {"Base", "Net", "In", "Out"}) std::filesystem::create_directories(root() + "/" + dir);
    for (const char* name : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
      testing_support::write_file(base() + "/" + name, "");
    }
    const std::string control = "address 2:250/10.5\r\nbossnode 2:250/10\r\n"
                                "hudson " + base() + "\r\n"
                                "netmail " + root() + "/Net\r\n"
                                "inbound " + root() + "/In\r\n"
                                "outbound " + root() + "/Out\r\n"
                                "logfile " + root() + "/point.log\r\n"
                                "compress " + root() + "/fakearc a %a %f\r\n";
    testing_support::write_file(root() + "/MIRLET.CTL", control);
    testing_support::write_file(root() + "/AREAS.BBS", "1 LOCAL\r\n2 NET.CHAT\r\n");
    testing_support::write_file(root() + "/fakearc", "#!/bin/sh\ncat \"$3\" >> \"$2\"\n");
    std::filesystem::permissions(root() + "/fakearc", std::filesystem::perms::owner_all);
  }

  std::string root() const { return dir_.path(); }
  std::string base() const { return dir_ / "Base"; }

  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> e = {"MIRLET=" + root(), "TZ=UTC0"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }
  std::vector<std::string> args(const std::string& command) const {
    return {command, "-a" + root() + "/MIRLET.CTL", "-f" + root() + "/AREAS.BBS"};
  }

  ProgramRun mirlet(const std::string& command, const std::vector<std::string>& extra_env = {}) const {
    return testing_support::run_program(MIRLET_BINARY, args(command), root(), env(extra_env));
  }
  std::unique_ptr<BackgroundProgram> start_mirlet(const std::string& command,
                                                  const std::vector<std::string>& extra_env = {}) const {
    return std::make_unique<BackgroundProgram>(MIRLET_BINARY, args(command), root(), env(extra_env),
                                               dir_ / ("mirlet-" + command + ".out"));
  }

  // Starts the editor on this point's base with `editor_args`; what it
  // reports goes to the file editor-`name`.out.
  std::unique_ptr<BackgroundProgram> start_editor(const std::string& name, std::vector<std::string> editor_args) const {
    editor_args.push_back("--base=" + base());
    return std::make_unique<BackgroundProgram>(HUDSON_EDITOR_BINARY, editor_args, root(), env(),
                                               dir_ / ("editor-" + name + ".out"));
  }
  // What the editor `name` has reported so far.
  EditorReport editor_report(const std::string& name) const {
    EditorReport report;
    report.log = testing_support::read_file(dir_ / ("editor-" + name + ".out")).value_or("");
    for (std::size_t start = 0, nl; (nl = report.log.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string line = report.log.substr(start, nl - start);
      const std::size_t waited = line.find(" waited ");
      const std::size_t at = line.find(" at ");
      if (line.starts_with("save ") && waited != std::string::npos && at != std::string::npos) {
        report.waits.push_back(std::stod(line.substr(waited + 8)));
        report.done_at.push_back(std::stod(line.substr(at + 4)));
        const std::size_t waiting = line.find(" waiting ");
        if (waiting != std::string::npos) report.waiting.push_back(std::stol(line.substr(waiting + 9)));
      }
    }
    return report;
  }
  // Waits for the editor `name` to end, then reads its report.
  EditorReport finish_editor(const std::string& name, BackgroundProgram& editor) const {
    const std::optional<int> code = editor.wait(60);
    EditorReport report = editor_report(name);
    report.exit_code = code;
    return report;
  }

  // Writes the packet In/`name` of `count` echomail messages of NET.CHAT,
  // each with its own subject and text, and expects them in the base; after
  // every `netmail_every`-th comes a netmail message, which takes the toss
  // longer than echomail.
  void write_packet(const std::string& name, int count, SharedBaseExpectation& expect, int netmail_every = 0) {
    testing_support::FixturePacket packet;
    for (int i = 0; i < count; ++i) {
      testing_support::FixtureMessage m;
      m.subject = name + " " + std::to_string(i);
      const std::string body = "Tossed " + name + " " + std::to_string(i) + "\r";
      m.text = "AREA:NET.CHAT\r" + body;
      packet.messages.push_back(m);
      expect.tossed[m.subject] = ExpectedMessage{kTossBoard, body};
      if (netmail_every > 0 && i % netmail_every == 0) {
        m.subject = "netmail " + m.subject;
        m.text = "Netmail " + body;
        packet.messages.push_back(m);
        ++netmail_;
      }
    }
    testing_support::write_file(root() + "/In/" + name, testing_support::packet_bytes(packet));
  }
  int netmail_written() const { return netmail_; }

  // The files of the folder `dir` of the point, by name, with their bytes.
  std::map<std::string, std::string> files_of(const std::string& dir) const {
    std::map<std::string, std::string> files;
    for (const std::string& name : testing_support::list_dir(root() + "/" + dir)) {
      files[name] = testing_support::read_file(root() + "/" + dir + "/" + name).value_or("<unreadable>");
    }
    return files;
  }
  // The number of *.MSG files in the netmail folder.
  int netmail_count() const {
    int n = 0;
    for (const auto& [name, bytes] : files_of("Net")) {
      n += name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".MSG") == 0;
    }
    return n;
  }
  // The number of header records in the base.
  std::uint64_t headers() const {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(base() + "/MSGHDR.BBS", ec);
    return ec ? 0 : size / kHeaderRecordSize;
  }
  bool has_base_file(const char* name) const {
    for (const std::string& have : testing_support::list_dir(base())) {
      if (strcasecmp(have.c_str(), name) == 0) return true;
    }
    return false;
  }

  SharedBase read_base() const { return testing_support::read_shared_base(base()); }
  std::string log() const { return testing_support::read_file(root() + "/point.log").value_or(""); }

 private:
  testing_support::TempDir dir_;
  int netmail_ = 0;
};

std::string problems_of(const SharedPoint& point, const SharedBaseExpectation& expect) {
  return testing_support::problems_text(testing_support::shared_base_problems(point.read_base(), expect));
}

// How many editor messages stand between two messages MIRLET stored: the
// editor's saves that went in while MIRLET was adding its own.
int editor_saves_among_stored(const SharedBase& base, const SharedBaseExpectation& expect) {
  int among = 0;
  int pending = 0;
  bool stored_before = false;
  for (const testing_support::SharedMessage& m : base.messages) {
    if (expect.tossed.contains(m.header.subject)) {
      if (stored_before) among += pending;
      pending = 0;
      stored_before = true;
    } else if (expect.editor.contains(m.header.subject)) {
      ++pending;
    }
  }
  return among;
}

// The arguments of an editor run `run` of `saves` saves a few milliseconds
// apart, which begins once MIRLET holds the lock.
std::vector<std::string> editor_args(const std::string& run, int saves, const std::string& mode,
                                     const std::vector<std::string>& more = {}) {
  std::vector<std::string> a = {"--run=" + run,
                                "--saves=" + std::to_string(saves),
                                "--board=" + std::to_string(kEditorBoard),
                                "--mode=" + mode,
                                "--pause-ms=3",
                                "--start-when-locked=30"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// A toss of large packets, the editor saving all through it in either of
// its lock modes, and twice at once: nothing of either is lost, the base is
// whole, and the editor found it whole each time it had the lock.
TEST(EditorRaceTest, TheEditorSavesWhileLargePacketsAreTossed) {
  constexpr int kPackets = 2;
  constexpr int kMessages = 9000;  // echomail of each packet, and a third as much netmail
  constexpr int kSaves = 40;
  const std::vector<std::vector<std::string>> rounds = {{"wait"}, {"poll"}, {"wait", "poll"}};
  for (std::size_t r = 0; r < rounds.size(); ++r) {
    SharedPoint point;
    SharedBaseExpectation expect;
    for (int p = 1; p <= kPackets; ++p)
      point.write_packet("0000000" + std::to_string(p) + ".PKT", kMessages, expect, 3);
    std::unique_ptr<BackgroundProgram> toss = point.start_mirlet("toss");
    std::vector<std::unique_ptr<BackgroundProgram>> editors;
    for (const std::string& mode : rounds[r]) {
      editors.push_back(point.start_editor(mode, editor_args(mode, kSaves, mode)));
      testing_support::expect_editor_saves(expect, mode, kSaves, kEditorBoard);
    }
    ASSERT_EQ(toss->wait(60), 0) << "round " << r;
    for (std::size_t e = 0; e < editors.size(); ++e) {
      const EditorReport report = point.finish_editor(rounds[r][e], *editors[e]);
      EXPECT_EQ(report.exit_code, 0) << "round " << r << ":\n" << report.log;
      EXPECT_EQ(report.waits.size(), static_cast<std::size_t>(kSaves)) << report.log;
    }
    EXPECT_EQ(problems_of(point, expect), "") << "round " << r;
    EXPECT_EQ(point.netmail_count(), point.netmail_written());
    // The saves went in between MIRLET's messages, not only after them.
    const int among = editor_saves_among_stored(point.read_base(), expect);
    std::printf("round %zu: %d saves among the tossed messages\n", r, among);
    EXPECT_GE(among, 2) << "round " << r;
    EXPECT_EQ(point.log().find("repaired"), std::string::npos) << point.log();
  }
}

// The stray echomail of the netmail folder imported while two editors, one
// in either lock mode, save.
TEST(EditorRaceTest, TheEditorSavesWhileStrayEchomailIsImported) {
  constexpr int kStrays = 10000;
  constexpr int kSaves = 40;
  SharedPoint point;
  SharedBaseExpectation expect;
  for (int i = 1; i <= kStrays; ++i) {
    StoredMsgHeader h;
    h.from_name = "Anna";
    h.to_name = "All";
    h.subject = "stray " + std::to_string(i);
    h.date_time = "22 Dec 26  09:40:00";
    const auto bytes = encode_stored_header(h);
    const std::string body = "Stray echomail " + std::to_string(i) + "\r";
    testing_support::write_file(point.root() + "/Net/" + std::to_string(i) + ".MSG",
                                std::string(bytes.begin(), bytes.end()) + "AREA:NET.CHAT\r" + body);
    expect.tossed[h.subject] = ExpectedMessage{kTossBoard, body};
  }
  std::unique_ptr<BackgroundProgram> toss = point.start_mirlet("toss");
  std::map<std::string, std::unique_ptr<BackgroundProgram>> editors;
  for (const char* mode : {"wait", "poll"}) {
    editors[mode] = point.start_editor(mode, editor_args(mode, kSaves, mode));
    testing_support::expect_editor_saves(expect, mode, kSaves, kEditorBoard);
  }
  ASSERT_EQ(toss->wait(60), 0);
  for (auto& [mode, editor] : editors) {
    const EditorReport report = point.finish_editor(mode, *editor);
    EXPECT_EQ(report.exit_code, 0) << mode << ":\n" << report.log;
  }
  EXPECT_EQ(problems_of(point, expect), "");
  EXPECT_EQ(point.netmail_count(), 0) << "every stray message is imported and deleted";
  const int among = editor_saves_among_stored(point.read_base(), expect);
  std::printf("%d saves among the imported messages\n", among);
  EXPECT_GE(among, 2);
}

// How often each subject went out: the messages of every bundle in Out.
std::map<std::string, int> sent_subjects(const SharedPoint& point) {
  std::map<std::string, int> sent;
  for (const auto& [name, bytes] : point.files_of("Out")) {
    if (name.front() == '.') continue;
    for (const std::string& subject : testing_support::packet_subjects(bytes)) ++sent[subject];
  }
  return sent;
}

// A scan of many local messages, the editor saving more meanwhile: the
// scanned ones go out once and are marked sent and no longer listed; the
// editor's new ones that the scan did not take stay unsent and listed, and
// the next scan sends them, once.
TEST(EditorRaceTest, TheEditorSavesWhileTheScanSendsAndMarks) {
  constexpr int kWaiting = 8000;
  constexpr int kSaves = 40;
  for (const char* mode : {"wait", "poll"}) {
    SharedPoint point;
    SharedBaseExpectation expect;
    // The local messages waiting to be sent, saved by the editor earlier.
    std::unique_ptr<BackgroundProgram> earlier =
        point.start_editor("earlier", {"--run=earlier", "--saves=" + std::to_string(kWaiting)});
    ASSERT_EQ(point.finish_editor("earlier", *earlier).exit_code, 0);
    testing_support::expect_editor_saves(expect, "earlier", kWaiting, kEditorBoard);
    SharedBaseExpectation earlier_saves;
    testing_support::expect_editor_saves(earlier_saves, "earlier", kWaiting, kEditorBoard);

    std::unique_ptr<BackgroundProgram> scan = point.start_mirlet("scan");
    std::unique_ptr<BackgroundProgram> editor = point.start_editor(
        mode, editor_args(mode, kSaves, mode, {"--count-waiting=yes", "--poll-ms=0.5", "--pause-ms=0"}));
    testing_support::expect_editor_saves(expect, mode, kSaves, kEditorBoard);
    EXPECT_EQ(scan->wait(60), 0) << mode;
    const EditorReport report = point.finish_editor(mode, *editor);
    EXPECT_EQ(report.exit_code, 0) << mode << ":\n" << report.log;
    // Some saves went in before the scan marked what it sent: they found
    // the earlier messages still waiting.
    ASSERT_EQ(report.waiting.size(), static_cast<std::size_t>(kSaves));
    int before_marking = 0;
    for (long waiting : report.waiting) before_marking += waiting >= kWaiting;
    EXPECT_GE(before_marking, 1) << mode << ": no save went in while the scan ran";

    EXPECT_EQ(problems_of(point, expect), "") << mode;
    const SharedBase base = point.read_base();
    std::map<std::string, int> sent = sent_subjects(point);
    int sent_new = 0;
    for (const testing_support::SharedMessage& m : base.messages) {
      const bool exported = (m.header.msg_attr & kAttrUnexported) == 0;
      const int times = sent.contains(m.header.subject) ? sent[m.header.subject] : 0;
      EXPECT_EQ(times, exported ? 1 : 0) << m.header.subject << (exported ? " is marked sent" : " is not marked sent");
      if (earlier_saves.editor.contains(m.header.subject)) {
        EXPECT_TRUE(exported) << m.header.subject << " was waiting before the scan";
      } else {
        sent_new += times;
      }
    }
    std::printf("%s: %d of the %d saves before the marking, %d of them sent\n", mode, before_marking, kSaves, sent_new);

    // The next scan sends the rest, and nothing a second time.
    ASSERT_EQ(point.mirlet("scan").exit_code, 0);
    EXPECT_EQ(problems_of(point, expect), "") << mode;
    sent = sent_subjects(point);
    for (const auto& [subject, want] : expect.editor) EXPECT_EQ(sent[subject], 1) << subject;
    EXPECT_TRUE(point.read_base().echomail.empty());
  }
}

// A toss killed part-way through a large packet while the editor saves,
// and the next run, the editor still saving: the roll-back keeps the
// editor's messages with their texts and their ECHOMAIL.BBS entries, and
// the packet is then stored once.
TEST(EditorRaceTest, ATossKilledWhileTheEditorSavesIsRolledBackKeepingTheEditorsMessages) {
  constexpr int kMessages = 12000;
  constexpr int kSaves = 40;
  for (const double part : {0.25, 0.5, 0.75}) {
    const std::string mode = part == 0.5 ? "poll" : "wait";
    SharedPoint point;
    SharedBaseExpectation expect;
    point.write_packet("00000001.PKT", kMessages, expect, 3);
    testing_support::expect_editor_saves(expect, mode, kSaves, kEditorBoard);
    std::unique_ptr<BackgroundProgram> toss = point.start_mirlet("toss");
    std::unique_ptr<BackgroundProgram> editor = point.start_editor(mode, editor_args(mode, kSaves, mode));
    const Clock::time_point start = Clock::now();
    while (point.headers() < static_cast<std::uint64_t>(part * kMessages) &&
           seconds_between(start, Clock::now()) < 30) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(toss->kill_now()) << part << ": the toss ended before it was killed";
    ASSERT_TRUE(point.has_base_file("TOSS.JNL")) << part;
    // The editor saves once more before the next run begins, and goes on
    // saving while it runs.
    const std::size_t saved = point.editor_report(mode).waits.size();
    ASSERT_TRUE(testing_support::wait_until(10, [&] { return point.editor_report(mode).waits.size() > saved; }));
    const ProgramRun next = point.mirlet("toss");
    EXPECT_EQ(next.exit_code, 0) << part << ": " << next.err;
    EXPECT_NE(next.out.find("that the message editor wrote meanwhile are kept"), std::string::npos) << next.out;
    const EditorReport report = point.finish_editor(mode, *editor);
    // A save right after the kill may find the killed run's last message
    // half-written (exit code 4); it saves all the same.
    EXPECT_TRUE(report.exit_code == 0 || report.exit_code == 4) << part << ":\n" << report.log;
    EXPECT_EQ(report.waits.size(), static_cast<std::size_t>(kSaves));
    EXPECT_EQ(problems_of(point, expect), "") << "killed at " << part;
    EXPECT_EQ(point.netmail_count(), point.netmail_written()) << part;
    EXPECT_FALSE(point.has_base_file("TOSS.JNL"));
  }
}

// A toss started while the editor holds the lock waits and changes nothing
// of the base or the inbound until it is given back; held longer than
// MIRLET_LOCK_WAIT, the run ends with exit code 35, all as it was.
TEST(EditorRaceTest, ATossWaitsForTheEditorsLockAndGivesUpAfterTheWait) {
  const struct {
    double hold_seconds;
    std::vector<std::string> env;
    int exit_code;
  } cases[] = {
      {1.5, {}, 0},
      {4.0, {"MIRLET_LOCK_WAIT=1"}, 35},
  };
  for (const auto& c : cases) {
    SharedPoint point;
    SharedBaseExpectation expect;
    // The base holds a few messages of the editor's already.
    std::unique_ptr<BackgroundProgram> earlier = point.start_editor("earlier", {"--run=earlier", "--saves=5"});
    ASSERT_EQ(point.finish_editor("earlier", *earlier).exit_code, 0);
    point.write_packet("00000001.PKT", 100, expect, 3);
    const std::map<std::string, std::string> base_before = point.files_of("Base");
    const std::map<std::string, std::string> inbound_before = point.files_of("In");
    const std::map<std::string, std::string> netmail_before = point.files_of("Net");

    std::unique_ptr<BackgroundProgram> holder = point.start_editor(
        "hold", {"--hold-ms=" + std::to_string(static_cast<int>(c.hold_seconds * 1000)), "--mode=wait"});
    ASSERT_TRUE(testing_support::wait_until(10, [&] { return point.editor_report("hold").log.starts_with("locked"); }));
    const Clock::time_point locked = Clock::now();
    std::unique_ptr<BackgroundProgram> toss = point.start_mirlet("toss", c.env);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_FALSE(toss->wait(0).has_value()) << "the toss did not wait for the lock";
    EXPECT_EQ(point.files_of("Base"), base_before) << "changed while the editor held the lock";
    EXPECT_EQ(point.files_of("In"), inbound_before);

    std::optional<int> code;
    while (!(code = toss->wait(0.001)) && seconds_between(locked, Clock::now()) < 60) {
    }
    const double ended_after = seconds_between(locked, Clock::now());
    EXPECT_EQ(code, c.exit_code);
    if (c.exit_code == 0) {
      EXPECT_GE(ended_after, c.hold_seconds - 0.05) << "the toss did not wait until the lock was given back";
      testing_support::expect_editor_saves(expect, "earlier", 5, kEditorBoard);
      EXPECT_EQ(problems_of(point, expect), "");
    } else {
      EXPECT_GE(ended_after, 1.0);
      EXPECT_LT(ended_after, c.hold_seconds) << "the toss waited past MIRLET_LOCK_WAIT";
      const std::string out = testing_support::read_file(point.root() + "/mirlet-toss.out").value_or("");
      EXPECT_NE(out.find("Messagebase locked by another program"), std::string::npos) << out;
      EXPECT_EQ(point.files_of("Base"), base_before);
      EXPECT_EQ(point.files_of("In"), inbound_before);
      EXPECT_EQ(point.files_of("Net"), netmail_before);
    }
    EXPECT_EQ(point.finish_editor("hold", *holder).exit_code, 0);
  }
}

// An editor that polls for the lock seldom would hardly ever find the short
// gaps a long toss leaves; asking with MBUNLOCK.NOW, it gets each save in
// within a small part of a second, and the request is gone afterwards.
TEST(EditorRaceTest, AnEditorThatAsksWithMbunlockNowGetsItsSaveInPromptly) {
  constexpr int kSaves = 12;
  SharedPoint point;
  SharedBaseExpectation expect;
  point.write_packet("00000001.PKT", 20000, expect, 2);
  std::unique_ptr<BackgroundProgram> toss = point.start_mirlet("toss");
  std::unique_ptr<BackgroundProgram> editor =
      point.start_editor("ask", {"--run=ask", "--saves=" + std::to_string(kSaves), "--board=1", "--mode=poll",
                                 "--poll-ms=30", "--unlock-request-ms=5", "--pause-ms=20", "--start-when-locked=30"});
  testing_support::expect_editor_saves(expect, "ask", kSaves, kEditorBoard);
  std::optional<int> code;
  while (!(code = toss->wait(0.001))) {
  }
  const Clock::time_point toss_end = Clock::now();
  EXPECT_EQ(code, 0);
  const EditorReport report = point.finish_editor("ask", *editor);
  EXPECT_EQ(report.exit_code, 0) << report.log;
  ASSERT_EQ(report.waits.size(), static_cast<std::size_t>(kSaves));
  int during = 0;
  for (std::size_t i = 0; i < report.waits.size(); ++i) {
    if (report.done_at[i] >= clock_seconds(toss_end)) continue;
    ++during;
    EXPECT_LT(report.waits[i], 0.4) << "save " << i + 1 << " waited that long during the toss:\n" << report.log;
  }
  EXPECT_GE(during, 4) << report.log;
  EXPECT_EQ(problems_of(point, expect), "");
  EXPECT_FALSE(point.has_base_file("MBUNLOCK.NOW"));
}

// Posts one after another while the editor saves: each post waits for the
// editor's lock and reads the base afresh, so every message of both is there
// once with its own text, and ECHOMAIL.BBS lists exactly the posts and the
// editor's saves, all waiting to be sent.
TEST(EditorRaceTest, PostsAndTheEditorSaveIntoOneBaseAtOnce) {
  constexpr int kPosts = 25;
  constexpr int kSaves = 40;
  SharedPoint point;
  SharedBaseExpectation expect;
  // The serials start past the clock's, so that each post's text is known.
  constexpr std::uint32_t kFirstSerial = 0xF0000000u;
  testing_support::write_file(point.root() + "/msgid.ser", encode_serial_record(kFirstSerial));
  std::unique_ptr<BackgroundProgram> editor = point.start_editor("wait", editor_args("wait", kSaves, "wait"));
  testing_support::expect_editor_saves(expect, "wait", kSaves, kEditorBoard);
  for (int i = 1; i <= kPosts; ++i) {
    const std::string subject = "post " + std::to_string(i);
    std::vector<std::string> args = point.args("post");
    args.insert(args.end(), {"--area=NET.CHAT", "--from=Alice", "--subject=" + subject, "--text=Posted " + subject});
    const ProgramRun run = testing_support::run_program(MIRLET_BINARY, args, point.root(), point.env());
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    char msgid[64];
    std::snprintf(msgid, sizeof msgid, "\x01MSGID: 2:250/10.5 %08x\r", kFirstSerial + static_cast<unsigned>(i));
    expect.tossed[subject] = ExpectedMessage{
        kTossBoard, std::string(msgid) + "\x01PID: Mirlet 1/b\r\x01" "CHRS: CP437 2\r\x01TZUTC: 0000\rPosted " + subject +
                        "\r--- Mirlet 1.00/b\r * Origin: Alice (2:250/10.5)\r"};
  }
  const EditorReport report = point.finish_editor("wait", *editor);
  EXPECT_EQ(report.exit_code, 0) << report.log;
  EXPECT_EQ(problems_of(point, expect), "");
  const int among = editor_saves_among_stored(point.read_base(), expect);
  std::printf("%d saves among the posts\n", among);
  EXPECT_GE(among, 1);
}

}  // namespace
