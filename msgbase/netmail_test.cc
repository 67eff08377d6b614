#include "msgbase/netmail.h"

#include <filesystem>

#include "frame/log.h"
#include "frame/run_config.h"
#include "host/dir.h"
#include "host/error.h"
#include "host/fault.h"
#include "host/file.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/stored_message.h"
#include "packet/packet_format.h"

namespace {

class NetmailTest : public FrameTest {
 protected:
  NetmailTest() { write("NET/.keep", ""); }
  NetmailFolder folder() const { return NetmailFolder{"NET\\", std::nullopt, {}, std::nullopt, {}}; }
  std::string message(const std::string& name) const { return read("NET/" + name); }
};

TEST(NetmailNumberTest, AllLeadingDigitsCount) {
  const struct {
    const char* name;
    std::uint32_t number;
  } cases[] = {
      {"1.MSG", 1},       {"0042.MSG", 42},     {"10000.MSG", 10000},       {"README.MSG", 0},
      {"12abc.MSG", 12},  {".MSG", 0},          {"99999999999999.MSG", 2147483647u},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_message_number(c.name), c.number) << c.name;
}

TEST_F(NetmailTest, NextNumberIsOneMoreThanTheLargestInTheFolder) {
  const struct {
    std::vector<std::string> files;
    std::uint32_t next;
  } cases[] = {
      {{}, 1},
      {{"1.MSG", "7.MSG", "README.MSG"}, 8},
      {{"0042.MSG", "3.msg"}, 43},
      {{"9999.MSG", "10000.MSG"}, 10001},
      {{"5.MSG", "900.TXT", ".950.MSG", "800.MSG/inside"}, 6},  // other extensions, hidden files, folders
  };
  for (const auto& c : cases) {
    testing_support::TempDir dir;
    for (const std::string& f : c.files) testing_support::write_file(dir / f, "");
    NetmailFolder f{dir.path() + "\\", std::nullopt, {}, std::nullopt, {}};
    EXPECT_EQ(next_msg_number(f), c.next) << (c.files.empty() ? "(empty)" : c.files.back());
  }
}

TEST_F(NetmailTest, InboundNetmailKeepsThePackedAddressesAndAttribute) {
  StoredMsgHeader current;
  current.from_name = "Joe Node";
  current.to_name = "Point Sysop";
  current.subject = "Hi";
  current.date_time = "05 Mar 91  14:02:33";
  const PackedMsgHeader packed{2, 10, 5, 250, 251, 0x0183, 7};
  write("NET/3.MSG", "earlier");
  NetmailFolder f = folder();
  EXPECT_EQ(write_netmail(f, current, packed, "Hello\r"), 4u);
  EXPECT_EQ(write_netmail(f, current, packed, ""), 5u);

  Bytes expected;
  expected.text("Joe Node", 36).text("Point Sysop", 36).text("Hi", 72).text("05 Mar 91  14:02:33", 20);
  expected.u16(0).u16(5).u16(10).u16(7).u16(250).u16(251);  // times read, dest node, orig node, cost, orig/dest net
  expected.zeros(10).u16(0x0183).u16(0);                    // zones, points, reply, attribute, next reply
  EXPECT_EQ(message("4.MSG"), expected.str() + "Hello\r");
  EXPECT_EQ(message("5.MSG"), expected.str());  // an empty text: exactly 190 bytes
  EXPECT_EQ(message("5.MSG").size(), kStoredMsgHeaderSize);
  EXPECT_EQ(message("3.MSG"), "earlier");
}

TEST_F(NetmailTest, ANumberTakenMeanwhileIsPassedOverNotReplaced) {
  write("NET/2.MSG", "");
  NetmailFolder f = folder();
  EXPECT_EQ(next_msg_number(f), 3u);
  write("NET/3.msg", "another program's message");
  write("NET/4.MSG", "and another");
  EXPECT_EQ(write_netmail(f, StoredMsgHeader{}, PackedMsgHeader{}, "mine"), 5u);
  EXPECT_EQ(message("3.msg"), "another program's message");
  EXPECT_EQ(message("4.MSG"), "and another");
  EXPECT_EQ(message("5.MSG").substr(kStoredMsgHeaderSize), "mine");
}

// A message staged as n.MSG whose number another program takes before it
// is put in place goes to the next free number, and the console and the
// log both name that one.
TEST_F(NetmailTest, AStagedMessageWhoseNumberIsTakenIsNamedWhereItWent) {
  NetmailFolder f = folder();
  const std::uint32_t staged = stage_netmail(f, StoredMsgHeader{}, PackedMsgHeader{}, "mine");
  ASSERT_EQ(staged, 1u);
  write("NET/1.MSG", "the editor's message");
  ASSERT_TRUE(log_open("POINT.LOG"));
  console_.out.clear();
  EXPECT_TRUE(publish_all_staged(f));
  log_close();
  EXPECT_EQ(message("1.MSG"), "the editor's message");
  EXPECT_EQ(message("2.MSG").substr(kStoredMsgHeaderSize), "mine");
  EXPECT_EQ(console_.out, "    1.MSG was taken meanwhile: stored as 2.MSG\n");
  EXPECT_NE(read("POINT.LOG").find("Netmail 1.MSG was taken meanwhile, stored as 2.MSG"), std::string::npos);
}

// A link in the folder holds its number: a new message is written neither
// through it nor under its name, and the file it leads to is untouched.
TEST_F(NetmailTest, ALinkHoldsItsNumberAndIsNeverWrittenThrough) {
  write("NET/2.MSG", "");
  write("outside.msg", "outside");
  std::filesystem::create_symlink(path("outside.msg"), path("NET/7.MSG"));
  NetmailFolder f = folder();
  EXPECT_EQ(next_msg_number(f), 8u);
  // Taken after the listing: the next number is passed over as well.
  std::filesystem::create_symlink(path("nowhere.msg"), path("NET/8.msg"));
  EXPECT_EQ(write_netmail(f, StoredMsgHeader{}, PackedMsgHeader{}, "mine"), 9u);
  EXPECT_EQ(message("9.MSG").substr(kStoredMsgHeaderSize), "mine");
  EXPECT_EQ(read("outside.msg"), "outside");
  EXPECT_FALSE(std::filesystem::exists(path("nowhere.msg")));
  EXPECT_TRUE(std::filesystem::is_symlink(path("NET/8.msg")));
}

TEST_F(NetmailTest, NoFolderNoMessage) {
  NetmailFolder f{"MISSING\\", std::nullopt, {}, std::nullopt, {}};
  EXPECT_EQ(write_netmail(f, StoredMsgHeader{}, PackedMsgHeader{}, "x"), 0u);
}

// Writing n messages lists the folder once: the work grows with n, not n².
TEST_F(NetmailTest, ManyMessagesListTheFolderOnce) {
  for (int n = 1; n <= 300; ++n) write("NET/" + std::to_string(n) + ".msg", "");
  NetmailFolder f = folder();
  const std::uint64_t before = host::directory_reads();
  for (std::uint32_t n = 301; n <= 3300; ++n) ASSERT_EQ(write_netmail(f, StoredMsgHeader{}, PackedMsgHeader{}, ""), n);
  EXPECT_LE(host::directory_reads() - before, 2u);
  EXPECT_EQ(testing_support::list_dir(path("NET")).size(), 3301u);
}

// Staging hundreds of messages has the file system synced in the
// background as they are staged; each staged file is whole.
TEST_F(NetmailTest, StagedMessagesAreSyncedInTheBackgroundAsTheyAreStaged) {
  NetmailFolder f = folder();
  for (std::uint32_t n = 1; n <= 600; ++n) {
    ASSERT_EQ(stage_netmail(f, StoredMsgHeader{}, PackedMsgHeader{}, "text " + std::to_string(n)), n);
  }
  EXPECT_TRUE(testing_support::wait_until(10, [&] { return f.background_sync.syncs_done() > 0; }));
  f.background_sync.stop();
  EXPECT_EQ(f.staged.size(), 600u);
  for (std::uint32_t n : {1u, 256u, 600u}) {
    EXPECT_EQ(message(".MIRLET." + std::to_string(n) + ".NEW").substr(kStoredMsgHeaderSize), "text " + std::to_string(n));
  }
}

// A few staged messages are synced one by one and then the folder's names,
// many with one sync of the file system; either way a failed sync is
// reported, and the sync succeeds once the host does.
TEST_F(NetmailTest, StagedMessagesAreSyncedOneByOneOrWithTheFileSystem) {
  const struct {
    std::uint32_t staged;
    std::uint64_t syncs;  // the changing calls of one sync of them all
  } cases[] = {{1, 2}, {16, 17}, {17, 1}, {300, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.staged);
    NetmailFolder f = folder();
    for (std::uint32_t n = 0; n < c.staged; ++n) ASSERT_NE(stage_netmail(f, StoredMsgHeader{}, PackedMsgHeader{}, "x"), 0u);
    f.background_sync.stop();
    host::clear_faults();
    ASSERT_TRUE(sync_staged(f));
    EXPECT_EQ(host::changing_calls(), c.syncs);
    for (std::uint64_t k = 1; k <= c.syncs; ++k) {
      host::clear_faults();
      host::fail_changing_call(k, EIO);
      EXPECT_FALSE(sync_staged(f)) << k;
      EXPECT_EQ(host::last_error(), EIO);
    }
    host::clear_faults();
    for (std::uint32_t n : f.staged) ASSERT_TRUE(host::delete_file(staged_message_path("NET\\", n)));
  }
}

class AttachTest : public NetmailTest {
 protected:
  RunConfig config() const {
    RunConfig c;
    c.outbound = "C:\\OUT\\";
    c.netmail = "NET\\";
    return c;
  }
};

TEST_F(AttachTest, AttachMessageAnnouncesTheBundle) {
  const NetAddress own{2, 250, 10, 5};
  const NetAddress boss{2, 250, 10, 0};
  NetmailFolder f = folder();
  ASSERT_TRUE(log_open("POINT.LOG"));
  write_attach_netmail(config(), f, own, boss, "00000000.mo0");
  log_close();

  Bytes expected;
  expected.text("ARCmail", 36).text("Sysop", 36).text("C:\\OUT\\00000000.MO0", 72).text("22 Dec 26  14:02:33", 20);
  expected.u16(0).u16(10).u16(10).u16(0).u16(250).u16(250).zeros(10).u16(0x0191).u16(0);
  EXPECT_EQ(message("1.MSG"), expected.str() + "\x01" "FMPT 5\r\x01" "FLAGS TFS\r");
  EXPECT_EQ(read("POINT.LOG"), "# 14:02:33  Generating netmail [1.MSG]\r\n");
}

TEST_F(AttachTest, AttributeAndTextFollowTheOptionsAndTheFakenet) {
  const struct {
    bool crash, hold, fakenet;
    std::uint16_t attribute;
    std::string text;
  } cases[] = {
      {false, false, false, 0x0191, "\x01" "FMPT 5\r\x01" "FLAGS TFS\r"},
      {true, false, false, 0x0193, "\x01" "FMPT 5\r\x01" "FLAGS TFS\r"},
      {false, true, false, 0x0391, "\x01" "FMPT 5\r\x01" "FLAGS TFS\r"},
      {true, true, true, 0x0393, ""},
      {false, false, true, 0x0191, ""},
  };
  const NetAddress own{1, 999, 5, 5};
  const NetAddress boss{2, 280, 100, 0};
  NetmailFolder f = folder();
  std::uint32_t n = 0;
  for (const auto& c : cases) {
    RunConfig cfg = config();
    cfg.crash_attach = c.crash;
    cfg.hold_attach = c.hold;
    cfg.fakenet_set = c.fakenet;
    write_attach_netmail(cfg, f, own, boss, "02CFFFA1.TU0");
    const std::string msg = message(std::to_string(++n) + ".MSG");
    ASSERT_EQ(msg.size(), kStoredMsgHeaderSize + c.text.size()) << n;
    const StoredMsgHeader h =
        decode_stored_header(std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), kStoredMsgHeaderSize));
    EXPECT_EQ(h.attribute, c.attribute) << n;
    EXPECT_EQ(h.orig_net, 999);
    EXPECT_EQ(h.orig_node, 5);
    EXPECT_EQ(h.dest_net, 280);
    EXPECT_EQ(h.dest_node, 100);
    EXPECT_EQ(msg.substr(kStoredMsgHeaderSize), c.text) << n;
  }
}

TEST_F(AttachTest, AnAttachThatCannotBeWrittenIsFatal9) {
  NetmailFolder missing{"MISSING\\", std::nullopt, {}, std::nullopt, {}};
  EXPECT_EQ(exit_code_of([&] { write_attach_netmail(config(), missing, {}, {}, "00000000.MO0"); }), 9);
  EXPECT_EQ(console_.err, "\n  Unable to write netmail\n  MISSING: No such file or directory\n");

  // A subject holds 71 characters; a longer bundle path would name another file.
  RunConfig long_path = config();
  long_path.outbound = "C:\\" + std::string(56, 'O') + "\\";  // 60 characters, with the name 72
  NetmailFolder f = folder();
  EXPECT_EQ(exit_code_of([&] { write_attach_netmail(long_path, f, {}, {}, "00000000.MO0"); }), 9);
  long_path.outbound = "C:\\" + std::string(55, 'O') + "\\";  // 71 in all: fits
  EXPECT_EQ(exit_code_of([&] { write_attach_netmail(long_path, f, {}, {}, "00000000.MO0"); }), std::nullopt);
  EXPECT_EQ(testing_support::list_dir(path("NET")), (std::vector<std::string>{".keep", "1.MSG"}));
}

}  // namespace
