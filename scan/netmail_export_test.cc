#include "scan/netmail_export.h"


#include <cerrno>

#include "host/fault.h"
#include "mailer/mailer_test_support.h"
#include "packet/packet_format.h"

namespace {

// A packed message as a packet holds it.
struct Packed {
  PackedMsgHeader header;
  std::string date, to, from, subject, text;
};

// The header and the messages of the packet `bytes`; `whole` tells whether
// it ends with its terminator right behind the last message.
struct Packet {
  PacketHeader header;
  std::vector<Packed> messages;
  bool whole = false;
};

Packet parse(const std::string& bytes) {
  Packet p;
  if (bytes.size() < kPacketHeaderSize) return p;
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  p.header = decode_packet_header(std::span<const std::uint8_t, kPacketHeaderSize>(data, kPacketHeaderSize));
  std::size_t pos = kPacketHeaderSize;
  while (pos + 2 <= bytes.size()) {
    if (bytes[pos] == 0 && bytes[pos + 1] == 0) {
      p.whole = pos + 2 == bytes.size();
      return p;
    }
    if (pos + kPackedMsgHeaderSize > bytes.size()) return p;
    Packed m;
    m.header = decode_packed_header(std::span<const std::uint8_t, kPackedMsgHeaderSize>(data + pos, kPackedMsgHeaderSize));
    pos += kPackedMsgHeaderSize;
    for (std::string* field : {&m.date, &m.to, &m.from, &m.subject, &m.text}) {
      const std::size_t nul = bytes.find('\0', pos);
      if (nul == std::string::npos) return p;
      *field = bytes.substr(pos, nul - pos);
      pos = nul + 1;
    }
    p.messages.push_back(m);
  }
  return p;
}

class NetmailExportTest : public MailerTest {
 protected:
  NetmailExportTest() {
    run_.config.mailer = MailerMode::bso;
    run_.config.wait_seconds = 0.2;
    run_.config.password = "PASSWORD";
    run_.config.password_set = true;
  }
  ~NetmailExportTest() override { host::clear_faults(); }

  // A netmail the user wrote: local, to the boss's area manager.
  void user_netmail(const std::string& name, const std::string& subject, std::uint16_t extra = 0) {
    write_stored(name, subject, 250, 10, "Point Sysop", kMsgLocal | kMsgPrivate | extra, "22 Dec 26  10:00:00",
                 "\x01" "FMPT 5\r" + subject + " body\r");
  }
  // The folder of the tests below: two netmail to send, and what is never sent.
  void lay_out_folder() {
    user_netmail("1.MSG", "+FIDO.TEST");
    user_netmail("2.MSG", "Hello boss", kMsgKillSent | kMsgCrash);
    write_stored("3.MSG", "Incoming", 250, 5, "Boss Sysop", kMsgPrivate);                  // not local
    write_stored("4.MSG", "Old", 250, 10, "Point Sysop", kMsgLocal | kMsgSent);           // sent already
    write_stored("5.MSG", "OUT\\00000000.TU0", 250, 10, "ARCmail", 0x0191);                // a bundle's attach
  }
  std::string out_packet() const { return read("OUT/00fa000a.out"); }
  std::uint16_t attribute_of(const std::string& name) const {
    const std::string bytes = read("NET/" + name);
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[kStoredAttributeOffset]) |
                                      (static_cast<unsigned char>(bytes[kStoredAttributeOffset + 1]) << 8));
  }
};

TEST_F(NetmailExportTest, TheUsersNetmailGoesIntoTheBossPacketAndIsMarked) {
  lay_out_folder();
  const std::string incoming = read("NET/3.MSG");
  ASSERT_TRUE(log_open("POINT.LOG"));
  export_netmail(run_);
  log_close();
  const Packet p = parse(out_packet());
  EXPECT_TRUE(p.whole);
  EXPECT_EQ(p.header.orig_point, 5);
  EXPECT_EQ(p.header.dest_node, 10);
  EXPECT_EQ(packet_password_text(p.header), "PASSWORD");
  ASSERT_EQ(p.messages.size(), 2u);
  std::map<std::string, Packed> by_subject;
  for (const Packed& m : p.messages) by_subject[m.subject] = m;
  ASSERT_EQ(by_subject.count("+FIDO.TEST"), 1u);
  const Packed& areafix = by_subject["+FIDO.TEST"];
  EXPECT_EQ(areafix.text, "\x01" "FMPT 5\r+FIDO.TEST body\r");
  EXPECT_EQ(areafix.from, "Point Sysop");
  EXPECT_EQ(areafix.to, "Sysop");
  EXPECT_EQ(areafix.date, "22 Dec 26  10:00:00");
  EXPECT_EQ(areafix.header.dest_net, 250);
  EXPECT_EQ(areafix.header.dest_node, 10);
  EXPECT_EQ(areafix.header.attribute, kMsgPrivate);  // local, sent and kill bits stay here
  EXPECT_EQ(by_subject["Hello boss"].header.attribute, kMsgPrivate | kMsgCrash);
  // 1.MSG is marked Sent; 2.MSG asked to be killed; the rest is untouched.
  EXPECT_EQ(attribute_of("1.MSG"), kMsgLocal | kMsgPrivate | kMsgSent);
  EXPECT_EQ(netmail(), (std::vector<std::string>{"1.MSG", "3.MSG", "4.MSG", "5.MSG"}));
  EXPECT_EQ(read("NET/3.MSG"), incoming);
  EXPECT_EQ(outbound(), std::vector<std::string>{"00fa000a.out"});
  EXPECT_FALSE(testing_support::file_exists(path("BASE/NETMAIL.JNL")));
  EXPECT_NE(console_.out.find("\n  Packing netmail for 2:250/10 ...\n"), std::string::npos);
  EXPECT_NE(console_.out.find("    1.MSG -> 2:250/10\n"), std::string::npos);
  EXPECT_NE(read("POINT.LOG").find("# 14:02:33  2 netmail message(s) packed into OUT/00fa000a.out"), std::string::npos);

  // Nothing more to send the next time, and nothing on the disk changes.
  console_.out.clear();
  host::clear_faults();
  export_netmail(run_);
  EXPECT_EQ(console_.out, "\n  Packing netmail for 2:250/10 ...\n    No netmail to send\n");
  EXPECT_EQ(host::changing_calls(), 0u);
  EXPECT_EQ(parse(out_packet()).messages.size(), 2u);
  EXPECT_EQ(outbound(), std::vector<std::string>{"00fa000a.out"});
}

TEST_F(NetmailExportTest, FieldsThatFillTheStoredHeaderAreCutToThePacketsFields) {
  // An editor filled every string of the header to its last byte, no NUL.
  user_netmail("1.MSG", "placeholder");
  std::string bytes = read("NET/1.MSG");
  const std::string from(kStoredNameSize, 'F'), to(kStoredNameSize, 'T'), subject(kStoredSubjectSize, 'S');
  const std::string date = std::string("22 Dec 26  10:00:00") + "X";
  ASSERT_EQ(date.size(), kStoredDateSize);
  bytes.replace(0, from.size() + to.size() + subject.size() + date.size(), from + to + subject + date);
  write("NET/1.MSG", bytes);
  user_netmail("2.MSG", "Behind it");
  export_netmail(run_);

  const std::string out = out_packet();
  const Packet p = parse(out);
  EXPECT_TRUE(p.whole);
  ASSERT_EQ(p.messages.size(), 2u);
  const Packed* full = p.messages[0].subject == "Behind it" ? &p.messages[1] : &p.messages[0];
  // Each string with its NUL fills its field of the packet and no more.
  EXPECT_EQ(full->date, date.substr(0, kPackedDateSize - 1));
  EXPECT_EQ(full->to, to.substr(0, kPackedNameSize - 1));
  EXPECT_EQ(full->from, from.substr(0, kPackedNameSize - 1));
  EXPECT_EQ(full->subject, subject.substr(0, kPackedSubjectSize - 1));
  EXPECT_EQ(full->text, "\x01" "FMPT 5\rplaceholder body\r");
  const std::size_t strings = out.find(full->date);
  ASSERT_NE(strings, std::string::npos);
  EXPECT_EQ(out.substr(strings, kPackedDateSize + 2 * kPackedNameSize + kPackedSubjectSize),
            full->date + '\0' + full->to + '\0' + full->from + '\0' + full->subject + '\0');
  const Packed* behind = full == &p.messages[0] ? &p.messages[1] : &p.messages[0];
  EXPECT_EQ(behind->subject, "Behind it");
  EXPECT_EQ(behind->text, "\x01" "FMPT 5\rBehind it body\r");
}

TEST_F(NetmailExportTest, AWaitingPacketIsAppendedToAndCrashOrHoldChooseTheFile) {
  user_netmail("1.MSG", "first");
  export_netmail(run_);
  user_netmail("2.MSG", "second");
  export_netmail(run_);
  const Packet p = parse(out_packet());
  EXPECT_TRUE(p.whole);
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[0].subject, "first");
  EXPECT_EQ(p.messages[1].subject, "second");
  run_.config.hold_attach = true;
  user_netmail("3.MSG", "held");
  export_netmail(run_);
  EXPECT_EQ(parse(read("OUT/00fa000a.hut")).messages.size(), 1u);
}

TEST_F(NetmailExportTest, AnAttachedFileIsListedInTheFlowFile) {
  write("files/report.txt", "the report");
  const std::string report = std::filesystem::weakly_canonical(path("files/report.txt")).string();
  write_stored("1.MSG", report, 250, 10, "Point Sysop", kMsgLocal | kMsgFileAttached);
  export_netmail(run_);
  EXPECT_EQ(read("OUT/00fa000a.flo"), report + "\n");
  EXPECT_EQ(parse(out_packet()).messages.size(), 1u);
}

TEST_F(NetmailExportTest, AMailerThatKeepsTheFlagLeavesEverythingForTheNextRun) {
  lay_out_folder();
  write("OUT/00fa000a.bsy", std::to_string(getppid()));
  EXPECT_EQ(exit_code_of([&] { export_netmail(run_); }), 29);
  EXPECT_FALSE(testing_support::file_exists(path("OUT/00fa000a.out")));
  EXPECT_EQ(attribute_of("1.MSG"), kMsgLocal | kMsgPrivate);
  std::filesystem::remove(path("OUT/00fa000a.bsy"));
  recover_interrupted_netmail_export(run_);
  EXPECT_EQ(parse(out_packet()).messages.size(), 2u);
  EXPECT_EQ(attribute_of("1.MSG"), kMsgLocal | kMsgPrivate | kMsgSent);
  EXPECT_EQ(netmail(), (std::vector<std::string>{"1.MSG", "3.MSG", "4.MSG", "5.MSG"}));
}

// Failing or killed at any changing call, an export is finished by the next
// run: each message in the boss's packet once, and marked.
TEST_F(NetmailExportTest, AnExportStoppedAnywhereSendsEachMessageOnce) {
  user_netmail("1.MSG", "waiting");
  export_netmail(run_);  // a packet waits already: the export appends
  const std::string waiting = out_packet();
  lay_out_folder();
  const auto folder = [this] {
    std::map<std::string, std::string> files;
    for (const std::string& name : netmail()) files[name] = read("NET/" + name);
    return files;
  };
  const std::map<std::string, std::string> before = folder();
  host::clear_faults();
  export_netmail(run_);
  const std::uint64_t calls = host::changing_calls();
  const std::string want_packet = out_packet();
  const std::map<std::string, std::string> want_folder = folder();
  ASSERT_EQ(parse(want_packet).messages.size(), 3u);
  for (bool kill : {false, true}) {
    for (std::uint64_t k = 1; k <= calls; ++k) {
      clear_outbound_and_netmail();
      write("OUT/00fa000a.out", waiting);
      for (const auto& [name, bytes] : before) write("NET/" + name, bytes);
      std::filesystem::remove(path("BASE/NETMAIL.JNL"));
      if (kill) {
        ASSERT_FALSE(testing_support::exit_of_killed_run(k, [&] { export_netmail(run_); })) << k;
      } else {
        host::clear_faults();
        host::fail_changing_call(k, EIO);
        exit_code_of([&] { export_netmail(run_); });
        host::clear_faults();
      }
      EXPECT_EQ(exit_code_of([&] { recover_interrupted_netmail_export(run_); }), std::nullopt)
          << (kill ? "killed" : "failed") << " at " << k << ": " << console_.err;
      EXPECT_EQ(exit_code_of([&] { export_netmail(run_); }), std::nullopt) << k;
      const Packet p = parse(out_packet());
      EXPECT_TRUE(p.whole) << (kill ? "killed" : "failed") << " at " << k;
      EXPECT_EQ(p.messages.size(), 3u) << (kill ? "killed" : "failed") << " at " << k;
      EXPECT_EQ(folder(), want_folder) << (kill ? "killed" : "failed") << " at " << k;
      EXPECT_EQ(outbound(), std::vector<std::string>{"00fa000a.out"}) << k;
    }
  }
}

// A netmail that is a link to a file outside the folder is neither sent nor
// marked nor killed: the file it leads to stays byte for byte as it was, and
// the log names the link.
TEST_F(NetmailExportTest, AMessageThatIsASymbolicLinkIsNeitherSentNorMarked) {
  user_netmail("1.MSG", "in the folder");
  user_netmail("2.MSG", "outside");
  user_netmail("3.MSG", "outside, kill when sent", kMsgKillSent);
  for (const char* name : {"2.MSG", "3.MSG"}) {
    const std::string outside = path(std::string("outside-") + name);
    std::filesystem::rename(path(std::string("NET/") + name), outside);
    std::filesystem::create_symlink(outside, path(std::string("NET/") + name));
  }
  const std::string before2 = read("outside-2.MSG");
  const std::string before3 = read("outside-3.MSG");
  ASSERT_TRUE(log_open("POINT.LOG"));
  export_netmail(run_);
  log_close();
  const Packet p = parse(out_packet());
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].subject, "in the folder");
  EXPECT_EQ(attribute_of("1.MSG"), kMsgLocal | kMsgPrivate | kMsgSent);
  EXPECT_EQ(read("outside-2.MSG"), before2);
  EXPECT_EQ(read("outside-3.MSG"), before3);
  EXPECT_EQ(netmail(), (std::vector<std::string>{"1.MSG", "2.MSG", "3.MSG"}));
  EXPECT_TRUE(std::filesystem::is_symlink(path("NET/3.MSG")));
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("NET/2.MSG is a symbolic link: passed over"), std::string::npos) << log;
  EXPECT_NE(log.find("NET/3.MSG is a symbolic link: passed over"), std::string::npos) << log;
}

}  // namespace
