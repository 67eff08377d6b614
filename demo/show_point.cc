// Shows what a point's message stores hold: every message of the Hudson base
// and every stored message of the netmail folder, texts included.
//
//   show-point <message base directory> <netmail directory>
//
// Directories are given as MIRLET takes them (DOS form, drive letters through
// DOS_DRIVE_X).  Lines of a text end in CR; kludge lines (0x01) show as "^A".
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/dir.h"
#include "host/file.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"

namespace {

void print_text(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\r') {
      std::printf("      | %s\n", line.c_str());
      line.clear();
    } else if (c == '\x01') {
      line += "^A";
    } else if (c != '\n') {
      line.push_back(c);
    }
  }
  if (!line.empty()) std::printf("      | %s\n", line.c_str());
}

std::string with_separator(std::string dir) {
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: show-point <message base directory> <netmail directory>\n");
    return 2;
  }
  const std::string base_dir = with_separator(argv[1]);
  const std::string net_dir = with_separator(argv[2]);

  std::optional<MessageBase> base = base_open(base_dir);
  if (!base) {
    std::fprintf(stderr, "show-point: cannot open the message base in %s\n", base_dir.c_str());
    return 1;
  }
  std::printf("Message base %s: %d message(s)\n", base_dir.c_str(), base_count(*base));
  for (int p = 0; p < base_count(*base); ++p) {
    HeaderRecord h;
    if (!base_read_header_at(*base, p, h)) continue;
    std::printf("  #%d board %d, %s %s, from %s to %s: %s\n", h.msg_num, h.board, h.post_date.c_str(),
                h.post_time.c_str(), h.from_name.c_str(), h.to_name.c_str(), h.subject.c_str());
    print_text(base_read_text(*base, h).value_or(""));
  }
  base.reset();

  std::vector<std::pair<std::uint32_t, std::string>> names;
  host::DirSearch search = host::dir_search(net_dir + "*.MSG");
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    names.emplace_back(stored_message_number(found->name), found->name);
  }
  std::sort(names.begin(), names.end());
  std::printf("Netmail folder %s: %zu message(s)\n", net_dir.c_str(), names.size());
  for (const auto& [number, name] : names) {
    std::optional<host::File> file = host::open_file(net_dir + name, host::OpenMode::read);
    if (!file) continue;
    std::string bytes(1 << 20, '\0');
    bytes.resize(file->read(bytes.data(), bytes.size()).value_or(0));
    const StoredMsgHeader h = decode_stored_header(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), std::min(bytes.size(), kStoredMsgHeaderSize)));
    std::printf("  %s %s, from %s (%u/%u) to %s (%u/%u), attribute 0x%04X: %s\n", name.c_str(), h.date_time.c_str(),
                h.from_name.c_str(), h.orig_net, h.orig_node, h.to_name.c_str(), h.dest_net, h.dest_node, h.attribute,
                h.subject.c_str());
    print_text(bytes.size() > kStoredMsgHeaderSize ? bytes.substr(kStoredMsgHeaderSize) : std::string());
  }
  return 0;
}
