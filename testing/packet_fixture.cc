#include "testing/packet_fixture.h"

namespace testing_support {

namespace {

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string packet_bytes(const FixturePacket& packet) {
  std::string out;
  // Header: nodes, date (2026-12-22 10:00:00), baud, type, nets, product, serial.
  for (std::uint16_t v : {10, 10, 2026, 11, 22, 10, 0, 0, 0}) put16(out, v);
  put16(out, packet.packet_type);
  put16(out, 250);
  put16(out, 250);
  out.push_back(0);
  out.push_back(0);
  std::string password = packet.password.substr(0, 8);
  password.resize(8, '\0');
  out += password;
  for (std::uint16_t v : {2, 2, 0, 0, 0, 0, 2, 2, 0, 5, 0, 0}) put16(out, v);  // zones, reserved, zones, points, product data

  for (const FixtureMessage& m : packet.messages) {
    for (std::uint16_t v : {m.msg_type, m.orig_node, m.dest_node, m.orig_net, m.dest_net, m.attribute, m.cost}) {
      put16(out, v);
    }
    for (const std::string* s : {&m.date, &m.to, &m.from, &m.subject, &m.text}) {
      out += *s;
      out.push_back('\0');
    }
  }
  if (packet.terminator) put16(out, 0);
  return out;
}

std::string echomail_text(const std::string& area, const std::vector<std::string>& body) {
  std::string text = "AREA:" + area + "\r";
  for (const std::string& line : body) text += line + "\r";
  text += "--- Boss tosser 2.0\r * Origin: The boss node (2:250/10)\rSEEN-BY: 250/10 11\r";
  return text;
}

std::vector<std::string> packet_subjects(const std::string& bytes) {
  std::vector<std::string> subjects;
  std::size_t pos = 0;
  while (pos + 58 <= bytes.size()) {
    pos += 58;  // the packet header
    while (pos + 2 <= bytes.size() && (bytes[pos] != 0 || bytes[pos + 1] != 0)) {
      pos += 14;  // the packed-message header
      std::string fields[5];  // date, to, from, subject, text
      for (std::string& field : fields) {
        const std::size_t nul = bytes.find('\0', pos);
        if (nul == std::string::npos) return subjects;
        field = bytes.substr(pos, nul - pos);
        pos = nul + 1;
      }
      subjects.push_back(fields[3]);
    }
    pos += 2;  // the closing zero word
  }
  return subjects;
}

}  // namespace testing_support
