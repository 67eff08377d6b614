// Support of the tests that run MIRLET whole over a small point and then look
// at everything the point holds: the messages of the base (and whether the
// base is consistent), the stored messages of the netmail folder, what is
// left in the inbound and outbound directories, and any file an interrupted
// run left behind.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/run.h"
#include "frame/frame_test_support.h"
#include "host/ascii.h"
#include "msgbase/base_check.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_message.h"
#include "testing/packet_fixture.h"
#include "toss/toss_test_support.h"

// The control file of the point 2:250/10.5 below 2:250/10, with its folders
// Base, Net, In and Out in `root`, and a fake archiver `root`/fakearc (which
// appends the packet to the bundle).
inline std::string point_control(const std::string& root) {
  return "address 2:250/10.5\r\nbossnode 2:250/10\r\nhudson " + root + "/Base\r\nnetmail " + root +
         "/Net\r\ninbound " + root + "/In\r\noutbound " + root + "/Out\r\nlogfile " + root +
         "/point.log\r\nhistory\r\ncompress " + root + "/fakearc a %a %f\r\n";
}
inline constexpr const char* kPointAreas = "1 LOCAL\r\n2 NET.CHAT\r\n";

// Lays out the point in `root`: its folders, MIRLET.CTL, AREAS.BBS and the
// fake archiver.
inline void lay_out_point_files(const std::string& root) {
  for (const char* dir : {"Base", "Net", "In", "Out"}) std::filesystem::create_directories(root + "/" + dir);
  testing_support::write_file(root + "/MIRLET.CTL", point_control(root));
  testing_support::write_file(root + "/AREAS.BBS", kPointAreas);
  testing_support::write_file(root + "/fakearc", "#!/bin/sh\ncat \"$3\" >> \"$2\"\n");
  std::filesystem::permissions(root + "/fakearc", std::filesystem::perms::owner_all);
}

// The two packets of the point's inbound, In/00000001.PKT and
// In/00000002.PKT: echomail of both areas, netmail, and echomail of an area
// the point does not carry; the first packet's third echomail (of LOCAL)
// holds `third_local_text`.
inline void write_point_packets(const std::string& root, const std::string& third_local_text) {
  testing_support::FixturePacket first;
  first.messages = {fixture_message("AREA:LOCAL\rfirst local\r", "one"),
                    fixture_message("AREA:NET.CHAT\rchat\r", "two"),
                    fixture_message("Netmail for the point\r", "mail"),
                    fixture_message("AREA:LOCAL\r" + third_local_text + "\r", "three"),
                    fixture_message("AREA:FAR.AWAY\rnot carried\r", "far")};
  testing_support::FixturePacket second;
  second.messages = {fixture_message("AREA:NET.CHAT\rmore chat\r", "four"),
                     fixture_message("More netmail\r", "mail 2")};
  testing_support::write_file(root + "/In/00000001.PKT", testing_support::packet_bytes(first));
  testing_support::write_file(root + "/In/00000002.PKT", testing_support::packet_bytes(second));
}

// A test that runs MIRLET whole, with what it writes to the console captured.
class AppTest : public FrameTest {
 protected:
  // Runs MIRLET with `args` and the environment `env`, the console emptied
  // first; returns its exit code.
  int run_mirlet(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    console_.out.clear();
    console_.err.clear();
    return mirlet_entry(args, env);
  }
};

// The bytes of a stored message "Stray" from Anna to All holding `text`.
inline std::string stray_message(const std::string& text) {
  StoredMsgHeader stray;
  stray.from_name = "Anna";
  stray.to_name = "All";
  stray.subject = "Stray";
  stray.date_time = "05 Mar 91  14:02:33";
  const auto bytes = encode_stored_header(stray);
  return std::string(bytes.begin(), bytes.end()) + text;
}

// What a point holds, in a form that compares independently of numbers and
// file order.
struct PointContents {
  std::multiset<std::string> base;      // "board|from|to|subject|text" of every message not deleted
  std::multiset<std::string> netmail;   // the bytes of every N.MSG
  std::vector<std::string> inbound;     // names left in the inbound directory
  std::vector<std::string> leftovers;   // hidden files and journals an interrupted run left
  std::vector<std::string> base_faults; // what the base check finds (empty: consistent)
};

inline PointContents read_point(const std::string& root) {
  PointContents p;
  for (const char* dir : {"Base", "Net", "In", "Out"}) {
    for (const std::string& name : testing_support::list_dir(root + "/" + dir)) {
      const std::string upper = host::upper_case(name);
      if (name.front() == '.' || upper.ends_with(".JNL") || upper.ends_with(".$$$")) {
        p.leftovers.push_back(std::string(dir) + "/" + name);
      }
    }
  }
  for (const std::string& name : testing_support::list_dir(root + "/In")) {
    if (name.front() != '.') p.inbound.push_back(name);
  }
  for (const std::string& name : testing_support::list_dir(root + "/Net")) {
    if (name.front() != '.' && host::upper_case(name).ends_with(".MSG")) {
      p.netmail.insert(testing_support::read_file(root + "/Net/" + name).value_or("?"));
    }
  }
  std::optional<MessageBase> base = base_open(root + "/Base/");
  if (!base) {
    p.base_faults.push_back("cannot be opened");
    return p;
  }
  std::optional<std::vector<std::string>> faults = base_check(*base, false);
  p.base_faults = faults.value_or(std::vector<std::string>{"cannot be checked"});
  for (int position = 0; position < base_count(*base); ++position) {
    HeaderRecord h;
    if (!base_read_header_at(*base, position, h)) {
      p.base_faults.push_back("header unreadable");
      continue;
    }
    if ((h.msg_attr & kAttrDeleted) != 0) continue;
    std::optional<std::string> text = base_read_text(*base, h);
    if (!text) p.base_faults.push_back("text unreadable");
    p.base.insert(std::to_string(h.board) + "|" + h.from_name + "|" + h.to_name + "|" + h.subject + "|" +
                  text.value_or("?"));
  }
  return p;
}

// A readable account of what differs between two points, for test messages.
inline std::string point_difference(const PointContents& got, const PointContents& want) {
  std::string out;
  auto diff = [&out](const char* what, const std::multiset<std::string>& a, const std::multiset<std::string>& b) {
    for (const std::string& s : b) {
      if (a.count(s) < b.count(s)) out += std::string(what) + " missing: " + s.substr(0, 60) + "\n";
    }
    for (const std::string& s : a) {
      if (a.count(s) > b.count(s)) out += std::string(what) + " extra: " + s.substr(0, 60) + "\n";
    }
  };
  diff("base", got.base, want.base);
  diff("netmail", got.netmail, want.netmail);
  for (const std::string& f : got.base_faults) out += "base fault: " + f + "\n";
  for (const std::string& f : got.leftovers) out += "left behind: " + f + "\n";
  if (got.inbound != want.inbound) out += "inbound differs\n";
  return out;
}
