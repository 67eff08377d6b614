#include "scan/scan_journal.h"

#include "frame/address.h"
#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "host/codec.h"
#include "host/dir.h"
#include "host/file.h"
#include "host/path.h"
#include "msgbase/base_check.h"
#include "msgbase/message_base.h"
#include "mailer/mailer.h"
#include "scan/bundle.h"

namespace {

enum RecordKind : std::uint8_t { kPacket = 1, kBundled = 2 };

constexpr std::string_view kStagingPrefix = ".MIRLET.";

std::string journal_path(const RunConfig& config) { return config.hudson + "SCAN.JNL"; }

std::vector<std::uint8_t> encode_packet(const OutboundPacket& packet) {
  host::ByteAppender out;
  out.put_string(packet.name);
  out.put_u32(static_cast<std::uint32_t>(packet.messages.size()));
  for (const ExportItem& item : packet.messages) {
    out.put_u32(static_cast<std::uint32_t>(item.position));
    out.put_u16(item.msg_num);
    out.put_u8(item.msg_attr);
  }
  return out.bytes();
}

std::optional<OutboundPacket> decode_packet(std::span<const std::uint8_t> bytes) {
  host::ByteReader in(bytes);
  OutboundPacket packet;
  packet.name = in.get_string();
  const std::uint32_t count = in.get_u32();
  if (in.remaining() / 7 < count) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    ExportItem item;
    item.position = static_cast<int>(in.get_u32());
    item.msg_num = in.get_u16();
    item.msg_attr = in.get_u8();
    packet.messages.push_back(item);
  }
  return packet;
}

// Marks the messages of `packet` as sent, each at the position it was read
// from, under the base's lock.  Each header is read again first: one that no
// longer carries its number, or is marked already, is left alone, and the
// attribute written is the one the header has now, so that a change the
// message editor made meanwhile (a message marked deleted, say) stays.
void mark_sent(MessageBase& base, const OutboundPacket& packet) {
  std::optional<BaseLockHold> hold(std::in_place, base);
  for (const ExportItem& item : packet.messages) {
    HeaderRecord header;
    if (!base_read_header_at(base, item.position, header) || header.msg_num != item.msg_num) continue;
    const std::uint8_t attr = header.msg_attr;
    if ((attr & kAttrUnexported) == 0) continue;
    if (!base_write_attribute(base, item.position, static_cast<std::uint8_t>(attr & ~kAttrUnexported))) {
      fatal_error(FatalError::write_message_header);
    }
  }
  hold.reset();
  if (!base.hdr.sync()) fatal_error(FatalError::write_message_header);
}

// Deletes the packet `path`; its messages are in the bundle.
void delete_sent_packet(const std::string& path) {
  if (!host::resolve_existing(path)) return;
  if (!host::delete_file(path)) {
    console_error("    Unable to delete bundled packet %s\n", path.c_str());
    log_problem("Unable to delete bundled packet %s", path.c_str());
    fatal_error(FatalError::remove_tossed);
  }
}

// Step 3: puts the packet `name` of the outbound directory into the boss's
// bundle while the mailer is held off, and announces a new bundle.
void bundle_and_announce(const RunConfig& config, const std::string& name) {
  const NetAddress own = own_address(config);
  const NetAddress boss = boss_address(config);
  MailerHold hold = hold_mailer(config, boss);
  const Bundled bundled = bundle_packet(config, own, boss, name);
  if (bundled.new_name) announce_bundle(config, own, boss, *bundled.new_name);
  hold.release();
}

}  // namespace

ScanJournal::ScanJournal(const RunConfig& config) : path_(journal_path(config)) {
  journal_ = journal_start(path_);
  if (!journal_) fatal_error(FatalError::base_access);
}

void ScanJournal::packet_written(const OutboundPacket& packet) {
  packet_ = packet;
  if (!journal_->append(kPacket, encode_packet(packet))) fatal_error(FatalError::base_access);
}

void ScanJournal::bundled() {
  if (!journal_->append(kBundled, encode_packet(packet_))) fatal_error(FatalError::base_access);
}

void ScanJournal::finish() {
  journal_.reset();
  if (!journal_remove(path_)) log_problem("Unable to remove the scan journal %s", path_.c_str());
}

std::string staged_packet_path(const RunConfig& config, const std::string& name) {
  return config.outbound + std::string(kStagingPrefix) + name;
}

void send_packet(RunState& run, MessageBase& base, ScanJournal& journal, const OutboundPacket& packet) {
  const RunConfig& config = run.config;
  bundle_and_announce(config, packet.name);
  journal.bundled();
  delete_sent_packet(config.outbound + packet.name);
  mark_sent(base, packet);
}

void recover_interrupted_scan(RunState& run) {
  const RunConfig& config = run.config;
  const std::string path = journal_path(config);
  // A staged packet that no journal names never became a packet: its
  // messages were not marked, and the next scan sends them.
  auto clean_up = [&config] {
    host::DirSearch search = host::dir_search(config.outbound + std::string(kStagingPrefix) + "*.PKT", true);
    while (std::optional<host::FoundFile> found = host::dir_next(search)) {
      if (!host::delete_file(config.outbound + found->name)) fatal_error(FatalError::create_packet);
    }
  };
  if (!journal_exists(path)) {
    clean_up();
    return;
  }
  std::optional<std::vector<JournalRecord>> records = journal_read(path);
  if (!records) fatal_error(FatalError::base_access);
  const JournalRecord* last = nullptr;
  for (const JournalRecord& record : *records) {
    if (record.kind == kPacket || record.kind == kBundled) last = &record;
  }
  if (last != nullptr) {
    std::optional<OutboundPacket> packet = decode_packet(last->payload);
    if (!packet) fatal_error(FatalError::base_access);
    console_print("\n  Finishing the scan of %s, interrupted in an earlier run ...\n", packet->name.c_str());
    log_event("Finishing the scan of %s, interrupted in an earlier run", packet->name.c_str());
    std::optional<MessageBase> base = open_checked_base(config.hudson, config.wait_seconds);
    if (!base) fatal_error(FatalError::open_base);
    const std::string packet_path = config.outbound + packet->name;
    const std::string staged = staged_packet_path(config, packet->name);
    if (last->kind == kPacket && !host::resolve_existing(packet_path) && host::resolve_existing(staged)) {
      // The journal had the packet before it got its name.
      if (!host::rename_file(staged, packet_path) || !host::sync_directory(config.outbound)) {
        fatal_error(FatalError::create_packet);
      }
    }
    if (last->kind == kBundled) {
      delete_sent_packet(packet_path);
      mark_sent(*base, *packet);
    } else if (host::resolve_existing(packet_path)) {
      // Bundling it again is harmless: the archiver replaces a packet of the
      // same name in a waiting bundle.
      std::optional<Journal> journal = journal_continue(path);
      if (!journal) fatal_error(FatalError::base_access);
      bundle_and_announce(config, packet->name);
      if (!journal->append(kBundled, last->payload)) fatal_error(FatalError::base_access);
      delete_sent_packet(packet_path);
      mark_sent(*base, *packet);
    } else {
      // Without its packet the messages cannot be known to be on their way:
      // they stay unmarked and go out with the next scan.
      log_problem("The packet %s of the interrupted scan is gone; its messages stay to be sent", packet->name.c_str());
    }
    if (!base_close(*base)) fatal_error(FatalError::close_base);
  }
  clean_up();
  if (!journal_remove(path)) fatal_error(FatalError::base_access);
}
