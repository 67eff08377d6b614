#include "scan/packet_writer.h"

#include <cstdlib>

#include "frame/address.h"
#include "frame/areas.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/path.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "packet/message_text.h"
#include "packet/packet_file.h"
#include "packet/packet_format.h"
#include "scan/bundle.h"
#include "scan/scan_journal.h"

namespace {

constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view from(std::string_view text, std::size_t pos) {
  return pos < text.size() ? text.substr(pos) : std::string_view();
}

}  // namespace

std::string packet_file_name(std::string_view extension) {
  const auto seconds = static_cast<std::uint32_t>(host::now_seconds());
  return strprintf("%08X.", static_cast<unsigned>(seconds)) + host::upper_case(extension);
}

std::string unique_packet_name(RunState& run) {
  std::uint32_t seconds = static_cast<std::uint32_t>(host::now_seconds());
  // The lock file keeps the last name as eight hex digits.
  char last[9] = {};
  if (run.lock && run.lock->file().read_at(0, last, 8) == std::optional<std::size_t>(8)) {
    const std::uint32_t used = static_cast<std::uint32_t>(std::strtoul(last, nullptr, 16));
    if (used >= seconds && used != 0xFFFFFFFF) seconds = used + 1;
  }
  for (;;) {
    const std::string name = strprintf("%08X.PKT", static_cast<unsigned>(seconds));
    if (!host::resolve_existing(run.config.outbound + name) &&
        !host::resolve_existing(staged_packet_path(run.config, name))) {
      if (run.lock) {
        const std::string text = name.substr(0, 8);
        if (!run.lock->file().write_at(0, text.data(), text.size())) {
          log_problem("Unable to note the packet name %s in the lock file", name.c_str());
        }
      }
      return name;
    }
    ++seconds;
  }
}

std::string packet_date_text(std::string_view post_time, std::string_view post_date) {
  const std::string day = pad_to_width(from(post_date, 3), 2);
  std::string month = pad_to_width(post_date, 2);
  const int number = decimal_prefix_i32(month);
  if (number >= 1 && number <= 12) month = kMonthNames[number - 1];
  const std::string year = pad_to_width(from(post_date, 6), 2);
  const std::string date = pad_to_width(day + " " + month + " " + year, 9);
  const std::string time = pad_to_width(pad_to_width(post_time, 5) + ":00", 8);
  return date + "  " + time;
}

void write_packet_file(RunState& run, MessageBase& base, const ExportList& list, const std::string& path) {
  const RunConfig& config = run.config;
  std::optional<host::File> created = host::open_file(path, host::OpenMode::create);
  if (!created) fatal_error(FatalError::create_packet);
  // A write that fails is fatal error 12: a packet cut short must never be
  // bundled.
  PacketFile packet(std::move(*created));

  const NetAddress own = own_address(config);
  const NetAddress boss = boss_address(config);
  const OutboundHeaders headers = build_outbound_headers(
      own, boss, configured_password(config), host::now_seconds());
  packet.raw(encode_packet_header(headers.packet));
  const auto packed = encode_packed_header(headers.message);

  const bool pid_wanted = !config.tear_option || config.tearline_set;
  const bool rewrite = config.tear_option || config.tearline_set;
  const std::string seen_by =
      config.fakenet_set
          ? strprintf("SEEN-BY: %u/%u %u/%u\r", unsigned{boss.net}, unsigned{boss.node}, unsigned{own.net},
                      unsigned{own.node})
          : strprintf("SEEN-BY: %u/%u\r", unsigned{own.net}, unsigned{own.node});

  for (const ExportItem& item : list) {
    HeaderRecord header;
    if (!base_read_header_at(base, item.position, header) || header.msg_num != item.msg_num) {
      fatal_error(FatalError::read_message_header);
    }
    packet.raw(packed);
    const std::string date = packet_date_text(header.post_time, header.post_date);
    // The subject's field in a packet is 72 bytes with its NUL; a longer
    // subject makes the boss's tosser refuse the whole packet.
    const std::string_view subject = std::string_view(header.subject).substr(0, kPackedSubjectSize - 1);
    for (std::string_view field : {std::string_view(date), std::string_view(header.to_name),
                                   std::string_view(header.from_name), subject}) {
      packet.expanded(field);
      packet.expanded(std::string_view("\0", 1));
    }
    const std::optional<AreaEntry> area = find_area_by_board(run.areas, header.board);
    packet.expanded(std::string(kAreaPrefix) + host::upper_case(area ? area->tag : std::string()) + "\r");

    std::optional<std::string> text = base_read_text(base, header);
    if (!text) fatal_error(FatalError::create_packet);
    traffic_add(run.traffic, header.board, static_cast<std::uint32_t>(text->size()));
    if (pid_wanted && text->find("\x01PID:") == std::string::npos) {
      packet.expanded(strprintf("\x01PID: Mirlet %s\n", kLogVersion));
    }
    if (rewrite) {
      const TearRewrite rewritten = rewrite_tear_line(*text, config.tear_text);
      packet.raw(rewritten.text);
      if (rewritten.rewritten) packet.expanded(rewritten.origin);
    } else {
      packet.raw(*text);
    }
    // A SEEN-BY line counts only at the start of a line: behind a text (or an
    // origin line) that does not end its last line, a CR ends it first.
    if (!packet.at_line_start()) packet.raw("\r");
    packet.expanded(seen_by);
    packet.expanded(std::string_view("\0", 1));
    if (!packet.flush()) fatal_error(FatalError::create_packet);
  }
  packet.expanded(std::string_view("\0\0", 2));
  if (!packet.close_durably()) fatal_error(FatalError::create_packet);
}

void write_packet(RunState& run, MessageBase& base, const ExportList& list) {
  const RunConfig& config = run.config;
  const OutboundPacket packet{unique_packet_name(run), list};
  const std::string staged = staged_packet_path(config, packet.name);
  write_packet_file(run, base, list, staged);
  log_event("%d message(s) incoporated into %s", static_cast<int>(list.size()), packet.name.c_str());
  ScanJournal journal(config);
  journal.packet_written(packet);
  if (!host::rename_file(staged, config.outbound + packet.name) ||
      !host::sync_directory(config.outbound.empty() ? std::string(".") : config.outbound)) {
    fatal_error(FatalError::create_packet);
  }
  send_packet(run, base, journal, packet);
  journal.finish();
}
