#include "toss/toss_journal.h"

#include <algorithm>
#include <limits>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/codec.h"
#include "host/dir.h"
#include "host/error.h"
#include "host/file.h"
#include "host/folder.h"
#include "host/path.h"
#include "msgbase/base_snapshot.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "packet/packet_format.h"
#include "packet/packet_reader.h"
#include "toss/dupes.h"
#include "toss/inbound.h"

namespace {

enum RecordKind : std::uint8_t { kBegin = 1, kCommit = 2, kRollBack = 3 };

constexpr std::string_view kClaimPrefix = ".MIRLET.";
constexpr std::string_view kClaimExtension = ".IMP";
constexpr std::string_view kRemainderExtension = ".REST";

// A record's frame: its length, its kind, its check.
constexpr std::size_t kFrameBytes = 4 + 1 + 4;
// No record of this journal comes near this; a larger length is damage.
constexpr std::uint32_t kMaxPayload = 16 * 1024 * 1024;
// The longest name a record may give.
constexpr std::size_t kMaxName = 255;

// The beginning of a batch: where the base stood, and the packet tossed (its
// name in the inbound directory and its length), or no name for the stray
// messages of an import; and the length of the duplicate file.
struct Begin {
  BaseSnapshot snapshot;
  std::string packet;
  std::uint64_t packet_size = 0;
  std::uint64_t dupes_length = 0;
};

// The commit of a batch.  Files are named within their folder: the packet
// and the remainder in the inbound directory, the claimed stray messages
// (under their claiming names) in the netmail folder.
struct Commit {
  std::string packet;
  std::uint64_t packet_size = 0;
  std::vector<std::uint32_t> staged;
  std::vector<std::string> claimed;
  // When the base was full: the packet of the messages not yet tossed,
  // which takes the packet's place instead of its being deleted.
  std::string remainder;
  // The packet ended inside a message: it is set aside as damaged (NAME.BAD)
  // instead of being deleted, and its messages before the cut count as stored.
  bool set_aside = false;
  // Messages of the packet passed over as duplicates of ones stored before.
  std::uint32_t duplicates = 0;
};

// What the journal says of the batch in flight.
struct TossState {
  enum class Stage {
    none,       // no batch recorded: it had not begun, or the last one was carried out
    begun,      // begun and not committed: to be undone
    committed,  // committed: to be carried out (again)
    undoing,    // being undone by the plan recorded
  };
  Stage stage = Stage::none;
  Begin begin;
  Commit commit;
  RollBackPlan plan;
};

// Bytes copied at a time into a remainder packet.
constexpr std::size_t kCopyChunk = 1 << 16;

// The fields of a record one after the other, each checked against what is
// left of the record before it is read.
class Fields {
 public:
  explicit Fields(std::span<const std::uint8_t> bytes) : in_(bytes) {}

  bool u8(std::uint8_t& v) {
    if (in_.remaining() < 1) return false;
    v = in_.get_u8();
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (in_.remaining() < 4) return false;
    v = in_.get_u32();
    return true;
  }
  bool u64(std::uint64_t& v) {
    if (in_.remaining() < 8) return false;
    v = in_.get_u64();
    return true;
  }
  bool text(std::string& v) {
    if (in_.remaining() < 2) return false;
    const std::uint16_t n = in_.get_u16();
    if (in_.remaining() < n) return false;
    const std::span<const std::uint8_t> bytes = in_.get_bytes(n);
    v.assign(bytes.begin(), bytes.end());
    return true;
  }
  std::size_t remaining() const { return in_.remaining(); }

 private:
  host::ByteReader in_;
};

// `name` as the log and the console show it: control characters and bytes
// beyond ASCII escaped.
std::string shown(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F) {
      out += strprintf("\\x%02X", unsigned{u});
    } else {
      out += c;
    }
  }
  return out;
}

bool ends_with_ignoring_case(std::string_view name, std::string_view end) {
  return name.size() >= end.size() && host::equal_ignoring_case(name.substr(name.size() - end.size()), end);
}

// What is wrong with `name` as the name of a file within one folder: empty
// when it is one, a single plain component.
std::string name_problem(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (name.size() > kMaxName) return strprintf("a name of %zu characters", name.size());
  if (name == "." || name == "..") return "the name \"" + std::string(name) + "\"";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') return "the path \"" + shown(name) + "\"";
    if (c == ':') return "the drive or device \"" + shown(name) + "\"";
    if (u < 0x20 || u == 0x7F) return "the name \"" + shown(name) + "\" with a control character";
  }
  return std::string();
}

// The same for the name of a packet the toss takes (NAME.PKT), and of a
// stray message (NAME.MSG): names a listing of their folder gives.
std::string listed_name_problem(std::string_view name, std::string_view extension) {
  std::string problem = name_problem(name);
  if (problem.empty() && (name.front() == '.' || !ends_with_ignoring_case(name, extension))) {
    problem = "the name \"" + shown(name) + "\", which is no " + std::string(extension.substr(1)) + " file";
  }
  return problem;
}

// The name a stray message `claimed` had before it was claimed; none when
// `claimed` is no claiming name.
std::optional<std::string> unclaimed_name(std::string_view claimed) {
  if (claimed.size() <= kClaimPrefix.size() + kClaimExtension.size() ||
      !host::equal_ignoring_case(claimed.substr(0, kClaimPrefix.size()), kClaimPrefix) ||
      !ends_with_ignoring_case(claimed, kClaimExtension)) {
    return std::nullopt;
  }
  return std::string(
      claimed.substr(kClaimPrefix.size(), claimed.size() - kClaimPrefix.size() - kClaimExtension.size()));
}

std::string remainder_name(std::string_view packet) {
  return std::string(kClaimPrefix) + std::string(packet) + std::string(kRemainderExtension);
}

std::vector<std::uint8_t> encode_begin(const Begin& begin) {
  host::ByteAppender out;
  out.put_bytes(encode_snapshot(begin.snapshot));
  out.put_string(begin.packet);
  out.put_u64(begin.packet_size);
  out.put_u64(begin.dupes_length);
  return out.bytes();
}

// The beginning of a batch in `bytes`; none, with `what` set, when the
// record is not one this program writes.
std::optional<Begin> decode_begin(std::span<const std::uint8_t> bytes, std::string& what) {
  const std::size_t snapshot_bytes = encode_snapshot(BaseSnapshot{}).size();
  std::optional<BaseSnapshot> snapshot = decode_snapshot(bytes);
  Begin begin;
  if (snapshot) {
    begin.snapshot = *snapshot;
    Fields in(bytes.subspan(snapshot_bytes));
    if (in.text(begin.packet) && in.u64(begin.packet_size) && in.u64(begin.dupes_length) && in.remaining() == 0) {
      const std::string problem = begin.packet.empty() ? std::string() : listed_name_problem(begin.packet, ".PKT");
      if (problem.empty()) return begin;
      what = "its beginning of a batch names " + problem;
      return std::nullopt;
    }
  }
  what =
      strprintf("its beginning of a batch is a record of %zu bytes, not of the form this program writes", bytes.size());
  return std::nullopt;
}

std::vector<std::uint8_t> encode_commit(const Commit& commit) {
  host::ByteAppender out;
  out.put_string(commit.packet);
  out.put_u64(commit.packet_size);
  out.put_u32(static_cast<std::uint32_t>(commit.staged.size()));
  for (std::uint32_t number : commit.staged) out.put_u32(number);
  out.put_u32(static_cast<std::uint32_t>(commit.claimed.size()));
  for (const std::string& name : commit.claimed) out.put_string(name);
  out.put_string(commit.remainder);
  out.put_u8(commit.set_aside ? 1 : 0);
  out.put_u32(commit.duplicates);
  return out.bytes();
}

// The fields of a commit in `bytes`; none when the record is cut short or
// longer than they are.
std::optional<Commit> decode_commit_fields(std::span<const std::uint8_t> bytes) {
  Fields in(bytes);
  Commit commit;
  std::uint32_t staged = 0;
  if (!in.text(commit.packet) || !in.u64(commit.packet_size) || !in.u32(staged)) return std::nullopt;
  if (in.remaining() / 4 < staged) return std::nullopt;
  commit.staged.resize(staged);
  for (std::uint32_t& number : commit.staged) in.u32(number);
  std::uint32_t claimed = 0;
  if (!in.u32(claimed) || in.remaining() / 2 < claimed) return std::nullopt;
  commit.claimed.resize(claimed);
  for (std::string& name : commit.claimed) {
    if (!in.text(name)) return std::nullopt;
  }
  // Whether the packet is set aside (it ended inside a message) rather than
  // deleted.
  std::uint8_t set_aside = 0;
  if (!in.text(commit.remainder) || !in.u8(set_aside) || set_aside > 1 || !in.u32(commit.duplicates) ||
      in.remaining() != 0) {
    return std::nullopt;
  }
  commit.set_aside = set_aside == 1;
  return commit;
}

// The commit in `bytes` of the batch `begin` began; none, with `what` set,
// when the record is not one this program writes for that batch.
std::optional<Commit> decode_commit(std::span<const std::uint8_t> bytes, const Begin& begin, std::string& what) {
  std::optional<Commit> commit = decode_commit_fields(bytes);
  if (!commit) {
    what = strprintf("its commit is a record of %zu bytes, not of the form this program writes", bytes.size());
    return std::nullopt;
  }
  if (commit->packet != begin.packet || commit->packet_size != begin.packet_size) {
    what = "its commit names another packet than the batch began with";
    return std::nullopt;
  }
  if (commit->packet.empty() && commit->duplicates != 0) {
    what = "its commit of a stray import passes messages over as duplicates";
    return std::nullopt;
  }
  if (commit->packet.empty() == commit->claimed.empty()) {
    what = commit->packet.empty() ? "its commit of a stray import names no stray message"
                                  : "its commit of a packet names stray messages too";
    return std::nullopt;
  }
  for (std::uint32_t number : commit->staged) {
    if (number == 0 || number > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
      what = strprintf("its commit names the staged netmail number %u", number);
      return std::nullopt;
    }
  }
  for (const std::string& claimed : commit->claimed) {
    std::string problem = name_problem(claimed);
    if (problem.empty()) {
      std::optional<std::string> name = unclaimed_name(claimed);
      problem = name ? listed_name_problem(*name, ".MSG")
                     : "the name \"" + shown(claimed) + "\", which is no claimed stray message";
    }
    if (!problem.empty()) {
      what = "its commit names as a claimed stray message " + problem;
      return std::nullopt;
    }
  }
  if (!commit->remainder.empty() && commit->remainder != remainder_name(commit->packet)) {
    what =
        "its commit names as the rest of " + shown(commit->packet) + " the file \"" + shown(commit->remainder) + "\"";
    return std::nullopt;
  }
  return commit;
}

// True when `tail`, the bytes after the last whole record of a journal, is
// what a crash while a record was being written leaves: the record cut
// short, or blocks of it never written (zeros).  Anything else there is
// damage.
bool torn_tail(std::span<const std::uint8_t> tail) {
  if (std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; })) return true;
  if (tail.size() < 4) return true;
  host::ByteReader head(tail.subspan(0, 4));
  const std::uint32_t length = head.get_u32();
  if (length > kMaxPayload) return false;
  if (tail.size() < kFrameBytes + length) return true;
  if (tail.size() > kFrameBytes + length) return false;
  const std::span<const std::uint8_t> check = tail.subspan(tail.size() - 4);
  return std::all_of(check.begin(), check.end(), [](std::uint8_t b) { return b == 0; });
}

// What the journal of the bytes `bytes` says of the batch in flight; none,
// with `what` set, when it is damaged: its records are not the ones a toss
// writes for one batch, in their order, with at most the last one cut short.
std::optional<TossState> decode_journal(std::span<const std::uint8_t> bytes, std::string& what) {
  const std::vector<JournalRecord> records = journal_records(bytes);
  std::size_t end = 0;
  for (const JournalRecord& record : records) end += kFrameBytes + record.payload.size();
  const std::span<const std::uint8_t> tail = bytes.subspan(end);
  if (!torn_tail(tail)) {
    what = strprintf("its %zu bytes from offset %zu on are no record", tail.size(), end);
    return std::nullopt;
  }
  TossState state;
  if (records.empty()) return state;
  if (records[0].kind != kBegin) {
    what = strprintf("its first record (of kind %u) is no beginning of a batch", unsigned{records[0].kind});
    return std::nullopt;
  }
  std::optional<Begin> begin = decode_begin(records[0].payload, what);
  if (!begin) return std::nullopt;
  state.begin = *begin;
  state.stage = TossState::Stage::begun;
  if (records.size() == 1) return state;
  // Nothing follows the commit or the plan of a batch.
  if (records.size() > 2 || !tail.empty()) {
    what = strprintf("it holds %zu records and %zu bytes more, where one batch leaves two at most", records.size(),
                     tail.size());
    return std::nullopt;
  }
  const JournalRecord& second = records[1];
  if (second.kind == kCommit) {
    std::optional<Commit> commit = decode_commit(second.payload, state.begin, what);
    if (!commit) return std::nullopt;
    state.commit = std::move(*commit);
    state.stage = TossState::Stage::committed;
    return state;
  }
  if (second.kind == kRollBack) {
    std::optional<RollBackPlan> plan = decode_roll_back_plan(second.payload);
    if (!plan) {
      what = strprintf("its roll-back plan is a record of %zu bytes, not of the form this program writes",
                       second.payload.size());
      return std::nullopt;
    }
    const BaseSnapshot& a = plan->snapshot;
    const BaseSnapshot& b = state.begin.snapshot;
    if (a.headers != b.headers || a.text_bytes != b.text_bytes || a.high_msg != b.high_msg) {
      what = "its roll-back plan goes back to another snapshot than the batch began with";
      return std::nullopt;
    }
    if (plan->kept.empty()) {
      what = "its roll-back plan keeps no message, and such a plan is never recorded";
      return std::nullopt;
    }
    state.plan = std::move(*plan);
    state.stage = TossState::Stage::undoing;
    return state;
  }
  what = strprintf("its second record is of kind %u, unknown", unsigned{second.kind});
  return std::nullopt;
}

// The number of packed messages that the packet `path` begins (a message
// cut short counts), as the toss reads them.  None when it cannot be read.
std::optional<std::uint64_t> packed_messages_in(const std::string& path) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) return std::nullopt;
  PacketReader reader(*file);
  std::array<std::uint8_t, kPacketHeaderSize> header{};
  if (reader.read_bytes(header.data(), header.size()) < header.size()) return 0;
  std::uint64_t count = 0;
  std::string text;
  for (;;) {
    std::array<std::uint8_t, kPackedMsgHeaderSize> packed{};
    if (reader.read_bytes(packed.data(), packed.size()) < packed.size()) break;
    if (decode_packed_header(packed).msg_type == 0) break;
    ++count;
    bool complete = true;
    for (int field = 0; field < 5 && complete; ++field) reader.read_string(0, complete, text);
    if (!complete) break;
  }
  return count;
}

// The claimed stray messages in the folder `dir`: their claiming paths and
// the names they had.
std::vector<std::pair<std::string, std::string>> claimed_messages_in(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> claimed;
  host::DirSearch search = host::dir_search(dir + std::string(kClaimPrefix) + "*" + std::string(kClaimExtension), true);
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    const std::string& name = found->name;
    if (name.size() <= kClaimPrefix.size() + kClaimExtension.size()) continue;
    claimed.emplace_back(dir + name,
                         name.substr(kClaimPrefix.size(), name.size() - kClaimPrefix.size() - kClaimExtension.size()));
  }
  return claimed;
}

// Gives claimed messages their names back (or the next free number when
// another program took the name meanwhile) and deletes staged netmail: what
// a batch that was not committed left in the folder.
void clean_up_folder(const RunConfig& config, NetmailFolder& folder) {
  bool changed = false;
  for (std::uint32_t number : staged_messages_in(config.netmail)) {
    if (!host::delete_file(staged_message_path(config.netmail, number))) fatal_error(FatalError::write_netmail);
    changed = true;
  }
  for (const auto& [claimed, name] : claimed_messages_in(config.netmail)) {
    std::string target = config.netmail + name;
    while (!host::rename_file(claimed, target)) {
      if (host::last_error() != EEXIST) fatal_error(FatalError::write_netmail);
      const std::uint32_t number = next_msg_number(folder);
      if (number == 0) fatal_error(FatalError::write_netmail);
      folder.highest = number;
      target = config.netmail + std::to_string(number) + ".MSG";
      log_problem("Stray message %s was taken meanwhile, put back as %u.MSG", name.c_str(), number);
    }
    changed = true;
  }
  if (changed && !host::sync_directory(config.netmail)) fatal_error(FatalError::write_netmail);
}

// Deletes the remainder packets in the inbound directory `dir` that no
// committed batch accounts for.
void clean_up_remainders(const std::string& dir) {
  bool changed = false;
  host::DirSearch search =
      host::dir_search(dir + std::string(kClaimPrefix) + "*" + std::string(kRemainderExtension), true);
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    if (!host::delete_file(dir + found->name)) fatal_error(FatalError::remove_tossed);
    changed = true;
  }
  if (changed && !host::sync_directory(dir)) fatal_error(FatalError::remove_tossed);
}

// Writes `packet`'s header and its bytes from `rest_offset` on to the new
// file `path`, through to the disk.  Fatal error 3 when the packet cannot
// be read, 12 when the file cannot be written.
void write_remainder(const std::string& packet, std::uint64_t rest_offset, const std::string& path) {
  std::optional<host::File> in = host::open_file(packet, host::OpenMode::read);
  if (!in) fatal_error(FatalError::open_packet);
  std::optional<host::File> out = host::open_file(path, host::OpenMode::create);
  if (!out) fatal_error(FatalError::create_packet);
  std::vector<std::uint8_t> chunk(kCopyChunk);
  std::optional<std::size_t> got =
      in->read_at(0, chunk.data(), std::min<std::uint64_t>(rest_offset, kPacketHeaderSize));
  if (!got) fatal_error(FatalError::unpack_packet);
  if (!out->write(chunk.data(), *got)) fatal_error(FatalError::create_packet);
  for (std::uint64_t at = rest_offset;; at += *got) {
    got = in->read_at(at, chunk.data(), chunk.size());
    if (!got) fatal_error(FatalError::unpack_packet);
    if (*got == 0) break;
    if (!out->write(chunk.data(), *got)) fatal_error(FatalError::create_packet);
  }
  if (!out->sync() || !out->close()) fatal_error(FatalError::create_packet);
}

// Renames the committed packet `packet` (a path) to NAME.BAD, or the next
// free of NAME.B01 .. NAME.B99, in its directory.  No free name, or a failed
// rename, is fatal error 28: the journal stays and the next run tries again,
// for the packet must not be tossed a second time.
void set_packet_aside(const std::string& packet) {
  const std::string name = packet.substr(packet.find_last_of("/\\") + 1);
  const std::string shown = shown_path(packet);  // as it stands before the rename
  std::optional<std::string> aside =
      set_damaged_aside(packet.substr(0, packet.size() - name.size()), name, name.substr(0, name.rfind('.')));
  if (!aside) {
    console_error("    Unable to set %s aside: %s\n", shown_path(packet).c_str(), host::last_error_text().c_str());
    log_problem("Unable to set %s aside: %s", shown_path(packet).c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::remove_tossed);
  }
  const std::string aside_path = shown_path(packet.substr(0, packet.size() - name.size()) + *aside);
  console_error("    %s set aside as %s\n", shown.c_str(), aside_path.c_str());
  log_problem("%s set aside as %s", shown.c_str(), aside_path.c_str());
}

// The apply step of a committed batch to the netmail folder `folder` and the
// inbound directory `inbound_dir`; every part of it can be repeated.
void apply(NetmailFolder& folder, const std::string& inbound_dir, const Commit& commit) {
  folder.staged = commit.staged;
  if (!publish_all_staged(folder)) fatal_error(FatalError::write_netmail);
  host::Folder* dir = commit.claimed.empty() ? nullptr : netmail_directory(folder);
  for (const std::string& claimed : commit.claimed) {
    // Under the name this run gave it; one claimed by an earlier run may
    // have another letter case, and is found by its path.
    const bool removed = dir != nullptr && host::remove_in(*dir, host::created_name(claimed));
    if (removed) continue;
    const std::string path = folder.dir + claimed;
    if (dir != nullptr && host::last_error() != ENOENT) {
      log_problem("Unable to remove imported stray message %s", shown_path(path).c_str());
      fatal_error(FatalError::remove_tossed);
    }
    if (host::resolve_existing(path) && !host::delete_file(path)) {
      log_problem("Unable to remove imported stray message %s", shown_path(path).c_str());
      fatal_error(FatalError::remove_tossed);
    }
  }
  if (!commit.claimed.empty() || !commit.staged.empty()) {
    if (!host::sync_directory(folder.dir)) fatal_error(FatalError::write_netmail);
  }
  if (commit.packet.empty()) return;
  const std::string packet = inbound_dir + commit.packet;
  if (!commit.remainder.empty()) {
    // The messages not yet tossed take the packet's place; once they have,
    // the remainder's name is gone.  The directory is written through
    // before the journal goes, which would otherwise outlast the move.
    const std::string remainder = inbound_dir + commit.remainder;
    if (host::resolve_existing(remainder) && !host::replace_file(remainder, packet)) {
      log_problem("Unable to put the untossed rest of %s in its place", shown_path(packet).c_str());
      fatal_error(FatalError::remove_tossed);
    }
  } else if (host::file_length(packet) == commit.packet_size) {
    // A packet of that name but another size is a new one the mailer left.
    if (commit.set_aside) {
      set_packet_aside(packet);
    } else if (!host::delete_file(packet)) {
      console_error("    Unable to delete tossed packet %s\n", shown_path(packet).c_str());
      log_problem("Unable to delete tossed packet %s", shown_path(packet).c_str());
      fatal_error(FatalError::remove_tossed);
    }
  }
  if (!host::sync_directory(inbound_dir)) fatal_error(FatalError::remove_tossed);
}

std::string source_text(const RunConfig& config, const std::string& packet) {
  return packet.empty() ? std::string("the stray echomail import")
                        : "the toss of " + shown_path(config.inbound + packet);
}

// The names of the files in the directory `dir` that match `pattern` (a
// name pattern), hidden ones too.
std::vector<std::string> names_in(const std::string& dir, const std::string& pattern) {
  std::vector<std::string> names;
  host::DirSearch search = host::dir_search(dir + pattern, true, host::SearchFor::names);
  while (std::optional<host::FoundFile> found = host::dir_next(search)) names.push_back(found->name);
  return names;
}

bool listed(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return host::equal_ignoring_case(n, name); });
}

// What is wrong with the batch `state` records, against the point as it
// stands: the files a batch leaves in the netmail folder and the inbound
// directory, and for a batch recorded, the base `base` (open, under its
// lock) and the packet.  For a batch begun, `plan` receives the plan of
// undoing it.  Empty when the journal is one the point can have been left
// with.  Changes nothing; a base that cannot be read is fatal error 7.
std::string point_problem(const RunConfig& config, const TossState& state, MessageBase* base,
                          std::optional<RollBackPlan>* plan) {
  using Stage = TossState::Stage;
  const std::vector<std::string> claimed =
      names_in(config.netmail, std::string(kClaimPrefix) + "*" + std::string(kClaimExtension));
  const std::vector<std::string> remainders =
      names_in(config.inbound, std::string(kClaimPrefix) + "*" + std::string(kRemainderExtension));
  const Begin& begin = state.begin;
  if (state.stage != Stage::none) {
    // The duplicate file only grows while a batch is in flight.
    const std::uint64_t dupes = dupes_file_length(config);
    if (dupes < begin.dupes_length) {
      return strprintf("it records a duplicate file of %llu bytes, but %s holds %llu",
                       static_cast<unsigned long long>(begin.dupes_length), shown(dupes_path(config)).c_str(),
                       static_cast<unsigned long long>(dupes));
    }
  }
  // Claimed stray messages and remainders are made only after the batch's
  // beginning is on the disk, and are gone before the next one begins.
  if (state.stage == Stage::none) {
    if (!claimed.empty()) return "it records no batch, but the stray message " + shown(claimed.front()) + " is claimed";
    if (!remainders.empty())
      return "it records no batch, but the packet rest " + shown(remainders.front()) + " is left";
    if (!staged_messages_in(config.netmail).empty()) return "it records no batch, but staged netmail is left";
    return std::string();
  }
  if (state.stage == Stage::committed) {
    for (const std::string& name : claimed) {
      if (!listed(state.commit.claimed, name)) {
        return "the stray message " + shown(name) + " is claimed, but its commit does not name it";
      }
    }
    for (const std::string& name : remainders) {
      if (!host::equal_ignoring_case(name, state.commit.remainder)) {
        return "the packet rest " + shown(name) + " is left, but its commit does not name it";
      }
    }
    // What the commit deletes is stored: the base holds the messages of the
    // batch beyond the snapshot (as undoing it would drop them), one for
    // each claimed stray message, and of a packet still there, all but a
    // last one cut short went into the base or the netmail folder.
    std::string problem;
    if (!check_snapshot(*base, begin.snapshot, problem)) fatal_error(FatalError::base_access);
    if (!problem.empty()) return problem;
    std::optional<RollBackPlan> batch = plan_roll_back(*base, begin.snapshot);
    if (!batch) fatal_error(FatalError::base_access);
    const std::uint64_t stored = batch->dropped;
    const Commit& commit = state.commit;
    if (stored < commit.claimed.size()) {
      return strprintf("its commit deletes %zu claimed stray messages, but the base holds %llu messages of the batch",
                       commit.claimed.size(), static_cast<unsigned long long>(stored));
    }
    const std::string packet = config.inbound + commit.packet;
    if (!commit.packet.empty() && commit.remainder.empty() && host::file_length(packet) == commit.packet_size) {
      std::optional<std::uint64_t> count = packed_messages_in(packet);
      if (!count) fatal_error(FatalError::open_packet);
      // Duplicates passed over count as stored: they were, before.
      if (commit.duplicates > *count) {
        return strprintf("its commit passes %u messages of %s over as duplicates, where the packet holds %llu",
                         commit.duplicates, shown(commit.packet).c_str(), static_cast<unsigned long long>(*count));
      }
      if (stored + commit.staged.size() + commit.duplicates + 1 < *count) {
        return strprintf(
            "its commit deletes %s, a packet of %llu messages, of which the base and the netmail folder "
            "hold %llu and %u were duplicates",
            shown(commit.packet).c_str(), static_cast<unsigned long long>(*count),
            static_cast<unsigned long long>(stored + commit.staged.size()), commit.duplicates);
      }
    }
    return std::string();
  }
  if (!begin.packet.empty() && !claimed.empty()) {
    return "it records the toss of " + shown(begin.packet) + ", but the stray message " + shown(claimed.front()) +
           " is claimed";
  }
  const std::string own_rest = begin.packet.empty() ? std::string() : remainder_name(begin.packet);
  for (const std::string& name : remainders) {
    if (own_rest.empty() || !host::equal_ignoring_case(name, own_rest)) {
      return "the packet rest " + shown(name) + " is left, but the batch in flight does not make it";
    }
  }
  std::string problem;
  const bool read = state.stage == Stage::undoing ? check_plan(*base, state.plan, problem)
                                                  : check_snapshot(*base, begin.snapshot, problem);
  if (!read) fatal_error(FatalError::base_access);
  if (!problem.empty()) return problem;
  std::uint64_t dropped = state.plan.dropped;
  if (state.stage == Stage::begun) {
    *plan = plan_roll_back(*base, begin.snapshot);
    if (!*plan) fatal_error(FatalError::base_access);
    dropped = (*plan)->dropped;
  }
  // Undoing drops the messages beyond the snapshot that were not written on
  // this system: the batch's own, each made of one packed message of the
  // packet or of one claimed stray message.
  if (begin.packet.empty()) {
    if (dropped > claimed.size()) {
      return strprintf("undoing the stray import it records would drop %llu messages, with %zu stray messages claimed",
                       static_cast<unsigned long long>(dropped), claimed.size());
    }
    return std::string();
  }
  const std::string packet = config.inbound + begin.packet;
  std::optional<std::uint64_t> count;
  if (host::file_length(packet) == begin.packet_size) {
    count = packed_messages_in(packet);
    if (!count) fatal_error(FatalError::open_packet);
  }
  if (!count) {
    // A packet that was set aside, or refused, before anything of it was
    // stored leaves nothing to drop; one that was stored is in the base.
    if (dropped == 0 && remainders.empty()) return std::string();
    return strprintf(
        "it records the toss of %s, which is no longer in the inbound directory as it was, and undoing "
        "it would drop %llu messages",
        shown(begin.packet).c_str(), static_cast<unsigned long long>(dropped));
  }
  if (dropped > *count) {
    return strprintf("undoing the toss of %s it records would drop %llu messages, where the packet holds %llu",
                     shown(begin.packet).c_str(), static_cast<unsigned long long>(dropped),
                     static_cast<unsigned long long>(*count));
  }
  return std::string();
}

// The bytes of the journal at `path`; fatal error 7 when it cannot be read.
std::vector<std::uint8_t> journal_bytes(const std::string& path) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) fatal_error(FatalError::base_access);
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes) fatal_error(FatalError::base_access);
  return std::move(*bytes);
}

// Undoes the batch `state` began (begun, or being undone by its plan) in
// `base`, open and under its lock, by `plan` (for a batch begun, the plan
// made of the base as it stands), and closes the base.
void undo(const RunConfig& config, const std::string& path, const TossState& state, MessageBase& base,
          std::optional<RollBackPlan>& plan) {
  if (state.stage == TossState::Stage::undoing) {
    plan = state.plan;
  } else if (!plan->kept.empty()) {
    // Moving the editor's messages cannot be undone half-way: the plan goes
    // into the journal first, so that a crash repeats it.
    std::optional<Journal> journal = journal_continue(path);
    if (!journal || !journal->append(kRollBack, encode_roll_back_plan(*plan))) fatal_error(FatalError::base_access);
  }
  const std::string source = source_text(config, state.begin.packet);
  console_print("\n  Undoing %s, interrupted in an earlier run ...\n", source.c_str());
  log_event("Undoing %s, interrupted in an earlier run", source.c_str());
  if (!plan->kept.empty()) {
    console_print("    %zu message(s) that the message editor wrote meanwhile are kept\n", plan->kept.size());
    log_event("%zu message(s) that the message editor wrote meanwhile are kept", plan->kept.size());
  }
  // The keys the batch wrote go with its messages.
  if (!dupes_cut_back(config, state.begin.dupes_length)) fatal_error(FatalError::base_access);
  if (!carry_out_roll_back(base, *plan)) fatal_error(FatalError::base_access);
  // Closing the base gives the lock back.
  if (!base_close(base)) fatal_error(FatalError::close_base);
}

}  // namespace

std::string toss_journal_path(const RunConfig& config) { return config.hudson + "TOSS.JNL"; }

std::string claimed_message_path(const std::string& dir, const std::string& name) {
  return dir + claimed_message_name(name);
}

std::string claimed_message_name(const std::string& name) {
  return std::string(kClaimPrefix) + name + std::string(kClaimExtension);
}

TossJournal::TossJournal(const RunConfig& config, DupeCheck* dupes)
    : config_(config), dupes_(dupes), path_(toss_journal_path(config)), inbound_(config.inbound) {}

void TossJournal::begin(const MessageBase& base, const std::string& source) {
  source_ = source;
  if (!journal_) {
    // Started with the first batch: a toss that finds nothing to toss makes
    // no journal, and so nothing to write through to the disk.
    journal_ = journal_start(path_);
    if (!journal_) fatal_error(FatalError::base_access);
  } else if (recorded_) {
    // The journal holds the one batch in flight: the last one is carried
    // out, and nothing of it may be undone any more.  The file's name is on
    // the disk already; the record's sync writes the cut through with it.
    if (!journal_->close()) fatal_error(FatalError::base_access);
    std::optional<host::File> file = host::open_file(path_, host::OpenMode::create);
    if (!file) fatal_error(FatalError::base_access);
    journal_.emplace(std::move(*file));
  }
  Begin begin;
  begin.snapshot = base_snapshot(base);
  begin.dupes_length = dupes_ != nullptr && dupes_->enabled() ? dupes_->length() : dupes_file_length(config_);
  if (!source.empty()) {
    begin.packet = source.substr(std::min(inbound_.size(), source.size()));
    std::optional<std::uint64_t> size = host::file_length(source);
    if (!size) {
      log_problem("Unable to open packet %s", source.c_str());
      fatal_error(FatalError::open_packet);
    }
    begin.packet_size = *size;
  }
  packet_size_ = begin.packet_size;
  duplicates_ = 0;
  recorded_ = true;
  if (!journal_->append(kBegin, encode_begin(begin))) fatal_error(FatalError::base_access);
}

void TossJournal::commit(MessageBase& base, NetmailFolder& folder, const std::string& inbound_dir,
                         const std::vector<std::string>& claimed) {
  commit_with_remainder(base, folder, inbound_dir, claimed, std::string(), false);
}

void TossJournal::commit_set_aside(MessageBase& base, NetmailFolder& folder, const std::string& inbound_dir) {
  commit_with_remainder(base, folder, inbound_dir, {}, std::string(), true);
}

void TossJournal::commit_part(MessageBase& base, NetmailFolder& folder, const std::string& inbound_dir,
                              std::uint64_t rest_offset) {
  const std::string name = source_.substr(std::min(inbound_dir.size(), source_.size()));
  const std::string remainder = remainder_name(name);
  write_remainder(source_, rest_offset, inbound_dir + remainder);
  if (!host::sync_directory(inbound_dir)) fatal_error(FatalError::create_packet);
  commit_with_remainder(base, folder, inbound_dir, {}, remainder, false);
}

void TossJournal::commit_with_remainder(MessageBase& base, NetmailFolder& folder, const std::string& inbound_dir,
                                        const std::vector<std::string>& claimed, const std::string& remainder,
                                        bool set_aside) {
  if (dupes_ != nullptr && !dupes_->write_batch()) {
    log_problem("Unable to write %s", shown_path(dupes_path(config_)).c_str());
    fatal_error(FatalError::base_access);
  }
  if (!base_sync(base)) fatal_error(FatalError::base_access);
  if (dupes_ != nullptr && !dupes_->sync_batch()) {
    log_problem("Unable to write %s", shown_path(dupes_path(config_)).c_str());
    fatal_error(FatalError::base_access);
  }
  if (!folder.staged.empty()) {
    if (!sync_staged(folder)) fatal_error(FatalError::write_netmail);
  } else if (!claimed.empty()) {
    if (!host::sync_directory(folder.dir)) fatal_error(FatalError::write_netmail);
  }
  Commit commit;
  commit.packet = source_.substr(std::min(inbound_dir.size(), source_.size()));
  commit.packet_size = packet_size_;
  commit.staged = folder.staged;
  for (const std::string& path : claimed)
    commit.claimed.push_back(path.substr(std::min(folder.dir.size(), path.size())));
  commit.remainder = remainder;
  commit.set_aside = set_aside;
  commit.duplicates = duplicates_;
  if (!journal_->append(kCommit, encode_commit(commit))) fatal_error(FatalError::base_access);
  apply(folder, inbound_dir, commit);
  folder.staged.clear();
}

void TossJournal::finish() {
  if (!journal_) return;
  journal_.reset();
  if (!journal_remove(path_)) log_problem("Unable to remove the toss journal %s", shown_path(path_).c_str());
}

std::optional<std::string> toss_journal_problem(const RunConfig& config) {
  const std::string path = toss_journal_path(config);
  if (!journal_exists(path)) return std::nullopt;
  std::string what;
  std::optional<TossState> state = decode_journal(journal_bytes(path), what);
  if (!state) return what;
  std::optional<RollBackPlan> plan;
  if (state->stage == TossState::Stage::none) {
    what = point_problem(config, *state, nullptr, &plan);
  } else {
    // Opening the base would create its missing files: without them there
    // is no base to hold the journal against.
    for (const char* name : {"MSGIDX.BBS", "MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
      if (!host::resolve_existing(config.hudson + name)) return std::nullopt;
    }
    std::optional<MessageBase> base = base_open(config.hudson);
    if (!base) return std::nullopt;
    base->lock_wait_seconds = config.wait_seconds;
    {
      BaseLockHold hold(*base);
      what = point_problem(config, *state, &*base, &plan);
    }
    if (!base_close(*base)) fatal_error(FatalError::close_base);
  }
  if (what.empty()) return std::nullopt;
  return what;
}

void recover_interrupted_toss(RunState& run) {
  const RunConfig& config = run.config;
  const std::string path = toss_journal_path(config);
  NetmailFolder folder{config.netmail, std::nullopt, {}, std::nullopt, {}};
  if (!journal_exists(path)) {
    clean_up_folder(config, folder);
    clean_up_remainders(config.inbound);
    return;
  }
  std::string what;
  std::optional<TossState> state = decode_journal(journal_bytes(path), what);
  if (!state) journal_damaged(path, what);
  using Stage = TossState::Stage;
  std::optional<RollBackPlan> plan;
  if (state->stage == Stage::none) {
    what = point_problem(config, *state, nullptr, &plan);
    if (!what.empty()) journal_damaged(path, what);
  } else {
    std::string why;
    std::optional<MessageBase> base = base_open(config.hudson, &why);
    if (!base) {
      if (!why.empty()) console_error("\n  %s\n", why.c_str());
      fatal_error(FatalError::open_base);
    }
    // The journal is held against the base as it stands under the lock, and
    // the plan made and carried out under it: messages the editor saves
    // meanwhile wait.
    base->lock_wait_seconds = config.wait_seconds;
    std::optional<BaseLockHold> hold(std::in_place, *base);
    what = point_problem(config, *state, &*base, &plan);
    if (!what.empty()) journal_damaged(path, what);
    if (state->stage == Stage::committed) {
      // Finishing the batch does not touch the base.
      hold.reset();
      if (!base_close(*base)) fatal_error(FatalError::close_base);
      const std::string source = source_text(config, state->commit.packet);
      console_print("\n  Finishing %s, interrupted in an earlier run ...\n", source.c_str());
      log_event("Finishing %s, interrupted in an earlier run", source.c_str());
      apply(folder, config.inbound, state->commit);
    } else {
      undo(config, path, *state, *base, plan);
    }
  }
  clean_up_folder(config, folder);
  clean_up_remainders(config.inbound);
  if (!journal_remove(path)) fatal_error(FatalError::base_access);
}
