#include "scan/scan_journal.h"

#include <algorithm>

#include "frame/address.h"
#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/step_journal.h"
#include "frame/text.h"
#include "host/codec.h"
#include "host/dir.h"
#include "host/file.h"
#include "host/path.h"
#include "mailer/mailer.h"
#include "msgbase/base_check.h"
#include "msgbase/hudson_records.h"
#include "msgbase/message_base.h"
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
  if (in.remaining() < 2) return std::nullopt;
  const std::uint16_t length = in.get_u16();
  if (in.remaining() < length + std::size_t{4}) return std::nullopt;
  const std::span<const std::uint8_t> name = in.get_bytes(length);
  packet.name.assign(name.begin(), name.end());
  const std::uint32_t count = in.get_u32();
  if (in.remaining() / 7 != count || in.remaining() % 7 != 0) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    ExportItem item;
    const std::uint32_t position = in.get_u32();
    if (position > 0x7FFFFFFF) return std::nullopt;
    item.position = static_cast<int>(position);
    item.msg_num = in.get_u16();
    item.msg_attr = in.get_u8();
    packet.messages.push_back(item);
  }
  return packet;
}

// True when `name` is a packet name the scan gives: eight upper-case
// hexadecimal digits and ".PKT".
bool is_scan_packet_name(std::string_view name) {
  if (name.size() != 12 || name.substr(8) != ".PKT") return false;
  for (char c : name.substr(0, 8)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// What the scan journal holds, checked.
struct ScanStep {
  std::uint8_t kind = 0;
  OutboundPacket packet;
};

// What is wrong with the step the journal of `config` records, for a base
// of `header_count` messages, or none when it is what an interrupted scan
// leaves: a packet name the scan gives, each message at a position of the
// base and numbered, and, before the bundle holds the packet, the packet
// still in the outbound directory under its name or its staging name.
std::optional<std::string> step_problem(const RunConfig& config, const ScanStep& step, int header_count) {
  if (!is_scan_packet_name(step.packet.name)) return "it names a packet of a form this program never writes";
  if (step.packet.messages.empty()) return "it names no message";
  for (const ExportItem& item : step.packet.messages) {
    if (item.position >= header_count) {
      return strprintf("it names the message at position %d of a base of %d", item.position, header_count);
    }
    if (item.msg_num == 0) return "it names a message numbered 0";
  }
  if (step.kind == kPacket && !host::resolve_existing(config.outbound + step.packet.name) &&
      !host::resolve_existing(staged_packet_path(config, step.packet.name))) {
    return "the packet " + step.packet.name + " it names is not in the outbound directory";
  }
  return std::nullopt;
}

// The step of the scan journal of `config`, decoded, or none when there is
// no journal; what is wrong with it, when it is damaged, in `damage`.  Fatal
// error 7 when it cannot be read.
std::optional<ScanStep> read_step(const RunConfig& config, std::string& damage) {
  const StepJournal journal = step_journal_read(journal_path(config));
  if (journal.read_failed) fatal_error(FatalError::base_access);
  return step_journal_decode(
      journal, {kPacket, kBundled},
      [](const JournalRecord& record) -> std::optional<ScanStep> {
        std::optional<OutboundPacket> packet = decode_packet(record.payload);
        if (!packet) return std::nullopt;
        return ScanStep{record.kind, std::move(*packet)};
      },
      damage);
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
    console_error("    Unable to delete bundled packet %s\n", shown_path(path).c_str());
    log_problem("Unable to delete bundled packet %s", shown_path(path).c_str());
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

ScanJournal::ScanJournal(const RunConfig& config) : path_(journal_path(config)) {}

void ScanJournal::packet_written(const OutboundPacket& packet) {
  packet_ = packet;
  if (!step_journal_write(path_, kPacket, encode_packet(packet))) fatal_error(FatalError::base_access);
}

void ScanJournal::bundled() {
  if (!step_journal_write(path_, kBundled, encode_packet(packet_))) fatal_error(FatalError::base_access);
}

void ScanJournal::finish() {
  if (!step_journal_remove(path_)) log_problem("Unable to remove the scan journal %s", shown_path(path_).c_str());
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
  std::string damage;
  const std::optional<ScanStep> step = read_step(config, damage);
  if (!damage.empty()) journal_damaged(path, damage);
  if (step) {
    std::optional<MessageBase> base = open_checked_base(config.hudson, config.wait_seconds);
    if (!base) fatal_error(FatalError::open_base);
    if (std::optional<std::string> problem = step_problem(config, *step, base_count(*base))) {
      base_close(*base);
      journal_damaged(path, *problem);
    }
    const OutboundPacket& packet = step->packet;
    console_print("\n  Finishing the scan of %s, interrupted in an earlier run ...\n", packet.name.c_str());
    log_event("Finishing the scan of %s, interrupted in an earlier run", packet.name.c_str());
    const std::string packet_path = config.outbound + packet.name;
    const std::string staged = staged_packet_path(config, packet.name);
    if (step->kind == kPacket && !host::resolve_existing(packet_path)) {
      // The journal had the packet before it got its name.
      if (!host::rename_file(staged, packet_path) || !host::sync_directory(config.outbound)) {
        fatal_error(FatalError::create_packet);
      }
    }
    if (step->kind == kPacket) {
      // Bundling it again is harmless: the archiver replaces a packet of the
      // same name in a waiting bundle.
      bundle_and_announce(config, packet.name);
      if (!step_journal_write(path, kBundled, encode_packet(packet))) fatal_error(FatalError::base_access);
    }
    // Once the bundle holds the packet, the journal says so whatever is
    // left of the packet: its messages are marked, never sent again.
    delete_sent_packet(packet_path);
    mark_sent(*base, packet);
    if (!base_close(*base)) fatal_error(FatalError::close_base);
  }
  clean_up();
  if (!step_journal_remove(path)) fatal_error(FatalError::base_access);
}

std::optional<std::string> scan_journal_problem(const RunConfig& config) {
  std::string damage;
  const std::optional<ScanStep> step = read_step(config, damage);
  if (!damage.empty()) return damage;
  if (!step) return std::nullopt;
  // The count of messages as the base's header file gives it, without the
  // lock: nothing is changed.
  const std::optional<std::uint64_t> length = host::file_length(config.hudson + "MSGHDR.BBS");
  const int count = length ? static_cast<int>(std::min<std::uint64_t>(*length / kHeaderRecordSize, 0x7FFFFFFF)) : 0;
  return step_problem(config, *step, count);
}
