// Enters the demo's local echomail into a message base, as a message editor
// would: each message is added to its board, marked as entered here and not
// yet sent, and its position is listed in ECHOMAIL.BBS.
//
//   enter-demo-messages <description file> <message base directory>
//
// The description holds one block per message:
//
//   message
//   board: <number>
//   from: <name>      to: / subject: / date: ("22 Dec 26  09:15:00") likewise
//   text:
//   <lines of the text, each ended by CR in the base>
//   .
//
// Lines beginning with ";" are comments.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "host/file.h"
#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_message.h"

namespace {

struct LocalMessage {
  int board = 1;
  StoredMsgHeader header;
  std::string text;
};

bool field(const std::string& line, const std::string& name, std::string* value) {
  if (line.compare(0, name.size(), name) != 0) return false;
  *value = line.substr(name.size());
  while (!value->empty() && value->front() == ' ') value->erase(0, 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: enter-demo-messages <description> <message base directory>\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "enter-demo-messages: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<LocalMessage> messages;
  bool in_text = false;
  std::string line, value;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (in_text) {
      if (line == ".") {
        in_text = false;
      } else {
        messages.back().text += line + "\r";
      }
    } else if (line.empty() || line[0] == ';') {
      continue;
    } else if (line == "message") {
      messages.emplace_back();
    } else if (messages.empty()) {
      std::cerr << "enter-demo-messages: '" << line << "' outside a message\n";
      return 1;
    } else if (field(line, "board:", &value)) {
      messages.back().board = std::stoi(value);
    } else if (field(line, "from:", &value)) {
      messages.back().header.from_name = value;
    } else if (field(line, "to:", &value)) {
      messages.back().header.to_name = value;
    } else if (field(line, "subject:", &value)) {
      messages.back().header.subject = value;
    } else if (field(line, "date:", &value)) {
      messages.back().header.date_time = value;
    } else if (line == "text:") {
      in_text = true;
    } else {
      std::cerr << "enter-demo-messages: cannot read '" << line << "'\n";
      return 1;
    }
  }

  std::string dir = argv[2];
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  std::optional<MessageBase> base = base_open(dir);
  if (!base) {
    std::cerr << "enter-demo-messages: cannot open the message base in " << dir << "\n";
    return 1;
  }
  // As a message editor does: the messages and their ECHOMAIL.BBS entries
  // are written under the base's lock.
  std::string list;
  {
    BaseLockHold hold(*base);
    for (const LocalMessage& m : messages) {
      const int position = base_count(*base);
      add_message(*base, m.board, m.header, m.text);
      HeaderRecord header;
      if (!base_read_header_at(*base, position, header)) return 1;
      header.msg_attr = kAttrLocal | kAttrUnexported;
      if (!base_write_header(*base, header)) return 1;
      list.push_back(static_cast<char>(position & 0xFF));
      list.push_back(static_cast<char>(position >> 8));
    }
    std::optional<host::File> echomail = host::open_file(dir + "ECHOMAIL.BBS", host::OpenMode::append);
    if (!echomail || !echomail->write(list.data(), list.size()) || !echomail->close()) {
      std::cerr << "enter-demo-messages: cannot write ECHOMAIL.BBS\n";
      return 1;
    }
  }
  if (!base_close(*base)) {
    std::cerr << "enter-demo-messages: cannot close the message base in " << dir << "\n";
    return 1;
  }
  return 0;
}
