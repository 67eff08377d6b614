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

std::string packet_file_name(std::uint32_t seconds, std::string_view extension) {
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
    const std::string name = packet_file_name(seconds, "PKT");
    if (!host::resolve_existing(run.config.outbound + name) &&
        !host::resolve_existing(staged_packet_path(run.config, name))) {
      if (run.lock) {
        const std::string text = name.substr(0, 8);
        // A name not noted could be given again by the next run in the same
        // second, and an archiver takes a packet of a name its bundle holds
        // in place of the one there: the run stops before the packet exists.
        if (!run.lock->file().write_at(0, text.data(), text.size())) {
          log_problem("Unable to note the packet name %s in the lock file", name.c_str());
          fatal_error(FatalError::create_packet);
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

PacketInProgress::PacketInProgress(RunState& run, MessageBase& base) : run_(run), base_(base) {
  const RunConfig& config = run.config;
  own_ = own_address(config);
  boss_ = boss_address(config);
  pid_wanted_ = !config.tear_option || config.tearline_set;
  rewrite_ = config.tear_option || config.tearline_set;
  seen_by_ = config.fakenet_set ? strprintf("SEEN-BY: %u/%u %u/%u\r", unsigned{boss_.net}, unsigned{boss_.node},
                                            unsigned{own_.net}, unsigned{own_.node})
                                : strprintf("SEEN-BY: %u/%u\r", unsigned{own_.net}, unsigned{own_.node});
}

void PacketInProgress::start() {
  const RunConfig& config = run_.config;
  name_ = unique_packet_name(run_);
  std::optional<host::File> created = host::open_file(staged_packet_path(config, name_), host::OpenMode::create);
  if (!created) fatal_error(FatalError::create_packet);
  // A write that fails is fatal error 12: a packet cut short must never be
  // bundled.
  file_.emplace(std::move(*created));
  const OutboundHeaders headers = build_outbound_headers(own_, boss_, configured_password(config), host::now_seconds());
  file_->raw(encode_packet_header(headers.packet));
  packed_ = encode_packed_header(headers.message);
}

void PacketInProgress::add(const HeaderRecord& header, int position) {
  if (!file_) start();
  PacketFile& packet = *file_;
  packet.raw(packed_);
  const std::string date = packet_date_text(header.post_time, header.post_date);
  // The subject's field in a packet is 72 bytes with its NUL; a longer
  // subject makes the boss's tosser refuse the whole packet.
  const std::string_view subject = std::string_view(header.subject).substr(0, kPackedSubjectSize - 1);
  for (std::string_view field : {std::string_view(date), std::string_view(header.to_name),
                                 std::string_view(header.from_name), subject}) {
    packet.expanded(field);
    packet.expanded(std::string_view("\0", 1));
  }
  const std::optional<AreaEntry> area = find_area_by_board(run_.areas, header.board);
  packet.expanded(std::string(kAreaPrefix) + host::upper_case(area ? area->tag : std::string()) + "\r");

  std::optional<std::string> text = base_read_text(base_, header);
  if (!text) fatal_error(FatalError::create_packet);
  traffic_add(run_.traffic, header.board, static_cast<std::uint32_t>(text->size()));
  if (pid_wanted_ && text->find("\x01PID:") == std::string::npos) {
    packet.expanded(strprintf("\x01PID: Mirlet %s\n", kLogVersion));
  }
  if (rewrite_) {
    const TearRewrite rewritten = rewrite_tear_line(*text, run_.config.tear_text);
    packet.raw(rewritten.text);
    if (rewritten.rewritten) packet.expanded(rewritten.origin);
  } else {
    packet.raw(*text);
  }
  // A SEEN-BY line counts only at the start of a line: behind a text (or an
  // origin line) that does not end its last line, a CR ends it first.
  if (!packet.at_line_start()) packet.raw("\r");
  packet.expanded(seen_by_);
  packet.expanded(std::string_view("\0", 1));
  if (!packet.flush_when_full()) fatal_error(FatalError::create_packet);
  list_.push_back(ExportItem{position, header.msg_num, header.msg_attr});
}

void PacketInProgress::send() {
  if (!file_) return;
  file_->expanded(std::string_view("\0\0", 2));
  if (!file_->close_durably()) fatal_error(FatalError::create_packet);
  file_.reset();
  const RunConfig& config = run_.config;
  const OutboundPacket packet{name_, list_};
  log_event("%d message(s) incoporated into %s", static_cast<int>(list_.size()), shown_path(name_).c_str());
  ScanJournal journal(config);
  journal.packet_written(packet);
  if (!host::rename_file(staged_packet_path(config, name_), config.outbound + name_) ||
      !host::sync_directory(config.outbound)) {
    fatal_error(FatalError::create_packet);
  }
  send_packet(run_, base_, journal, packet);
  journal.finish();
}

void write_packet(RunState& run, MessageBase& base, const ExportList& list) {
  PacketInProgress packet(run, base);
  for (const ExportItem& item : list) {
    HeaderRecord header;
    if (!base_read_header_at(base, item.position, header) || header.msg_num != item.msg_num) {
      fatal_error(FatalError::read_message_header);
    }
    header.msg_attr = item.msg_attr;
    packet.add(header, item.position);
  }
  packet.send();
}
