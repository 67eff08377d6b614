// The fixture of the scan tests: a point 2:250/10.5 below 2:250/10 in a
// temporary directory, with a message base BASE\, a netmail folder NET\ and an
// outbound directory OUT\, the areas NET.CHAT (board 2), FIDO.TEST (3) and
// LOCAL (1), and a fake archiver that logs its arguments and appends the
// packet to the bundle, so a bundle holds its packets byte for byte.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frame/run_state.h"
#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/stored_message.h"
#include "packet/packet_format.h"

class ScanTest : public BaseTest {
 protected:
  ScanTest() {
    write("NET/.keep", "");
    write("OUT/.keep", "");
    write("fakearc",
          "#!/bin/sh\n"
          "printf '%s\\n' \"$@\" >> \"$(dirname \"$0\")/archiver.log\"\n"
          "cat \"$3\" >> \"$2\"\n");
    chmod(path("fakearc").c_str(), 0755);
    RunConfig& c = run_.config;
    c.hudson = "BASE\\";
    c.netmail = "NET\\";
    c.outbound = "OUT\\";
    c.address = "2:250/10.5";
    c.bossnode = "2:250/10";
    c.compress_program = path("fakearc");
    c.compress_command = path("fakearc") + " a %a %f";
    run_.areas = {{2, "NET.CHAT"}, {3, "Fido.Test"}, {1, "LOCAL"}};
  }
  // Adds a message to the base and gives it the attribute `attr` (by default
  // entered here and not yet sent); returns its position.
  int add_local(int board, const std::string& text, std::uint8_t attr = kAttrLocal | kAttrUnexported,
                const std::string& subject = "Local message") {
    const bool was_open = base_.has_value();
    MessageBase& base = open_base();
    StoredMsgHeader m;
    m.from_name = "Point Sysop";
    m.to_name = "All";
    m.subject = subject;
    m.date_time = "22 Dec 26  09:40:00";
    const int position = base_count(base);
    add_message(base, board, m, text);
    HeaderRecord h;
    EXPECT_TRUE(base_read_header_at(base, position, h));
    h.msg_attr = attr;
    EXPECT_TRUE(base_write_header(base, h));
    if (!was_open) close_base();
    return position;
  }

  // ECHOMAIL.BBS listing `positions`.
  void write_echomail_list(const std::vector<int>& positions) {
    Bytes b;
    for (int p : positions) b.u16(static_cast<std::uint16_t>(p));
    write("BASE/ECHOMAIL.BBS", b.str());
  }

  std::uint8_t attr_at(int position) {
    const bool was_open = base_.has_value();
    HeaderRecord h;
    EXPECT_TRUE(base_read_header_at(open_base(), position, h));
    if (!was_open) close_base();
    return h.msg_attr;
  }

  // Removes every bundle, packet and stored message.
  void clear_outbound_and_netmail() {
    for (const std::string& name : outbound()) std::filesystem::remove(path("OUT/" + name));
    for (const std::string& name : netmail()) std::filesystem::remove(path("NET/" + name));
  }

  // The names in OUT\ and NET\ (without the .keep files).
  std::vector<std::string> outbound() const { return names_in("OUT"); }
  std::vector<std::string> netmail() const { return names_in("NET"); }
  std::vector<std::string> names_in(const std::string& dir) const {
    std::vector<std::string> names = testing_support::list_dir(path(dir));
    std::erase(names, ".keep");
    return names;
  }

  // Writes the stored message NET\<name> with the given header fields, as the
  // bundler's attach messages look (or other netmail, with other values).
  void write_stored(const std::string& name, const std::string& subject, std::uint16_t dest_net = 250,
                    std::uint16_t dest_node = 10, const std::string& from = "ARCmail",
                    std::uint16_t attribute = 0x0191, const std::string& date = "05 Dec 26  13:45:00") {
    StoredMsgHeader h;
    h.from_name = from;
    h.to_name = "Sysop";
    h.subject = subject;
    h.date_time = date;
    h.dest_net = dest_net;
    h.dest_node = dest_node;
    h.attribute = attribute;
    const auto bytes = encode_stored_header(h);
    write("NET/" + name, std::string(bytes.begin(), bytes.end()));
  }

  RunState run_;
};

