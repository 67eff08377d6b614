// The fixture of the toss tests: a point in a temporary directory with a
// message base BASE\, a netmail folder NET\ and an inbound directory IN\, the
// areas LOCAL (board 1), NET.CHAT (2), FIDO.TEST (3) and ZERO (board 0), and
// helpers to look at what a toss stored.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "frame/run_state.h"
#include "msgbase/message_base.h"
#include "msgbase/msgbase_test_support.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"
#include "testing/packet_fixture.h"

// One message as the base holds it.
struct BaseMessage {
  HeaderRecord header;
  std::string text;
};

class TossTest : public BaseTest {
 protected:
  TossTest() {
    write("NET/.keep", "");
    write("IN/.keep", "");
    run_.config.hudson = "BASE\\";
    run_.config.netmail = "NET\\";
    run_.config.inbound = "IN\\";
    run_.areas = {{1, "LOCAL"}, {2, "NET.CHAT"}, {3, "FIDO.TEST"}, {0, "ZERO"}, {300, "FAR"}};
    // The packets of these tests repeat messages on purpose; the tests of
    // the duplicate check turn it on.
    run_.config.dupes = false;
  }
  // Empties the base, the netmail folder and the inbound directory.
  void reset_point() {
    close_base();
    for (const char* dir : {"BASE", "NET", "IN"}) {
      std::filesystem::remove_all(path(dir));
      write(std::string(dir) + "/.keep", "");
    }
  }

  void write_packet(const std::string& name, const testing_support::FixturePacket& packet) {
    write("IN/" + name, testing_support::packet_bytes(packet));
  }

  // Every message of the base, in position order.
  std::vector<BaseMessage> base_messages() {
    const bool was_open = base_.has_value();
    MessageBase& base = open_base();
    std::vector<BaseMessage> out;
    for (int p = 0; p < base_count(base); ++p) {
      BaseMessage m;
      EXPECT_TRUE(base_read_header_at(base, p, m.header));
      m.text = base_read_text(base, m.header).value_or("<unreadable>");
      out.push_back(m);
    }
    if (!was_open) close_base();
    return out;
  }

  // The header and text of the stored message NET\<name>.
  std::pair<StoredMsgHeader, std::string> stored(const std::string& name) const {
    const std::string bytes = read("NET/" + name);
    const StoredMsgHeader header = decode_stored_header(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::min(bytes.size(), kStoredMsgHeaderSize)));
    return {header, bytes.size() > kStoredMsgHeaderSize ? bytes.substr(kStoredMsgHeaderSize) : std::string()};
  }

  RunState run_;
};

// A packet of `messages`, with `password` in its header.
inline testing_support::FixturePacket packet_of(std::vector<testing_support::FixtureMessage> messages,
                                                std::string password = "") {
  testing_support::FixturePacket packet;
  packet.messages = std::move(messages);
  packet.password = std::move(password);
  return packet;
}

// A message of a fixture packet with the given text.
inline testing_support::FixtureMessage fixture_message(std::string text, std::string subject = "Hello") {
  testing_support::FixtureMessage m;
  m.text = std::move(text);
  m.subject = std::move(subject);
  return m;
}
