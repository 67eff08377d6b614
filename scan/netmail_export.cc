#include "scan/netmail_export.h"

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <span>

#include "frame/address.h"
#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/journal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/step_journal.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/codec.h"
#include "host/dir.h"
#include "host/error.h"
#include "host/file.h"
#include "host/path.h"
#include "mailer/bso.h"
#include "mailer/mailer.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"
#include "packet/packet_file.h"
#include "packet/packet_format.h"

namespace {

enum RecordKind : std::uint8_t { kExport = 1 };

// The attribute bits a packed message carries on: private, crash, file
// attached, file request and the receipt and audit requests.  What says how
// this system keeps the message (sent, kill when sent, local, hold) stays.
constexpr std::uint16_t kPackedAttributes = 0xF813;

std::string journal_path(const RunConfig& config) { return config.hudson + "NETMAIL.JNL"; }
// Not a *.PKT name: the scan deletes staged packets of its own that no
// journal names.
std::string staged_path(const RunConfig& config) { return config.outbound + ".MIRLET.NETMAIL.NEW"; }
// One stored message to send.
struct Outgoing {
  std::string name;  // file name in the netmail folder
  bool kill = false;  // deleted once sent, else marked Sent
  std::optional<std::string> attached;  // the host path of the file it attaches
};

// What the journal records of an export.
struct Export {
  std::string staged;
  std::string target;
  std::uint64_t target_length = 0;  // of the target before, 0 when there was none
  std::vector<Outgoing> messages;
};

// The base name of the DOS-form path `path`: the journal names the files of
// the outbound directory by their names there.
std::string_view base_name_of(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::vector<std::uint8_t> encode_export(const Export& e) {
  host::ByteAppender out;
  out.put_string(base_name_of(e.staged));
  out.put_string(base_name_of(e.target));
  out.put_u64(e.target_length);
  out.put_u32(static_cast<std::uint32_t>(e.messages.size()));
  for (const Outgoing& m : e.messages) {
    out.put_string(m.name);
    out.put_u8(m.kill ? 1 : 0);
    out.put_u8(m.attached ? 1 : 0);
    if (m.attached) out.put_string(*m.attached);
  }
  return out.bytes();
}

// A text written by put_string, or none when the bytes run short.
std::optional<std::string> get_text(host::ByteReader& in) {
  if (in.remaining() < 2) return std::nullopt;
  const std::uint16_t length = in.get_u16();
  if (in.remaining() < length) return std::nullopt;
  const std::span<const std::uint8_t> bytes = in.get_bytes(length);
  return std::string(bytes.begin(), bytes.end());
}

// A flag written as 0 or 1, or none.
std::optional<bool> get_flag(host::ByteReader& in) {
  if (in.remaining() < 1) return std::nullopt;
  const std::uint8_t flag = in.get_u8();
  if (flag > 1) return std::nullopt;
  return flag == 1;
}

// The export the journal records, its names as they are written (base names
// in the outbound and netmail folders); none when the bytes are not a whole
// record.
std::optional<Export> decode_export(std::span<const std::uint8_t> bytes) {
  host::ByteReader in(bytes);
  Export e;
  std::optional<std::string> staged = get_text(in);
  std::optional<std::string> target = get_text(in);
  if (!staged || !target || in.remaining() < 8 + 4) return std::nullopt;
  e.staged = std::move(*staged);
  e.target = std::move(*target);
  e.target_length = in.get_u64();
  const std::uint32_t count = in.get_u32();
  // A message takes at least its name's length and two flags.
  if (in.remaining() / 4 < count) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    Outgoing m;
    std::optional<std::string> name = get_text(in);
    std::optional<bool> kill = get_flag(in);
    std::optional<bool> attaches = get_flag(in);
    if (!name || !kill || !attaches) return std::nullopt;
    m.name = std::move(*name);
    m.kill = *kill;
    if (*attaches) {
      m.attached = get_text(in);
      if (!m.attached) return std::nullopt;
    }
    e.messages.push_back(std::move(m));
  }
  if (in.remaining() != 0) return std::nullopt;
  return e;
}

// True when `name` is a name the export takes from the netmail folder: a
// base name ending in ".MSG", not hidden, of printable characters.
bool is_message_name(std::string_view name) {
  if (name.size() <= 4 || name.size() > 64 || name.front() == '.') return false;
  if (!host::equal_ignoring_case(name.substr(name.size() - 4), ".MSG")) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
  }
  return true;
}

// `name` as the journal gives it, the path in the outbound directory of
// one of `paths` (a base name, or the whole path an older version wrote), or
// none when it is no one of them.
std::optional<std::string> outbound_file(const std::string& name, std::initializer_list<std::string> paths) {
  for (const std::string& path : paths) {
    if (name == base_name_of(path) || name == path) return path;
  }
  return std::nullopt;
}

bool is_bundle_attach(const StoredMsgHeader& h) {
  return host::equal_ignoring_case(h.from_name, "ARCmail") && (h.attribute & kMsgFileAttached) != 0;
}

bool waits_to_be_sent(const StoredMsgHeader& h) {
  return (h.attribute & kMsgLocal) != 0 && (h.attribute & kMsgSent) == 0 && !is_bundle_attach(h);
}

// Puts the staged packet in place, or appends its messages to the target that
// waited before: they go where the target's terminator stood.  Repeating it
// after a crash gives the same target.
void place_packet(const Export& e) {
  if (!host::resolve_existing(e.staged)) return;  // placed before a crash
  std::optional<std::uint64_t> now = host::file_length(e.target);
  if (e.target_length >= kPacketHeaderSize + 2 && now && *now + 2 >= e.target_length) {
    std::optional<host::File> staged = host::open_file(e.staged, host::OpenMode::read);
    std::optional<std::vector<std::uint8_t>> bytes = staged ? staged->read_rest() : std::nullopt;
    if (!bytes || bytes->size() < kPacketHeaderSize) fatal_error(FatalError::create_packet);
    std::optional<host::File> target = host::open_file(e.target, host::OpenMode::read_write);
    const std::uint64_t at = e.target_length - 2;
    const std::size_t n = bytes->size() - kPacketHeaderSize;
    if (!target || !target->write_at(at, bytes->data() + kPacketHeaderSize, n) || !target->truncate(at + n) ||
        !target->sync() || !target->close()) {
      fatal_error(FatalError::create_packet);
    }
    staged.reset();
    if (!host::delete_file(e.staged)) fatal_error(FatalError::create_packet);
  } else if (!host::replace_file(e.staged, e.target)) {
    // No packet waited, or the mailer has sent it since: the new one takes
    // its place.
    fatal_error(FatalError::create_packet);
  }
}

// Marks the sent messages: Sent, or deleted when they are killed once sent.
// A message already gone was deleted before a crash.
void mark_sent(const RunConfig& config, const Export& e) {
  for (const Outgoing& m : e.messages) {
    const std::string path = config.netmail + m.name;
    if (!host::resolve_existing(path)) continue;
    if (m.kill) {
      if (!host::delete_file(path)) fatal_error(FatalError::write_netmail);
      continue;
    }
    std::optional<host::File> file = host::open_file(path, host::OpenMode::read_write);
    std::uint8_t word[2] = {};
    if (!file || file->read_at(kStoredAttributeOffset, word, 2) != std::optional<std::size_t>(2)) {
      fatal_error(FatalError::write_netmail);
    }
    const std::uint16_t attribute = static_cast<std::uint16_t>((word[0] | (word[1] << 8)) | kMsgSent);
    word[0] = static_cast<std::uint8_t>(attribute);
    word[1] = static_cast<std::uint8_t>(attribute >> 8);
    if (!file->write_at(kStoredAttributeOffset, word, 2) || !file->sync() || !file->close()) {
      fatal_error(FatalError::write_netmail);
    }
  }
  if (!host::sync_directory(config.netmail)) fatal_error(FatalError::write_netmail);
}

// The steps after the journal record: place the packet and list attached
// files (under the busy flag), then mark the messages.
void deliver(const RunConfig& config, const Export& e) {
  const NetAddress boss = boss_address(config);
  MailerHold hold = hold_mailer(config, boss);
  place_packet(e);
  if (!host::sync_directory(config.outbound)) fatal_error(FatalError::create_packet);
  const std::string flow = flow_file_path(config, boss, flavour_of(config));
  for (const Outgoing& m : e.messages) {
    if (m.attached && !add_flow_line(flow, "", *m.attached)) fatal_error(FatalError::write_flow_file);
  }
  hold.release();
  mark_sent(config, e);
}

// The export that the journal of `config` records, checked, or none when
// there is no journal; what is wrong with it, when it is damaged, in
// `damage`: a record cut or of another form, files of the outbound
// directory other than the staged packet and one of the boss's netmail
// packets, a message not named as the export names them, or one attaching
// a file that the message, still there, does not attach.  Fatal error 7
// when it cannot be read.
std::optional<Export> read_export(const RunConfig& config, std::string& damage) {
  const StepJournal journal = step_journal_read(journal_path(config));
  if (journal.read_failed) fatal_error(FatalError::base_access);
  std::optional<Export> e = step_journal_decode(
      journal, {kExport}, [](const JournalRecord& record) { return decode_export(record.payload); }, damage);
  if (!e) return std::nullopt;
  const NetAddress boss = boss_address(config);
  std::optional<std::string> staged = outbound_file(e->staged, {staged_path(config)});
  std::optional<std::string> target =
      outbound_file(e->target, {netmail_packet_path(config, boss, Flavour::normal),
                                netmail_packet_path(config, boss, Flavour::crash),
                                netmail_packet_path(config, boss, Flavour::hold)});
  if (!staged || !target) {
    damage = "it names a file of the outbound directory that this program never writes";
    return std::nullopt;
  }
  e->staged = std::move(*staged);
  e->target = std::move(*target);
  if (e->messages.empty()) {
    damage = "it names no message";
    return std::nullopt;
  }
  for (Outgoing& m : e->messages) {
    if (!is_message_name(m.name)) {
      damage = "it names a message of a form the netmail folder never holds";
      return std::nullopt;
    }
    if (!m.attached) continue;
    // The flow file lists what the message attaches; a message that is gone
    // was killed once sent, after its file was listed.
    const std::string path = config.netmail + m.name;
    if (!host::resolve_existing(path)) {
      m.attached.reset();
      continue;
    }
    std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
    std::array<std::uint8_t, kStoredMsgHeaderSize> head{};
    const std::optional<std::size_t> got = file ? file->read_at(0, head.data(), head.size()) : std::nullopt;
    if (!got) fatal_error(FatalError::unpack_packet);
    const StoredMsgHeader h = decode_stored_header(std::span(head.data(), *got));
    const std::optional<std::string> attaches =
        (h.attribute & kMsgFileAttached) != 0 ? host::absolute_host_path(h.subject) : std::nullopt;
    if ((h.attribute & kMsgFileAttached) != 0 && !attaches) {
      m.attached.reset();  // gone since: nothing to list
    } else if (attaches != m.attached) {
      damage = "it lists a file that the message " + m.name + " does not attach";
      return std::nullopt;
    }
  }
  return e;
}

}  // namespace

std::optional<std::string> netmail_journal_problem(const RunConfig& config) {
  std::string damage;
  read_export(config, damage);
  if (damage.empty()) return std::nullopt;
  return damage;
}

void export_netmail(RunState& run) {
  const RunConfig& config = run.config;
  const NetAddress own = own_address(config);
  const NetAddress boss = boss_address(config);
  console_print("\n  Packing netmail for %u:%u/%u ...\n", unsigned{boss.zone}, unsigned{boss.net}, unsigned{boss.node});
  log_event("Packing netmail for %u:%u/%u ...", unsigned{boss.zone}, unsigned{boss.net}, unsigned{boss.node});

  Export e;
  e.staged = staged_path(config);
  e.target = netmail_packet_path(config, boss, flavour_of(config));
  // The staged packet is made with the first message that waits: when none
  // does, nothing on the disk changes.
  std::optional<PacketFile> packet;

  host::DirSearch search = host::dir_search(config.netmail + "*.MSG");
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    std::optional<host::File> file = host::open_file(config.netmail + found->name, host::OpenMode::read);
    if (!file) fatal_error(FatalError::open_packet);
    // The header decides; only the text of a message that waits is read.
    std::array<std::uint8_t, kStoredMsgHeaderSize> head{};
    const std::optional<std::size_t> got = file->read(head.data(), head.size());
    if (!got) fatal_error(FatalError::unpack_packet);
    const StoredMsgHeader h = decode_stored_header(std::span(head.data(), *got));
    if (!waits_to_be_sent(h)) continue;
    std::optional<std::vector<std::uint8_t>> rest = file->read_rest();
    if (!rest) fatal_error(FatalError::unpack_packet);
    file.reset();
    std::string_view text(reinterpret_cast<const char*>(rest->data()), rest->size());
    text = text.substr(0, text.find('\0'));
    if (!packet) {
      std::optional<host::File> created = host::open_file(e.staged, host::OpenMode::create);
      if (!created) fatal_error(FatalError::create_packet);
      packet.emplace(std::move(*created));
      packet->raw(encode_packet_header(
          build_outbound_headers(own, boss, configured_password(config), host::now_seconds()).packet));
    }
    Outgoing m;
    m.name = found->name;
    m.kill = (h.attribute & kMsgKillSent) != 0;
    if ((h.attribute & kMsgFileAttached) != 0) {
      m.attached = host::absolute_host_path(h.subject);
      if (!m.attached) log_problem("%s attaches %s, which is not there; it goes without", found->name.c_str(), h.subject.c_str());
    }
    PackedMsgHeader packed;
    packed.msg_type = kPacketType2;
    packed.orig_node = h.orig_node;
    packed.dest_node = h.dest_node;
    packed.orig_net = h.orig_net;
    packed.dest_net = h.dest_net;
    packed.attribute = static_cast<std::uint16_t>(h.attribute & kPackedAttributes);
    packed.cost = h.cost;
    packet->raw(encode_packed_header(packed));
    // An editor may fill a stored field to its last byte with no NUL; in the
    // packet each string keeps within its field, NUL included, or the boss's
    // tosser reads the fields after it out of place.
    const auto cut = [](const std::string& field, std::size_t size) {
      return std::string_view(field).substr(0, size - 1);
    };
    for (std::string_view field : {cut(h.date_time, kPackedDateSize), cut(h.to_name, kPackedNameSize),
                                   cut(h.from_name, kPackedNameSize), cut(h.subject, kPackedSubjectSize), text}) {
      packet->raw(field);
      packet->raw(std::string_view("\0", 1));
    }
    if (!packet->flush_when_full()) fatal_error(FatalError::create_packet);
    console_print("    %s -> %u:%u/%u\n", shown_name(found->name).c_str(), unsigned{boss.zone}, unsigned{boss.net},
                  unsigned{boss.node});
    e.messages.push_back(m);
  }
  log_links_passed_over(search, config.netmail);
  if (!packet) {
    console_print("    No netmail to send\n");
    log_event("No netmail to send");
    return;
  }
  packet->raw(std::string_view("\0\0", 2));
  if (!packet->close_durably()) fatal_error(FatalError::create_packet);

  e.target_length = host::file_length(e.target).value_or(0);
  if (!step_journal_write(journal_path(config), kExport, encode_export(e))) fatal_error(FatalError::base_access);
  deliver(config, e);
  log_event("%zu netmail message(s) packed into %s", e.messages.size(), shown_path(e.target).c_str());
  if (!step_journal_remove(journal_path(config))) log_problem("Unable to remove the netmail journal");
}

void recover_interrupted_netmail_export(RunState& run) {
  const RunConfig& config = run.config;
  const std::string path = journal_path(config);
  std::string damage;
  const std::optional<Export> e = read_export(config, damage);
  if (!damage.empty()) journal_damaged(path, damage);
  if (e) {
    console_print("\n  Finishing the netmail export interrupted in an earlier run ...\n");
    log_event("Finishing the netmail export interrupted in an earlier run");
    deliver(config, *e);
  }
  if (!step_journal_remove(path)) fatal_error(FatalError::base_access);
  // A staged packet that no journal names never went anywhere: its messages
  // are not marked, and the next export sends them.
  const std::string staged = staged_path(config);
  if (host::resolve_existing(staged) && !host::delete_file(staged)) fatal_error(FatalError::create_packet);
}
