// The fixture of the tests of the hand-off to the mailer: a point 2:250/10.5
// below 2:250/10 in a temporary directory, with a message base BASE\, a
// netmail folder NET\ and an outbound directory OUT\, and helpers to write
// stored messages and look at the folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "frame/run_state.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/stored_message.h"

class MailerTest : public BaseTest {
 protected:
  MailerTest() {
    write("NET/.keep", "");
    write("OUT/.keep", "");
    RunConfig& c = run_.config;
    c.hudson = "BASE\\";
    c.netmail = "NET\\";
    c.outbound = "OUT\\";
    c.address = "2:250/10.5";
    c.bossnode = "2:250/10";
  }

  // Removes every bundle, packet, flow file and stored message.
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
                    std::uint16_t attribute = 0x0191, const std::string& date = "05 Dec 26  13:45:00",
                    const std::string& text = "") {
    StoredMsgHeader h;
    h.from_name = from;
    h.to_name = "Sysop";
    h.subject = subject;
    h.date_time = date;
    h.dest_net = dest_net;
    h.dest_node = dest_node;
    h.attribute = attribute;
    const auto bytes = encode_stored_header(h);
    write("NET/" + name, std::string(bytes.begin(), bytes.end()) + text);
  }

  RunState run_;
};
