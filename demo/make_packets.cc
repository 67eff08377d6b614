// Writes the demo's inbound packets from their description in a text file.
//
//   make-demo-packets <description file> <directory>
//
// The description holds one block per packet:
//
//   packet <file name> [password <text>]
//   message
//   from: <name>            to: / subject: / date: likewise
//   attribute: <number>     origin: <net>/<node>   dest: <net>/<node>
//   text:
//   <lines of the message text, each ended by CR in the packet>
//   .
//
// Lines beginning with ";" are comments.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/packet_fixture.h"

namespace {

using testing_support::FixtureMessage;
using testing_support::FixturePacket;

bool starts_with(const std::string& line, const char* prefix, std::string* rest) {
  std::string p(prefix);
  if (line.compare(0, p.size(), p) != 0) return false;
  *rest = line.substr(p.size());
  while (!rest->empty() && rest->front() == ' ') rest->erase(0, 1);
  return true;
}

void parse_net_node(const std::string& text, std::uint16_t* net, std::uint16_t* node) {
  unsigned a = 0, b = 0;
  if (std::sscanf(text.c_str(), "%u/%u", &a, &b) == 2) {
    *net = static_cast<std::uint16_t>(a);
    *node = static_cast<std::uint16_t>(b);
  }
}

bool write_packet(const std::string& dir, const std::string& name, const FixturePacket& packet) {
  std::ofstream out(dir + "/" + name, std::ios::binary);
  const std::string bytes = testing_support::packet_bytes(packet);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make-demo-packets <description> <directory>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "make-demo-packets: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string name;
  FixturePacket packet;
  bool in_text = false;
  std::string line, rest;
  auto flush = [&]() {
    if (name.empty()) return true;
    if (!write_packet(argv[2], name, packet)) {
      std::cerr << "make-demo-packets: cannot write " << name << "\n";
      return false;
    }
    return true;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_text) {
      if (line == ".") {
        in_text = false;
      } else {
        packet.messages.back().text += line + "\r";
      }
      continue;
    }
    if (line.empty() || line[0] == ';') continue;
    if (starts_with(line, "packet ", &rest)) {
      if (!flush()) return 1;
      packet = FixturePacket{};
      std::size_t blank = rest.find(' ');
      name = rest.substr(0, blank);
      std::string password;
      if (blank != std::string::npos && starts_with(rest.substr(blank + 1), "password ", &password)) {
        packet.password = password;
      }
    } else if (line == "message") {
      packet.messages.emplace_back();
    } else if (packet.messages.empty()) {
      std::cerr << "make-demo-packets: '" << line << "' outside a message\n";
      return 1;
    } else if (starts_with(line, "from:", &rest)) {
      packet.messages.back().from = rest;
    } else if (starts_with(line, "to:", &rest)) {
      packet.messages.back().to = rest;
    } else if (starts_with(line, "subject:", &rest)) {
      packet.messages.back().subject = rest;
    } else if (starts_with(line, "date:", &rest)) {
      packet.messages.back().date = rest;
    } else if (starts_with(line, "attribute:", &rest)) {
      packet.messages.back().attribute = static_cast<std::uint16_t>(std::strtoul(rest.c_str(), nullptr, 0));
    } else if (starts_with(line, "origin:", &rest)) {
      parse_net_node(rest, &packet.messages.back().orig_net, &packet.messages.back().orig_node);
    } else if (starts_with(line, "dest:", &rest)) {
      parse_net_node(rest, &packet.messages.back().dest_net, &packet.messages.back().dest_node);
    } else if (line == "text:") {
      in_text = true;
    } else {
      std::cerr << "make-demo-packets: cannot read '" << line << "'\n";
      return 1;
    }
  }
  return flush() ? 0 : 1;
}
