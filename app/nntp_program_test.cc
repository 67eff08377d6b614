// The real `mirlet nntp` program: one reader on standard input and output
// (--inetd), the listening server with its bound on readers, and tin, a
// newsreader from Debian, reading every group as a user would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/run.h"
#include "host/fault.h"
#include "msgbase/hudson_records.h"
#include "msgbase/message_base.h"
#include "msgbase/add_message.h"
#include "msgbase/stored_message.h"
#include "testing/packet_fixture.h"
#include "testing/test_support.h"

namespace {

using testing_support::BackgroundProgram;
using testing_support::ProgramRun;

// Drives the built news server end to end over a small mail point laid out in a temporary
// directory. The constructor stores two messages on board 1, one on board 2 and one netmail; each
// test then writes its control file with control(), which has to come before the program starts.
// From there a test either feeds a whole session through inetd() and examines the output, or
// starts the server in the background, waits for server_listening() and connects with talk().
// Expected article counts and numbers all follow from the messages stored here, so changing them
// changes the answers in nearly every test.
class NntpProgramTest : public ::testing::Test {
 protected:
  // Whether the server started in the background says, within 10 s, that
  // it listens.
  bool server_listening() {
    // The log is read afresh at each try. Until the server has created it, read() gives
    // "<missing>", which simply does not match, so the wait goes on.
    return testing_support::wait_until(10, [&] { return read("mirlet.log").find("listening") != std::string::npos; });
  }

  NntpProgramTest() {
    // The .keep files exist only to make their directories, since write() takes files and not
    // folders.
    write("base/.keep", "");
    write("net/.keep", "");
    write("areas.bbs", "1 FIDOTEST\r\n2 RU.TEST\r\n");
    {
      // base_open gets a relative path here, so the temporary directory must be the current one.
      // The inner block ends before the netmail is written: the base is destroyed first, then the
      // old current directory comes back, as locals go in reverse order.
      testing_support::ScopedCurrentDir cwd(dir_.path());
      std::optional<MessageBase> base = base_open("BASE\\");
      EXPECT_TRUE(base.has_value());
      // The MSGID line decides the article's Message-ID: "2:5020/1.4 1a2b3c4d" is asked for as
      // <1a2b3c4d@2=3A5020/1.4>, serial first and the colon written as =3A.
      append(*base, 1, "Joe Bloggs", "Hello", "\x01MSGID: 2:5020/1.4 1a2b3c4d\rHello world\r * Origin: o (2:5020/1.4)\r");
      // The REPLY line repeats the MSGID of the message before; readers see it as the References
      // header that the tin test looks for.
      append(*base, 1, "Ann Other", "Re: Hello",
             "\x01MSGID: 2:5020/2 00000002\r\x01REPLY: 2:5020/1.4 1a2b3c4d\rA reply\r");
      // The literal is split after \x01 because C is a hex digit and would otherwise be taken into
      // the escape. The text is CP866, so the six bytes after the CHRS line must come out as
      // twelve bytes of UTF-8. With no MSGID line, the article is expected under the made-up id
      // <1.ru.test@made-up.invalid>.
      append(*base, 2, "Ivan", "Privet", "\x01" "CHRS: CP866 2\r\x8f\xe0\xa8\xa2\xa5\xe2\r");
      EXPECT_TRUE(base_close(*base));
    }
    StoredMsgHeader h;
    h.from_name = "Ann Other";
    h.to_name = "Point User";
    h.subject = "Private";
    h.date_time = "07 Mar 91  10:00:00";
    const auto head = encode_stored_header(h);
    // A netmail is one file: the encoded header with the text straight after it. The number in its
    // name is the article number in the group netmail.
    write("net/1.MSG", std::string(head.begin(), head.end()) + "Just for you\r");
  }

  static void append(MessageBase& base, int board, const char* from, const char* subject, const std::string& text) {
    HeaderRecord h;
    // high_msg is read again before each append, so numbers run on over the boards: the message on
    // board 2 is number 3 in the base. Its article number in ru.test is still 1, as articles are
    // counted within their group.
    h.msg_num = static_cast<std::uint16_t>(base_info(base).high_msg + 1);
    h.board = static_cast<std::uint8_t>(board);
    h.post_date = "12-24-26";
    h.post_time = "10:00";
    h.from_name = from;
    h.to_name = "All";
    h.subject = subject;
    // In a helper, a failed ASSERT leaves only the helper; the constructor would carry on with the
    // next message while the test is marked as failed.
    ASSERT_TRUE(base_append(base, h, text));
  }

  void control(const std::string& extra) {
    // Each call replaces the whole file, so `extra` must hold all the additional lines a test
    // wants, each with its own line end. The nntp user line sets login, password and the name that
    // posts appear under.
    write("mirlet.ctl", "address 2:5020/1.4\r\nbossnode 2:5020/1\r\nhudson base\r\nnetmail net\r\nlogfile mirlet.log\r\n"
                        "nntp user reader s3cret Point User\r\n" + extra);
  }
  void write(const std::string& rel, const std::string& contents) { testing_support::write_file(dir_ / rel, contents); }
  std::string read(const std::string& rel) { return testing_support::read_file(dir_ / rel).value_or("<missing>"); }

  // `mirlet nntp --inetd` reading `commands` on standard input.
  ProgramRun inetd(const std::string& commands) {
    // The session comes from a file, so the program meets end of input after the last command even
    // when a test sends no QUIT.
    write("commands", commands);
    // exec lets the program take the shell's place, so the exit code and both outputs are its own.
    // The shell is there only for the redirection.
    return testing_support::run_program("/bin/sh", {"-c", std::string("exec ") + MIRLET_BINARY + " nntp --inetd <commands"},
                                        dir_.path(), {"TZ=UTC0"});
  }

  testing_support::TempDir dir_;
};

TEST_F(NntpProgramTest, InetdServesOneReaderOnStandardInputAndOutput) {
  control("");
  // netmail is asked for twice on purpose: before the login it must give 480, after it 211.
  const ProgramRun run = inetd(
      "MODE READER\r\nGROUP ru.test\r\nBODY 1\r\nGROUP netmail\r\nAUTHINFO USER reader\r\nAUTHINFO PASS s3cret\r\n"
      "GROUP netmail\r\nHEAD 1\r\nARTICLE <1a2b3c4d@2=3A5020/1.4>\r\nQUIT\r\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  // Nothing but the protocol on standard output: no banner, no progress.
  EXPECT_TRUE(run.out.starts_with("200 MIRLET news server ready, posting allowed\r\n200 Reader mode")) << run.out;
  // Each part is searched for from the beginning of the output, so this proves that the answers
  // are there, not their order.
  for (const char* part : {"\r\n211 1 1 1 ru.test\r\n", "\r\n222 1 <1.ru.test@made-up.invalid>\r\n\xd0\x9f\xd1\x80\xd0\xb8"
                           "\xd0\xb2\xd0\xb5\xd1\x82\r\n.\r\n",
                           "\r\n480 ", "\r\n281 ", "\r\n211 1 1 1 netmail\r\n", "\r\nSubject: Private\r\n",
                           "\r\n220 0 <1a2b3c4d@2=3A5020/1.4>\r\n"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part;
  }
  EXPECT_TRUE(run.out.ends_with("\r\n205 Connection closing\r\n"));
  // The login name belongs in the log, the password must not appear there. Both places are joined
  // so that the check covers a log in either.
  const std::string log = read("base/mirlet.log") + read("mirlet.log");
  EXPECT_NE(log.find("NNTP standard input logged in as reader"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
}

TEST_F(NntpProgramTest, HostileInputEndsInTheRightErrorAndChangesNoMessage) {
  control("");
  const std::string before = read("base/msghdr.bbs") + read("base/msgtxt.bbs");
  // The explicit length 6 keeps the zero byte and the space after it; without it the string would
  // end at the zero. The session also stops without QUIT, which must still give exit code 0.
  const ProgramRun run = inetd(std::string(5000, 'x') + "\r\n" + std::string("\x01\xff\x80 \0 ", 6) +
                               "\r\nAUTHINFO USER reader\r\nAUTHINFO PASS wrong\r\nGROUP ../../etc\r\nPOST\r\n"
                               "GROUP fidotest\r\n");
  EXPECT_EQ(run.exit_code, 0);
  // One answer per line sent, after the greeting: seven lines in, seven answers out. An exact
  // comparison shows that the overlong line was dropped whole, with no remainder of it read as
  // another command.
  const std::string expected =
      "200 MIRLET news server ready, posting allowed\r\n501 Command line longer than 512 characters\r\n"
      "500 Unknown command\r\n381 Password required\r\n481 Authentication failed\r\n411 No such newsgroup\r\n"
      "480 Authentication required for posting\r\n211 2 1 2 fidotest\r\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(read("base/msghdr.bbs") + read("base/msgtxt.bbs"), before);
  EXPECT_NE(read("mirlet.log").find("login as reader failed"), std::string::npos);
  EXPECT_EQ(read("mirlet.log").find("wrong"), std::string::npos);
}

// A reader posts through the real program: a quoted-printable latin-1
// echomail and a netmail; both are written, and read back as articles.
TEST_F(NntpProgramTest, InetdTakesAPostAndShowsItBack) {
  control("origin The point\r\n");
  const ProgramRun post = inetd(
      "AUTHINFO USER reader\r\nAUTHINFO PASS s3cret\r\nPOST\r\nNewsgroups: fidotest\r\nSubject: =?ISO-8859-1?Q?Caf=E9?=\r\n"
      "References: <1a2b3c4d@2=3A5020/1.4>\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nCaf=E9 for all\r\n..a dotted line\r\n.\r\n"
      "POST\r\nNewsgroups: netmail\r\nSubject: Private\r\n\r\nTo: Sam Boss, 2:5020/1\r\n\r\nHi Sam\r\n.\r\nQUIT\r\n");
  EXPECT_EQ(post.exit_code, 0) << post.err;
  std::size_t posted = 0;
  // Moving one past each hit keeps the search from finding the same answer again. The leading CR
  // LF ties the match to the start of a line.
  for (std::size_t at = 0; (at = post.out.find("\r\n240 Article received, MSGID 2:5020/1.4 ", at)) != std::string::npos; ++at) {
    ++posted;
  }
  EXPECT_EQ(posted, 2u) << post.out;
  // The fixture's netmail is number 1, so the posted one becomes 2; the name is tried in both
  // cases. The "To:" line at the top of the article body gives the recipient of the netmail.
  EXPECT_NE((read("net/2.MSG") + read("net/2.msg")).find("\rHi Sam\r"), std::string::npos);

  // A second process reads the post back, so it must come from the files. It is article 3 because
  // the fixture put two messages in the group.
  const ProgramRun back = inetd("GROUP fidotest\r\nARTICLE 3\r\nQUIT\r\n");
  // The subject goes in as a Q-encoded ISO-8859-1 word and returns B-encoded in UTF-8. The doubled
  // dot is NNTP's dot-stuffing: a line that starts with a dot travels with a second one in both
  // directions.
  for (const char* part : {"\r\n211 3 1 3 fidotest\r\n", "\r\nFrom: \"Point User\" <Point_User@p4.f1.n5020.z2.fidonet.org>\r\n",
                           "\r\nSubject: =?UTF-8?B?Q2Fmw6k=?=\r\n", "\r\nReferences: <1a2b3c4d@2=3A5020/1.4>\r\n",
                           "\r\n\r\nCaf\xc3\xa9 for all\r\n..a dotted line\r\n", "\r\n * Origin: The point (2:5020/1.4)\r\n"}) {
    EXPECT_NE(back.out.find(part), std::string::npos) << part << " in " << back.out;
  }
}

// A million-line POST, and one with a line far over the limit, are read to
// their end and refused; nothing is written, and the reader goes on.
TEST_F(NntpProgramTest, AnOversizedPostIsRefusedAndWritesNothing) {
  control("");
  const std::string before = read("base/msghdr.bbs") + read("base/msgtxt.bbs");
  std::string lines;
  lines.reserve(3000000);
  // A million lines of 3 bytes make 3,000,000 bytes, far beyond the limit of 65536, though no
  // single line is long.
  for (int i = 0; i < 1000000; ++i) lines += "x\r\n";
  // The second article breaks both limits with its 100000 characters, and the line limit is the
  // one reported. The GROUP at the end must get its normal answer, which shows that no rest of an
  // article was taken for commands.
  const ProgramRun run = inetd("AUTHINFO USER reader\r\nAUTHINFO PASS s3cret\r\nPOST\r\nNewsgroups: fidotest\r\n"
                               "Subject: big\r\n\r\n" + lines + ".\r\nPOST\r\nNewsgroups: fidotest\r\nSubject: wide\r\n\r\n" +
                               std::string(100000, 'y') + "\r\n.\r\nGROUP fidotest\r\nQUIT\r\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  for (const char* part : {"\r\n441 Not posted: the article is longer than 65536 bytes\r\n",
                           "\r\n441 Not posted: a line of the article is longer than 998 characters\r\n",
                           "\r\n211 2 1 2 fidotest\r\n"}) {
    EXPECT_NE(run.out.find(part), std::string::npos) << part << " in " << run.out.substr(0, 2000);
  }
  EXPECT_EQ(read("base/msghdr.bbs") + read("base/msgtxt.bbs"), before);
}

// The address of `port` on the loopback interface.
sockaddr_in loopback_address(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port and address go into the structure in network byte order, hence htons and htonl.
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A reader of the listening server: sends `commands` and reads until the
// server closes the connection.
std::string talk(int port, const std::string& commands) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback_address(port);
  // Failures come back as text that no server answer equals: a comparison in the caller fails, and
  // a caller inside wait_until can try again.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "<no connection>";
  }
  if (!commands.empty() && ::write(fd, commands.data(), commands.size()) < 0) {
    ::close(fd);
    return "<write failed>";
  }
  std::string got;
  char buffer[4096];
  // read gives 0 once the server has closed. So `commands` must end in QUIT, or the server must
  // close by itself, as it does on a timeout or a refusal; otherwise this waits on.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return got;
}

TEST_F(NntpProgramTest, TheListeningServerServesReadersUpToItsBound) {
  const int port = testing_support::free_tcp_port();
  // The timeout of 10 s is long enough to keep the silent first reader connected while the second
  // one is tried.
  control("nntp listen 127.0.0.1:" + std::to_string(port) + "\r\nnntp connections 1\r\nnntp timeout 10\r\n");
  BackgroundProgram server(MIRLET_BINARY, {"nntp"}, dir_.path(), {"TZ=UTC0"}, dir_ / "server.out");
  ASSERT_TRUE(server_listening());
  EXPECT_EQ(talk(port, "GROUP fidotest\r\nQUIT\r\n"),
            "200 MIRLET news server ready, posting allowed\r\n211 2 1 2 fidotest\r\n205 Connection closing\r\n");
  // One reader at a time: a second one, while the first waits, is turned away.
  // (The process of the reader before may take a moment to end.)
  int first = -1;
  // Each try closes the socket of the one before and opens a new one. The successful try leaves
  // `first` open, and that connection takes the only place.
  ASSERT_TRUE(testing_support::wait_until(5, [&] {
    if (first >= 0) ::close(first);
    first = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback_address(port);
    // Reading one byte less than the zeroed buffer holds keeps a terminating zero for the
    // string_view.
    char greeting[64] = {};
    return ::connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::read(first, greeting, sizeof greeting - 1) > 0 && std::string_view(greeting).starts_with("200 ");
  }));
  EXPECT_EQ(talk(port, ""), "400 Too many readers at once, try again later\r\n");
  ::close(first);
  // The place is free only when the server has noticed the close, so this retries instead of
  // asking once.
  EXPECT_TRUE(testing_support::wait_until(5, [&] {
    return talk(port, "QUIT\r\n") == "200 MIRLET news server ready, posting allowed\r\n205 Connection closing\r\n";
  }));
  EXPECT_TRUE(server.stop());
}

TEST_F(NntpProgramTest, AReaderSilentForTheTimeoutIsDisconnected) {
  const int port = testing_support::free_tcp_port();
  control("nntp listen 127.0.0.1:" + std::to_string(port) + "\r\nnntp timeout 1\r\n");
  BackgroundProgram server(MIRLET_BINARY, {"nntp"}, dir_.path(), {"TZ=UTC0"}, dir_ / "server.out");
  ASSERT_TRUE(server_listening());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(talk(port, ""), "200 MIRLET news server ready, posting allowed\r\n400 Idle for too long, closing\r\n");
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The lower bound leaves a tenth of a second of slack below the 1 s timeout, the upper one room
  // for a slow machine.
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 5.0);
  // The log line may be written after the connection is closed, so it is waited for.
  EXPECT_TRUE(testing_support::wait_until(5, [&] { return read("mirlet.log").find("idle for 1 seconds: closed") != std::string::npos; }))
      << read("mirlet.log");
  EXPECT_TRUE(server.stop());
}

// Two readers post at the same moment: the point's lock has them written one
// after the other, each stored once with a MSGID of its own.
TEST_F(NntpProgramTest, TwoReadersPostingAtOnceAreBothStoredWithMsgidsOfTheirOwn) {
  const int port = testing_support::free_tcp_port();
  // With fewer than two connections one of the readers could be turned away, and the posts would
  // not compete for the lock.
  control("nntp listen 127.0.0.1:" + std::to_string(port) + "\r\nnntp connections 4\r\n");
  BackgroundProgram server(MIRLET_BINARY, {"nntp"}, dir_.path(), {"TZ=UTC0"}, dir_ / "server.out");
  ASSERT_TRUE(server_listening());
  std::string answers[2];
  {
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
      // `i` is captured by value because the loop changes it while the threads run. Each thread
      // writes only its own element of `answers`, so no mutex is needed.
      readers.emplace_back([&, i] {
        answers[i] = talk(port, "AUTHINFO USER reader\r\nAUTHINFO PASS s3cret\r\nPOST\r\nNewsgroups: fidotest\r\n"
                                "Subject: At once " + std::to_string(i) + "\r\n\r\nReader " + std::to_string(i) +
                                "\r\n.\r\nQUIT\r\n");
      });
    }
    // The join must come before `answers` is read, and before the vector goes: destroying a thread
    // that is still joinable ends the whole process.
    for (std::thread& t : readers) t.join();
  }
  std::vector<std::string> msgids;
  for (const std::string& a : answers) {
    const std::size_t at = a.find("\r\n240 Article received, MSGID ");
    ASSERT_NE(at, std::string::npos) << a;
    msgids.push_back(a.substr(at + 31, a.find("\r\n", at + 2) - at - 31));
  }
  // Both posts carry the point's one address, so only the serials can make the MSGIDs differ.
  EXPECT_NE(msgids[0], msgids[1]);
  const ProgramRun over = inetd("GROUP fidotest\r\nOVER 1-\r\nQUIT\r\n");
  EXPECT_NE(over.out.find("\r\n211 4 1 4 fidotest\r\n"), std::string::npos) << over.out;
  for (int i = 0; i < 2; ++i) {
    // OVER separates its fields with tabs, so a tab on either side matches the complete subject
    // and not part of a longer one.
    const std::string subject = "\tAt once " + std::to_string(i) + "\t";
    const std::size_t first = over.out.find(subject);
    EXPECT_NE(first, std::string::npos) << over.out;
    EXPECT_EQ(over.out.find(subject, first + 1), std::string::npos) << "stored once: " << over.out;
  }
  EXPECT_TRUE(server.stop());
}

// What a run left when it was cut off (here the unpacking of a bundle whose
// packets were put in place but which could not be deleted) is finished
// before a post is written, as every run finishes it first.
TEST_F(NntpProgramTest, APostFinishesWhatAnInterruptedRunLeftFirst) {
  const std::optional<std::string> zip = testing_support::find_on_path("zip");
  if (!zip) {
    // FAIL returns from the test, so the skip is reached only outside CI.
    if (testing_support::under_ci()) FAIL() << "zip is not installed";
    GTEST_SKIP() << "zip is not installed";
  }
  control("inbound in\r\n");
  testing_support::FixturePacket packet;
  testing_support::FixtureMessage m;
  m.orig_node = 1;
  m.dest_node = 1;
  m.orig_net = 5020;
  m.dest_net = 5020;
  m.text = "AREA:FIDOTEST\rFrom the bundle\r";
  packet.messages = {m};
  // The packet is written outside the inbound directory, so the toss finds it only inside the
  // bundle. With -j, zip stores it without its directory.
  write("packets/00000001.PKT", testing_support::packet_bytes(packet));
  write("in/.keep", "");
  ASSERT_EQ(testing_support::run_program(*zip, {"-j", "-q", dir_ / "in/0000fff6.mo0", dir_ / "packets/00000001.PKT"},
                                         dir_.path(), {})
                .exit_code,
            0);
  {
    testing_support::ScopedCurrentDir cwd(dir_.path());
    // The toss is run by mirlet_entry inside the test process, where the fault is set, and finds
    // its files through the current directory. The exit code is checked with EXPECT, so
    // clear_faults is reached even if it differs.
    host::inject_fault(host::FaultOp::remove, EIO);
    EXPECT_EQ(mirlet_entry({"toss"}, {"TZ=UTC0"}), 28);
    host::clear_faults();
  }
  // The bundle must still be there, or nothing would be left to finish and the rest of the test
  // would prove nothing.
  ASSERT_TRUE(testing_support::file_exists(dir_ / "in/0000fff6.mo0"));
  const ProgramRun post = inetd("AUTHINFO USER reader\r\nAUTHINFO PASS s3cret\r\nPOST\r\nNewsgroups: fidotest\r\n"
                                "Subject: After\r\n\r\nPosted after\r\n.\r\nQUIT\r\n");
  EXPECT_NE(post.out.find("\r\n240 "), std::string::npos) << post.out << post.err;
  const std::string log = read("mirlet.log");
  const std::size_t finished = log.find("unpacking of in/0000fff6.mo0");
  const std::size_t posted = log.find("Posted message");
  // The order in the log is the proof: the line about the unpacking has to stand before the one
  // about the post.
  EXPECT_NE(finished, std::string::npos) << log;
  EXPECT_LT(finished, posted) << log;
  // The unpacking is finished (the bundle gone, its packet waiting for the
  // next toss), and the post written after it.
  EXPECT_EQ(testing_support::list_dir(dir_ / "in"), (std::vector<std::string>{".keep", "00000001.pkt"}));
  const ProgramRun over = inetd("GROUP fidotest\r\nOVER 1-\r\nQUIT\r\n");
  // Three is the fixture's two messages and the post. The bundle's message is not counted, as its
  // packet has not been tossed yet.
  EXPECT_NE(over.out.find("\r\n211 3 1 3 fidotest\r\n"), std::string::npos) << over.out;
  EXPECT_NE(over.out.find("\tAfter\t"), std::string::npos) << over.out;
}

TEST_F(NntpProgramTest, AnAddressTakenAlreadyEndsTheServerWithExitCode40) {
  const int port = testing_support::free_tcp_port();
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback_address(port);
  // Holding the port with a listening socket of the test's own makes the server's attempt fail.
  // The program is then run in the foreground, so it has to end by itself.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  control("nntp listen 127.0.0.1:" + std::to_string(port) + "\r\n");
  const ProgramRun run = testing_support::run_program(MIRLET_BINARY, {"nntp"}, dir_.path(), {"TZ=UTC0"});
  ::close(taken);
  EXPECT_EQ(run.exit_code, 40);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("Unable to listen for news readers"), std::string::npos) << run.err;
  // The text stops at the colon because the reason after it is not compared.
  EXPECT_NE(run.err.find("cannot listen on 127.0.0.1:" + std::to_string(port) + ": "), std::string::npos) << run.err;
}

TEST_F(NntpProgramTest, TinReadsEveryGroup) {
  const std::optional<std::string> tin = testing_support::find_on_path("tin");
  if (!tin) {
    if (testing_support::under_ci()) FAIL() << "tin is not installed, and CI must have it";
    GTEST_SKIP() << "tin is not installed";
  }
  const int port = testing_support::free_tcp_port();
  control("nntp listen 127.0.0.1:" + std::to_string(port) + "\r\n");
  // A colon with no numbers after it means subscribed with nothing read, so all articles count as
  // unread.
  write("home/newsrc", "fidotest:\nru.test:\nnetmail:\n");
  // tin logs in from its .newsauth: server, password, login.
  write("home/.newsauth", "127.0.0.1 s3cret reader\n");
  // The file holds a password, so only its owner may read or write it.
  std::filesystem::permissions(dir_ / "home/.newsauth", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
  BackgroundProgram server(MIRLET_BINARY, {"nntp"}, dir_.path(), {"TZ=UTC0"}, dir_ / "server.out");
  ASSERT_TRUE(server_listening());
  // -S saves every unread article of the subscribed groups, as a batch.
  const ProgramRun run = testing_support::run_program(
      *tin, {"-r", "-g", "127.0.0.1", "-p", std::to_string(port), "-f", dir_ / "home/newsrc", "-S", "-v", "-s", dir_ / "saved", "-q", "-d"},
      dir_.path(), {"HOME=" + (dir_ / "home"), "TZ=UTC0", "LANG=C.UTF-8", "TERM=dumb", "PATH=/usr/bin:/bin"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Two articles in fidotest, one in ru.test and one in netmail make the 4; the last needs the
  // login to have worked.
  EXPECT_NE(run.out.find("Saved 4 articles from 3 groups"), std::string::npos) << run.out << "\n--\n" << run.err;
  const std::string first = read("saved/fidotest/1");
  EXPECT_NE(first.find("Subject: Hello\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\nHello world\n"), std::string::npos) << first;
  EXPECT_NE(read("saved/fidotest/2").find("References: <1a2b3c4d@2=3A5020/1.4>\n"), std::string::npos);
  // tin turns the dots of a group name into directories, so ru.test is saved under ru/test.
  EXPECT_NE(read("saved/ru/test/1").find("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"), std::string::npos) << read("saved/ru/test/1");
  EXPECT_NE(read("saved/netmail/1").find("Just for you"), std::string::npos);
  EXPECT_TRUE(server.stop());
}

}  // namespace
