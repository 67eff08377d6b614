#include "scan/scan.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/lock.h"

#include "frame/text.h"
#include "host/ascii.h"
#include "scan/scan_test_support.h"

namespace {

class ScansTest : public ScanTest {};

TEST_F(ScansTest, WithoutAUsableListTheListScanChangesNothing) {
  add_local(2, "Hi\r");
  const std::string headers = read("BASE/MSGHDR.BBS");
  EXPECT_EQ(scan_echomail_list(run_), -1);  // absent
  write("BASE/ECHOMAIL.BBS", "");
  EXPECT_EQ(scan_echomail_list(run_), -1);  // empty: it stays
  EXPECT_TRUE(testing_support::file_exists(path("BASE/ECHOMAIL.BBS")));
  EXPECT_EQ(read("BASE/MSGHDR.BBS"), headers);
  EXPECT_EQ(console_.out, "");
  EXPECT_TRUE(outbound().empty());
  EXPECT_EQ(testing_support::open_files_under(path("BASE")), std::vector<std::string>{});
}

TEST_F(ScansTest, AMessageListedTwiceGoesOutOnce) {
  for (int i = 0; i < 4; ++i) add_local(1, "other\r", 0);
  const int position = add_local(2, "Hi\r");
  write_echomail_list({position, position});
  const std::string headers = read("BASE/MSGHDR.BBS");
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(scan_echomail_list(run_), 1);
  log_close();
  EXPECT_EQ(console_.out,
            "\n  Checking unscanned messages in ECHOMAIL.BBS ...\n"
            "    5: NET.CHAT -> 2:250/10\n"
            "\n  Generating ARCmail bundle, destined for 2:250/10 ...\n");
  EXPECT_FALSE(testing_support::file_exists(path("BASE/ECHOMAIL.BBS")));
  // Only the export bit of that header changed on disk.
  std::string expected = headers;
  expected[position * kHeaderRecordSize + 24] = static_cast<char>(kAttrLocal);
  EXPECT_EQ(read("BASE/MSGHDR.BBS"), expected);
  EXPECT_EQ(outbound(), std::vector<std::string>{"00000000.TU0"});
  EXPECT_EQ(netmail(), std::vector<std::string>{"1.MSG"});
  EXPECT_EQ(read("POINT.LOG"),
            "# 14:02:33  Checking unscanned messages in ECHOMAIL.BBS\r\n"
            "# 14:02:33  1 message(s) incoporated into 6B2A82F9.PKT\r\n"
            "# 14:02:33  Generating ARCmail bundle for 2:250/10 ...\r\n"
            "# 14:02:33  Spawning " + path("fakearc") + " ...\r\n"
            "# 14:02:33  Attatching OUT/00000000.TU0\r\n"
            "# 14:02:33  Generating netmail [1.MSG]\r\n");
}

TEST_F(ScansTest, WhatQualifiesInEachScan) {
  const std::uint8_t waiting = kAttrLocal | kAttrUnexported;
  const struct {
    const char* what;
    int board;
    std::uint8_t attr;
    bool by_list;
    bool by_base;
  } cases[] = {
      {"local, not yet sent", 2, waiting, true, true},
      {"deleted", 2, waiting | kAttrDeleted, true, false},
      {"already sent", 2, kAttrLocal, false, false},
      {"tossed", 2, 0, false, false},
      {"not local", 2, kAttrUnexported, false, false},
      {"board without an area", 7, waiting, false, false},
  };
  for (bool by_list : {true, false}) {
    for (const auto& c : cases) {
      for (const char* name : {"MSGIDX.BBS", "MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
        write(std::string("BASE/") + name, "");
      }
      clear_outbound_and_netmail();
      const int position = add_local(c.board, "text\r", c.attr);
      console_.out.clear();
      const bool expected = by_list ? c.by_list : c.by_base;
      int result;
      if (by_list) {
        write_echomail_list({position});
        result = scan_echomail_list(run_);
      } else {
        result = scan_base(run_);
      }
      EXPECT_EQ(result, expected ? 1 : 0) << c.what << (by_list ? " by list" : " by base");
      EXPECT_EQ(outbound().size(), expected ? 1u : 0u) << c.what;
      EXPECT_EQ(console_.out.find("    No mail to send\n") != std::string::npos, !expected) << c.what;
      // A message of a board without an area keeps its bit for the next scan.
      if (!expected) {
        EXPECT_EQ(attr_at(position), c.attr) << c.what;
      }
    }
  }
}

TEST_F(ScansTest, ABoardOfTwoAreasGoesOutForEach) {
  run_.areas.push_back({2, "NET.CHAT.COPY"});
  add_local(2, "Hi\r");
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(scan_base(run_), 1);
  log_close();
  EXPECT_EQ(console_.out,
            "\n  Scanning messages, looking for outbound mail ...\n"
            "    1: NET.CHAT -> 2:250/10\n"
            "    1: NET.CHAT.COPY -> 2:250/10\n"
            "\n  Generating ARCmail bundle, destined for 2:250/10 ...\n");
  const std::string packet = read("OUT/00000000.TU0");
  // Both copies name the first area of the board.
  const std::string area = "AREA:NET.CHAT\r";
  ASSERT_NE(packet.find(area), std::string::npos);
  EXPECT_NE(packet.find(area, packet.find(area) + 1), std::string::npos);
  EXPECT_NE(read("POINT.LOG").find("# 14:02:33  Scanning messages 0 thru 1 ...\r\n"), std::string::npos);
  EXPECT_EQ(traffic_of(run_.traffic, 2).messages, 2);
}

TEST_F(ScansTest, NothingToSend) {
  add_local(2, "Hi\r", kAttrLocal);
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(scan_base(run_), 0);
  log_close();
  EXPECT_EQ(console_.out, "\n  Scanning messages, looking for outbound mail ...\n    No mail to send\n");
  EXPECT_NE(read("POINT.LOG").find("# 14:02:33  No mail to send\r\n"), std::string::npos);
  EXPECT_TRUE(outbound().empty());
  EXPECT_TRUE(netmail().empty());
}

TEST_F(ScansTest, EveryQualifyingMessageGoesIntoTheOnePacket) {
  // More than the 99 numbers of the old fixed list, and an ECHOMAIL.BBS of
  // more than 198 bytes with a trailing odd byte.
  std::vector<int> positions;
  for (int i = 0; i < 150; ++i) positions.push_back(add_local(1 + i % 3, "message " + std::to_string(i) + "\r"));
  write_echomail_list(positions);
  write("BASE/ECHOMAIL.BBS", read("BASE/ECHOMAIL.BBS") + "x");
  EXPECT_EQ(scan_echomail_list(run_), 1);
  const std::string packet = read("OUT/00000000.TU0");
  for (int i = 0; i < 150; ++i) {
    EXPECT_NE(packet.find("message " + std::to_string(i) + "\rSEEN-BY"), std::string::npos) << i;
    EXPECT_EQ(attr_at(positions[static_cast<std::size_t>(i)]), kAttrLocal) << i;
  }
  EXPECT_EQ(traffic_of(run_.traffic, 1).messages + traffic_of(run_.traffic, 2).messages +
                traffic_of(run_.traffic, 3).messages,
            150);
}

TEST_F(ScansTest, AnOutboundTooLongForAnAttachStopsBeforeAnythingIsMarked) {
  const int position = add_local(2, "Hi\r");
  run_.config.outbound = "C:\\" + std::string(57, 'O') + "\\";  // 61 + 12 characters
  const std::string headers = read("BASE/MSGHDR.BBS");
  EXPECT_EQ(exit_code_of([&] { scan_base(run_); }), 12);
  EXPECT_EQ(console_.err, "\n  The outbound directory " + run_.config.outbound +
                              " is too long to name a bundle in an attach message\n\n  Unable to create packet\n");
  EXPECT_EQ(read("BASE/MSGHDR.BBS"), headers);
  EXPECT_EQ(attr_at(position), kAttrLocal | kAttrUnexported);
}

// Packets are named by the second they are written in; two scans within one
// second still name theirs apart, so the second never replaces the first in
// the waiting bundle.
TEST_F(ScansTest, TwoScansInOneSecondNameTheirPacketsApart) {
  host::LockResult lock = host::lock_file("MIRLET.LCK", 0);
  ASSERT_TRUE(lock.lock.has_value());
  run_.lock = std::move(lock.lock);
  ASSERT_TRUE(log_open("POINT.LOG"));
  add_local(2, "first\r");
  EXPECT_EQ(scan_base(run_), 1);
  add_local(2, "second\r");
  EXPECT_EQ(scan_base(run_), 1);
  log_close();
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("1 message(s) incoporated into 6B2A82F9.PKT"), std::string::npos) << log;
  EXPECT_NE(log.find("1 message(s) incoporated into 6B2A82FA.PKT"), std::string::npos) << log;
  const std::string bundle = read("OUT/00000000.TU0");
  EXPECT_NE(bundle.find("first\r"), std::string::npos);
  EXPECT_NE(bundle.find("second\r"), std::string::npos);
  // The lock file remembers the last name for the next run.
  EXPECT_EQ(read("MIRLET.LCK"), "6B2A82FA");
}

TEST_F(ScansTest, ADamagedHeaderIsSkippedAndLoggedAndTheRestGoesOut) {
  const int damaged = add_local(2, "lost text\r");
  const int good = add_local(2, "fine\r");
  {
    MessageBase& base = open_base();
    HeaderRecord h;
    ASSERT_TRUE(base_read_header_at(base, damaged, h));
    h.start_block = 4000;  // far beyond the end of MSGTXT.BBS
    ASSERT_TRUE(base_write_header(base, h));
    close_base();
  }
  write_echomail_list({damaged, good, 9, good});  // 9: no such position
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(scan_echomail_list(run_), 1);
  log_close();
  const std::string log = read("POINT.LOG");
  EXPECT_NE(log.find("! 14:02:33  Message 1 has its text beyond the end of MSGTXT.BBS; it is not sent\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("# 14:02:33  ECHOMAIL.BBS lists position 9, which holds no message to send\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(attr_at(damaged), kAttrLocal | kAttrUnexported);
  EXPECT_EQ(attr_at(good), kAttrLocal);
  const std::string bundle = read("OUT/00000000.TU0");
  EXPECT_NE(bundle.find("fine\r"), std::string::npos);
  EXPECT_EQ(bundle.find("lost text"), std::string::npos);
}

// Entries a message editor adds while a scan runs are not lost with the list.
TEST_F(ScansTest, EntriesAddedToTheListDuringAScanStayListed) {
  const int position = add_local(2, "Hi\r");
  write_echomail_list({position});
  // The archiver is the moment the scan waits on; the editor writes then.
  write("fakearc",
        "#!/bin/sh\n"
        "cat \"$3\" >> \"$2\"\n"
        "printf '\\007\\000' >> \"$(dirname \"$0\")/BASE/ECHOMAIL.BBS\"\n");
  EXPECT_EQ(scan_echomail_list(run_), 1);
  EXPECT_EQ(read("BASE/ECHOMAIL.BBS"), std::string("\x07\0", 2));
}

// The list the scan writes back keeps the mode and group the point gave it,
// so that the message editor of another user in that group may still add
// to it.
TEST_F(ScansTest, TheRewrittenListKeepsItsModeAndGroup) {
  const int position = add_local(2, "Hi\r");
  write_echomail_list({position});
  const std::string list = path("BASE/ECHOMAIL.BBS");
  // As root, a group other than the process's own; otherwise its own.
  gid_t group = getegid();
  if (geteuid() == 0) {
    setgrent();
    while (const struct group* g = getgrent()) {
      if (g->gr_gid != group) {
        group = g->gr_gid;
        break;
      }
    }
    endgrent();
  }
  ASSERT_EQ(chown(list.c_str(), static_cast<uid_t>(-1), group), 0);
  ASSERT_EQ(chmod(list.c_str(), 0664), 0);
  write("fakearc",
        "#!/bin/sh\n"
        "cat \"$3\" >> \"$2\"\n"
        "printf '\\007\\000' >> \"$(dirname \"$0\")/BASE/ECHOMAIL.BBS\"\n");
  const mode_t old_mask = umask(022);  // a new file would not be group-writable
  EXPECT_EQ(scan_echomail_list(run_), 1);
  umask(old_mask);
  EXPECT_EQ(read("BASE/ECHOMAIL.BBS"), std::string("\x07\0", 2));
  struct stat st {};
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  EXPECT_EQ(st.st_gid, group);
  EXPECT_FALSE(testing_support::file_exists(path("BASE/ECHOMAIL.$$$")));
}

// A message editor numbers past 32767; such numbers are the unsigned 16-bit
// numbers they are.
TEST_F(ScansTest, NumbersPast32767AreFoundAndShownAsTheyAre) {
  add_local(2, "before\r", kAttrLocal);
  MessageBase& base = open_base();
  HeaderRecord h;
  h.msg_num = 32768;
  h.board = 2;
  h.msg_attr = kAttrLocal | kAttrUnexported;
  h.subject = "Past the signed numbers";
  ASSERT_TRUE(base_append(base, h, "from the editor\r"));
  EXPECT_EQ(base_info(base).high_msg, 32768);
  close_base();
  write_echomail_list({1});
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(scan_echomail_list(run_), 1);
  log_close();
  EXPECT_NE(console_.out.find("    32768: NET.CHAT -> 2:250/10\n"), std::string::npos) << console_.out;
  EXPECT_EQ(attr_at(1), kAttrLocal);
  EXPECT_NE(read("OUT/00000000.TU0").find("from the editor\r"), std::string::npos);
  // The full scan finds it the same way.
  MessageBase& again = open_base();
  ASSERT_TRUE(base_read_header_at(again, 1, h));
  EXPECT_EQ(base_find(again, 32768), 1);
  close_base();
}

}  // namespace
