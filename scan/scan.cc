#include "scan/scan.h"

#include <vector>

#include "frame/address.h"
#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "host/file.h"
#include "msgbase/message_base.h"
#include "scan/bundle.h"
#include "scan/packet_writer.h"

namespace {

bool qualifies(const HeaderRecord& header) {
  return (header.msg_attr & kAttrLocal) != 0 && (header.msg_attr & kAttrUnexported) != 0;
}

// Exports `header` once for each area of its board: lists it, clears its
// export bit and rewrites it.  A header that cannot be rewritten is fatal
// error 19.
void export_message(RunState& run, MessageBase& base, HeaderRecord& header, const NetAddress& boss, ExportList& list) {
  for (const AreaEntry& area : run.areas) {
    if (area.board != header.board) continue;
    console_print("    %d: %s -> %u:%u/%u\n", header.msg_num, area.tag.c_str(), unsigned{boss.zone},
                  unsigned{boss.net}, unsigned{boss.node});
    list.push_back(header.msg_num);
    header.msg_attr = static_cast<std::uint8_t>(header.msg_attr & ~kAttrUnexported);
    if (!base_write_header(base, header)) fatal_error(FatalError::write_message_header);
  }
}

// Ends a scan: the packet for what was exported, or "No mail to send", then
// the base is closed.
int finish_scan(RunState& run, MessageBase& base, const ExportList& list) {
  int result = 0;
  if (list.empty()) {
    console_print("    No mail to send\n");
    log_event("No mail to send");
  } else {
    write_packet(run, base, list);
    result = 1;
  }
  if (!base_close(base)) fatal_error(FatalError::close_base);
  return result;
}

// The positions ECHOMAIL.BBS lists, or none when it is missing, empty or
// unreadable.  It is read whole, whatever its length.
std::optional<std::vector<int>> read_echomail_list(const std::string& path) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes || bytes->size() < 2) return std::nullopt;
  std::vector<int> positions;
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) positions.push_back((*bytes)[i] | ((*bytes)[i + 1] << 8));
  return positions;
}

}  // namespace

int scan_echomail_list(RunState& run) {
  const RunConfig& config = run.config;
  check_outbound_fits(config);
  std::optional<MessageBase> base = base_open(config.hudson);
  if (!base) fatal_error(FatalError::open_base);
  const std::string list_path = config.hudson + "ECHOMAIL.BBS";
  std::optional<std::vector<int>> positions = read_echomail_list(list_path);
  if (!positions) {
    base_close(*base);
    return -1;
  }
  console_print("\n  Checking unscanned messages in ECHOMAIL.BBS ...\n");
  log_event("Checking unscanned messages in ECHOMAIL.BBS");

  std::vector<std::int16_t> numbers;
  for (int position : *positions) {
    HeaderRecord header;
    if (base_read_header_at(*base, position, header)) numbers.push_back(header.msg_num);
  }
  const NetAddress boss = boss_address(config);
  ExportList list;
  for (std::int16_t number : numbers) {
    // Read again for every entry: a message listed twice goes out once,
    // because its first export cleared its bit.
    HeaderRecord header;
    if (!base_read_header(*base, number, header) || !qualifies(header)) continue;
    export_message(run, *base, header, boss, list);
  }
  host::delete_file(list_path);
  return finish_scan(run, *base, list);
}

int scan_base(RunState& run) {
  const RunConfig& config = run.config;
  check_outbound_fits(config);
  std::optional<MessageBase> base = base_open(config.hudson);
  if (!base) fatal_error(FatalError::open_base);
  console_print("\n  Scanning messages, looking for outbound mail ...\n");
  log_event("Scanning messages %d thru %d ...", base_info(*base).low_msg, base_info(*base).high_msg);

  const NetAddress boss = boss_address(config);
  ExportList list;
  std::int16_t last_exported = 0;
  for (int position = 0; position < base_count(*base); ++position) {
    HeaderRecord header;
    if (!base_read_header_at(*base, position, header)) continue;
    if ((header.msg_attr & kAttrDeleted) != 0 || !qualifies(header) || header.msg_num == last_exported) continue;
    export_message(run, *base, header, boss, list);
    last_exported = header.msg_num;
  }
  return finish_scan(run, *base, list);
}
