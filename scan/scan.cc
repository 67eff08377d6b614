#include "scan/scan.h"

#include <set>
#include <vector>

#include "frame/address.h"
#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/error.h"
#include "host/file.h"
#include "mailer/attach.h"
#include "msgbase/base_check.h"
#include "msgbase/message_base.h"
#include "scan/bundle.h"
#include "scan/packet_writer.h"

namespace {

bool qualifies(const HeaderRecord& header) {
  return (header.msg_attr & kAttrLocal) != 0 && (header.msg_attr & kAttrUnexported) != 0;
}

// A header whose text lies (in part) beyond the end of MSGTXT.BBS cannot be
// sent: logged, and left as it is for the user to look at.
bool text_is_readable(const MessageBase& base, const HeaderRecord& header) {
  if (header.num_blocks < 0) return false;
  const std::uint64_t end = (std::uint64_t{header.start_block} + static_cast<std::uint64_t>(header.num_blocks)) * kTextBlockSize;
  if (header.num_blocks == 0 || end <= base.txt_length) return true;
  log_problem("Message %u has its text beyond the end of MSGTXT.BBS; it is not sent", unsigned{header.msg_num});
  return false;
}

// Puts `header` (read at `position`) into the packet once for each area of
// its board.
void export_message(RunState& run, const HeaderRecord& header, int position, const NetAddress& boss,
                    PacketInProgress& packet) {
  for (const AreaEntry& area : run.areas) {
    if (area.board != header.board) continue;
    console_print("    %u: %s -> %u:%u/%u\n", unsigned{header.msg_num}, area.tag.c_str(), unsigned{boss.zone},
                  unsigned{boss.net}, unsigned{boss.node});
    packet.add(header, position);
  }
}

// The bytes of ECHOMAIL.BBS, or none when it is missing, empty or unreadable.
std::optional<std::vector<std::uint8_t>> read_echomail_list(const std::string& path) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes || bytes->size() < 2) return std::nullopt;
  return bytes;
}

// Removes the `used` bytes of ECHOMAIL.BBS that this scan has dealt with.
// What a message editor added to the list meanwhile stays in it.
void remove_used_list(const std::string& hudson_dir, std::size_t used) {
  const std::string path = echomail_list_path(hudson_dir);
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  std::optional<std::vector<std::uint8_t>> bytes = file ? file->read_rest() : std::nullopt;
  file.reset();
  if (bytes && bytes->size() > used) {
    if (!host::replace_contents(hudson_dir + "ECHOMAIL.$$$", path, bytes->data() + used, bytes->size() - used)) {
      log_problem("Unable to rewrite %s: %s", shown_path(path).c_str(), host::last_error_text().c_str());
    }
    return;
  }
  if (!host::delete_file(path)) {
    log_problem("Unable to delete %s: %s", shown_path(path).c_str(), host::last_error_text().c_str());
  }
}

// Ends a scan: the packet is sent, or "No mail to send"; the first
// `list_used` bytes of ECHOMAIL.BBS, when given, are removed from it under
// the base's lock; then the base is closed.
int finish_scan(MessageBase& base, PacketInProgress& packet, std::optional<std::size_t> list_used) {
  int result = 0;
  if (packet.empty()) {
    console_print("    No mail to send\n");
    log_event("No mail to send");
  } else {
    packet.send();
    result = 1;
  }
  if (list_used) {
    BaseLockHold hold(base);
    remove_used_list(base.dir, *list_used);
  }
  if (!base_close(base)) fatal_error(FatalError::close_base);
  return result;
}

}  // namespace

int scan_echomail_list(RunState& run) {
  const RunConfig& config = run.config;
  if (config.mailer == MailerMode::attach) check_outbound_fits(config);
  // Without a list the whole base is scanned instead, which opens it itself.
  const std::string list_path = echomail_list_path(config.hudson);
  std::optional<std::vector<std::uint8_t>> bytes = read_echomail_list(list_path);
  if (!bytes) return -1;
  std::optional<MessageBase> base = open_checked_base(config.hudson, config.wait_seconds);
  if (!base) fatal_error(FatalError::open_base);
  console_print("\n  Checking unscanned messages in ECHOMAIL.BBS ...\n");
  log_event("Checking unscanned messages in ECHOMAIL.BBS");

  const NetAddress boss = boss_address(config);
  PacketInProgress packet(run, *base);
  std::set<int> listed;
  // The list and the messages are read under the base's lock, so that no
  // message the editor is saving is read half-written; the list is read
  // again under it.
  std::optional<BaseLockHold> hold(std::in_place, *base);
  // Gone meanwhile: nothing is listed, and nothing is to be removed from it.
  bytes = read_echomail_list(list_path);
  const std::vector<std::uint8_t> none;
  for (const std::uint16_t entry : decode_number_list(bytes ? *bytes : none)) {
    const int position = entry;
    // A message listed twice goes out once.
    if (!listed.insert(position).second) continue;
    base_make_way(*base);
    HeaderRecord header;
    if (!base_read_header_at(*base, position, header) || !qualifies(header)) {
      log_event("ECHOMAIL.BBS lists position %d, which holds no message to send", position);
      continue;
    }
    if (!text_is_readable(*base, header)) continue;
    export_message(run, header, position, boss, packet);
  }
  hold.reset();
  const int result =
      finish_scan(*base, packet, bytes ? std::optional<std::size_t>(bytes->size()) : std::nullopt);
  return result;
}

int scan_base(RunState& run) {
  const RunConfig& config = run.config;
  if (config.mailer == MailerMode::attach) check_outbound_fits(config);
  std::optional<MessageBase> base = open_checked_base(config.hudson, config.wait_seconds);
  if (!base) fatal_error(FatalError::open_base);
  // The messages are read under the base's lock, as the list scan reads them.
  std::optional<BaseLockHold> hold(std::in_place, *base);
  console_print("\n  Scanning messages, looking for outbound mail ...\n");
  log_event("Scanning messages %u thru %u ...", unsigned{base_info(*base).low_msg}, unsigned{base_info(*base).high_msg});

  const NetAddress boss = boss_address(config);
  PacketInProgress packet(run, *base);
  std::uint16_t last_exported = 0;
  for (int position = 0; position < base_count(*base); ++position) {
    base_make_way(*base);
    HeaderRecord header;
    if (!base_read_header_at(*base, position, header)) continue;
    if ((header.msg_attr & kAttrDeleted) != 0 || !qualifies(header) || header.msg_num == last_exported) continue;
    if (!text_is_readable(*base, header)) continue;
    export_message(run, header, position, boss, packet);
    last_exported = header.msg_num;
  }
  hold.reset();
  return finish_scan(*base, packet, std::nullopt);
}
