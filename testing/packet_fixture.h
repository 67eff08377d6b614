// Packets for tests, benchmarks and the demo, built byte by byte here rather
// than by the program's own packet code, so that a fault in that code cannot
// hide itself in its fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct FixtureMessage {
  std::uint16_t msg_type = 2;
  std::uint16_t orig_node = 10;
  std::uint16_t dest_node = 10;
  std::uint16_t orig_net = 250;
  std::uint16_t dest_net = 250;
  std::uint16_t attribute = 0;
  std::uint16_t cost = 0;
  std::string date = "22 Dec 26  10:00:00";
  std::string to = "All";
  std::string from = "Joe Node";
  std::string subject = "Hello";
  std::string text;  // as it stands in the packet, without its NUL
};

struct FixturePacket {
  std::uint16_t packet_type = 2;
  std::string password;  // up to 8 bytes, NUL-padded
  std::vector<FixtureMessage> messages;
  bool terminator = true;  // the closing zero word
};

// The bytes of `packet` as a packet file.
std::string packet_bytes(const FixturePacket& packet);

// An echomail text: the AREA line, the body lines, a tear line, an origin line
// and a SEEN-BY line, each ended by CR.
std::string echomail_text(const std::string& area, const std::vector<std::string>& body);

// The subjects of the messages in `bytes`: one type-2 packet, or several
// one after another as an archiver that only appends makes a bundle of them.
std::vector<std::string> packet_subjects(const std::string& bytes);

}  // namespace testing_support
