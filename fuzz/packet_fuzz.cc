// Fuzz target: an inbound packet, tossed into an empty message base held in
// memory and a netmail folder in a scratch directory.
//
// The input is the packet file.  Bit 0 of the packet header's baud word
// (offset 16), which the toss does not read, turns on -s (cutting echomail
// at its SEEN-BY lines), so that both ways of storing echomail are fuzzed.
//
// Checked for every input: each packed message the toss counts went either
// into the base or into the netmail folder; every stored message has a
// readable header and text, in a board of a carried area, and is counted in
// the traffic table; the base is sound (base_check finds nothing); a packet
// taken as damaged stores nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/traffic.h"
#include "fuzz_support.h"
#include "host/console.h"
#include "host/file.h"
#include "msgbase/base_check.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"
#include "packet/packet_format.h"
#include "toss/toss_packet.h"

namespace {

constexpr std::size_t kBaudOffset = 16;
constexpr std::size_t kTypeOffset = 18;

RunState make_run(bool strip_seen_by) {
  RunState run;
  run.areas = {{1, "LOCAL"}, {2, "NET.CHAT"}, {3, "FIDO.TEST"}, {0, "ZERO"}, {300, "FAR"}};
  run.config.strip_seen_by = strip_seen_by;
  return run;
}

void check_base(MessageBase& base, const TrafficTable& traffic) {
  std::array<std::uint64_t, 4> text_bytes{};
  std::array<int, 4> messages{};
  for (int p = 0; p < base_count(base); ++p) {
    HeaderRecord header;
    FUZZ_CHECK(base_read_header_at(base, p, header));
    // A fresh base numbers its messages 1, 2, ... in position order.
    FUZZ_CHECK(header.msg_num == p + 1);
    FUZZ_CHECK(header.board >= 1 && header.board <= 3);
    const std::optional<std::string> text = base_read_text(base, header);
    FUZZ_CHECK(text.has_value());
    FUZZ_CHECK(text->find('\0') == std::string::npos);
    FUZZ_CHECK(text->size() <= static_cast<std::size_t>(header.num_blocks) * kTextBlockChars);
    text_bytes[header.board] += text->size();
    ++messages[header.board];
  }
  for (int board = 1; board <= 3; ++board) {
    const TrafficEntry counted = traffic_of(traffic, board);
    FUZZ_CHECK(counted.messages == messages[static_cast<std::size_t>(board)]);
    // The traffic counts the whole text, AREA line included.
    FUZZ_CHECK(counted.bytes >= text_bytes[static_cast<std::size_t>(board)]);
  }
  for (int board : {0, 4, 200}) FUZZ_CHECK(traffic_of(traffic, board).messages == 0);

  std::optional<std::vector<std::string>> found = base_check(base, false);
  FUZZ_CHECK(found.has_value());
  FUZZ_CHECK(found->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string net_dir = fuzz_support::scratch_dir("NET");
  static std::string console;
  host::capture_console(&console, &console);

  std::optional<MessageBase> base = base_open_files({host::File::in_memory(), host::File::in_memory(),
                                                     host::File::in_memory(), host::File::in_memory(),
                                                     host::File::in_memory()});
  FUZZ_CHECK(base.has_value());
  const bool strip_seen_by = size > kBaudOffset && (data[kBaudOffset] & 1) != 0;
  RunState run = make_run(strip_seen_by);
  NetmailFolder folder{net_dir + "/", std::nullopt, {}, std::nullopt, {}};
  host::File packet = host::File::in_memory(std::vector<std::uint8_t>(data, data + size));

  try {
    const TossResult result = toss_packet_file(run, *base, folder, packet, "FUZZ.PKT");
    FUZZ_CHECK(!result.refused);  // no password is configured
    const std::size_t staged = folder.staged.size();
    FUZZ_CHECK(result.messages >= 0);
    FUZZ_CHECK(static_cast<std::size_t>(result.messages) == static_cast<std::size_t>(base_count(*base)) + staged);
    const bool not_type2 = size < kPacketHeaderSize || (data[kTypeOffset] | (data[kTypeOffset + 1] << 8)) != kPacketType2;
    FUZZ_CHECK(result.damaged == not_type2);
    if (result.damaged) FUZZ_CHECK(result.messages == 0);
    check_base(*base, run.traffic);
    // Each staged message is a whole stored message under its staging name.
    for (std::uint32_t number : folder.staged) {
      std::optional<std::vector<std::uint8_t>> bytes = fuzz_support::read_file(staged_message_path(folder.dir, number));
      FUZZ_CHECK(bytes.has_value());
      FUZZ_CHECK(bytes->size() >= kStoredMsgHeaderSize);
    }
    FUZZ_CHECK(fuzz_support::list_dir(net_dir).size() == staged);
  } catch (const RunExit& exit) {
    // A fatal error ends a run.  With the base in memory and nothing to read
    // from disk, only a full base (7) or a netmail folder that cannot be
    // written (9) may end this one.
    FUZZ_CHECK(exit.code == static_cast<int>(FatalError::base_access) ||
               exit.code == static_cast<int>(FatalError::write_netmail));
  }

  fuzz_support::empty_dir(net_dir);
  host::capture_console(nullptr, nullptr);
  console.clear();
  return 0;
}
