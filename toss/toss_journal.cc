#include "toss/toss_journal.h"

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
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
#include "toss/inbound.h"

namespace {

enum RecordKind : std::uint8_t { kBegin = 1, kCommit = 2, kRollBack = 3 };

constexpr std::string_view kClaimPrefix = ".MIRLET.";
constexpr std::string_view kClaimExtension = ".IMP";

struct Begin {
  BaseSnapshot snapshot;
  std::string source;
};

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
};

constexpr std::string_view kRemainderExtension = ".REST";

// Bytes copied at a time into a remainder packet.
constexpr std::size_t kCopyChunk = 1 << 16;

std::vector<std::uint8_t> encode_begin(const BaseSnapshot& snapshot, const std::string& source) {
  host::ByteAppender out;
  out.put_bytes(encode_snapshot(snapshot));
  out.put_string(source);
  return out.bytes();
}

std::optional<Begin> decode_begin(std::span<const std::uint8_t> bytes) {
  const std::vector<std::uint8_t> snapshot_bytes = encode_snapshot(BaseSnapshot{});
  std::optional<BaseSnapshot> snapshot = decode_snapshot(bytes);
  if (!snapshot || bytes.size() < snapshot_bytes.size() + 2) return std::nullopt;
  host::ByteReader in(bytes.subspan(snapshot_bytes.size()));
  Begin begin{*snapshot, {}};
  begin.source = in.get_string();
  return begin;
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
  return out.bytes();
}

// Reads the fields as written; a record that passed its check is whole, so
// running short here means a bug, which the reader's own checks stop.
std::optional<Commit> decode_commit(std::span<const std::uint8_t> bytes) {
  host::ByteReader in(bytes);
  Commit commit;
  commit.packet = in.get_string();
  commit.packet_size = in.get_u64();
  const std::uint32_t staged = in.get_u32();
  if (in.remaining() / 4 < staged) return std::nullopt;
  for (std::uint32_t i = 0; i < staged; ++i) commit.staged.push_back(in.get_u32());
  const std::uint32_t claimed = in.get_u32();
  for (std::uint32_t i = 0; i < claimed; ++i) commit.claimed.push_back(in.get_string());
  commit.remainder = in.get_string();
  // A record written before the flag existed has none: its packet is deleted.
  if (in.remaining() == 0) return commit;
  const std::uint8_t set_aside = in.get_u8();
  if (set_aside > 1) return std::nullopt;
  commit.set_aside = set_aside == 1;
  return commit;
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
  host::DirSearch search = host::dir_search(dir + std::string(kClaimPrefix) + "*" + std::string(kRemainderExtension), true);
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
  std::optional<std::size_t> got = in->read_at(0, chunk.data(), std::min<std::uint64_t>(rest_offset, kPacketHeaderSize));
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
  std::optional<std::string> aside =
      set_damaged_aside(packet.substr(0, packet.size() - name.size()), name, name.substr(0, name.rfind('.')));
  if (!aside) {
    console_error("    Unable to set %s aside: %s\n", packet.c_str(), host::last_error_text().c_str());
    log_problem("Unable to set %s aside: %s", packet.c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::remove_tossed);
  }
  console_error("    %s set aside as %s\n", packet.c_str(), aside->c_str());
  log_problem("%s set aside as %s", packet.c_str(), aside->c_str());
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
    const bool removed =
        dir != nullptr && host::remove_in(*dir, host::created_name(claimed.substr(folder.dir.size())));
    if (removed) continue;
    if (dir != nullptr && host::last_error() != ENOENT) {
      log_problem("Unable to remove imported stray message %s", claimed.c_str());
      fatal_error(FatalError::remove_tossed);
    }
    if (host::resolve_existing(claimed) && !host::delete_file(claimed)) {
      log_problem("Unable to remove imported stray message %s", claimed.c_str());
      fatal_error(FatalError::remove_tossed);
    }
  }
  if (!commit.claimed.empty() || !commit.staged.empty()) {
    if (!host::sync_directory(folder.dir)) fatal_error(FatalError::write_netmail);
  }
  if (commit.packet.empty()) return;
  if (!commit.remainder.empty()) {
    // The messages not yet tossed take the packet's place; once they have,
    // the remainder's name is gone.
    if (host::resolve_existing(commit.remainder) && !host::replace_file(commit.remainder, commit.packet)) {
      log_problem("Unable to put the untossed rest of %s in its place", commit.packet.c_str());
      fatal_error(FatalError::remove_tossed);
    }
    return;
  }
  // A packet of that name but another size is a new one the mailer left.
  if (host::file_length(commit.packet) == commit.packet_size) {
    if (commit.set_aside) {
      set_packet_aside(commit.packet);
    } else if (!host::delete_file(commit.packet)) {
      console_error("    Unable to delete tossed packet %s\n", commit.packet.c_str());
      log_problem("Unable to delete tossed packet %s", commit.packet.c_str());
      fatal_error(FatalError::remove_tossed);
    }
  }
  if (!host::sync_directory(inbound_dir)) fatal_error(FatalError::remove_tossed);
}

std::string source_text(const std::string& source) {
  return source.empty() ? std::string("the stray echomail import") : "the toss of " + source;
}

}  // namespace

std::string toss_journal_path(const RunConfig& config) { return config.hudson + "TOSS.JNL"; }

std::string claimed_message_path(const std::string& dir, const std::string& name) {
  return dir + claimed_message_name(name);
}

std::string claimed_message_name(const std::string& name) {
  return std::string(kClaimPrefix) + name + std::string(kClaimExtension);
}

TossJournal::TossJournal(const RunConfig& config) : path_(toss_journal_path(config)) {
  journal_ = journal_start(path_);
  if (!journal_) fatal_error(FatalError::base_access);
}

void TossJournal::begin(const MessageBase& base, const std::string& source) {
  source_ = source;
  if (!journal_->append(kBegin, encode_begin(base_snapshot(base), source))) fatal_error(FatalError::base_access);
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
  const std::string name = source_.substr(inbound_dir.size());
  const std::string remainder = inbound_dir + std::string(kClaimPrefix) + name + std::string(kRemainderExtension);
  write_remainder(source_, rest_offset, remainder);
  if (!host::sync_directory(inbound_dir)) fatal_error(FatalError::create_packet);
  commit_with_remainder(base, folder, inbound_dir, {}, remainder, false);
}

void TossJournal::commit_with_remainder(MessageBase& base, NetmailFolder& folder, const std::string& inbound_dir,
                                        const std::vector<std::string>& claimed, const std::string& remainder,
                                        bool set_aside) {
  if (!base_sync(base)) fatal_error(FatalError::base_access);
  if (!folder.staged.empty()) {
    if (!sync_staged(folder)) fatal_error(FatalError::write_netmail);
  } else if (!claimed.empty()) {
    if (!host::sync_directory(folder.dir)) fatal_error(FatalError::write_netmail);
  }
  Commit commit;
  commit.packet = source_;
  if (!source_.empty()) {
    std::optional<std::uint64_t> size = host::file_length(source_);
    if (!size) fatal_error(FatalError::unpack_packet);
    commit.packet_size = *size;
  }
  commit.staged = folder.staged;
  commit.claimed = claimed;
  commit.remainder = remainder;
  commit.set_aside = set_aside;
  if (!journal_->append(kCommit, encode_commit(commit))) fatal_error(FatalError::base_access);
  apply(folder, inbound_dir, commit);
  folder.staged.clear();
}

void TossJournal::finish() {
  journal_.reset();
  if (!journal_remove(path_)) log_problem("Unable to remove the toss journal %s", path_.c_str());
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
  std::optional<std::vector<JournalRecord>> records = journal_read(path);
  if (!records) fatal_error(FatalError::base_access);
  const JournalRecord* last = nullptr;
  for (const JournalRecord& record : *records) {
    if (record.kind == kBegin || record.kind == kCommit || record.kind == kRollBack) last = &record;
  }
  if (last != nullptr && last->kind == kCommit) {
    std::optional<Commit> commit = decode_commit(last->payload);
    if (!commit) fatal_error(FatalError::base_access);
    console_print("\n  Finishing %s, interrupted in an earlier run ...\n", source_text(commit->packet).c_str());
    log_event("Finishing %s, interrupted in an earlier run", source_text(commit->packet).c_str());
    apply(folder, config.inbound, *commit);
  } else if (last != nullptr) {
    std::optional<RollBackPlan> plan;
    std::string source;
    std::string why;
    std::optional<MessageBase> base = base_open(config.hudson, &why);
    if (!base) {
      if (!why.empty()) console_error("\n  %s\n", why.c_str());
      fatal_error(FatalError::open_base);
    }
    // The plan is made from the base as it stands under the lock, and
    // carried out under it: messages the editor saves meanwhile wait.
    base->lock_wait_seconds = config.wait_seconds;
    BaseLockHold hold(*base);
    if (last->kind == kBegin) {
      std::optional<Begin> begin = decode_begin(last->payload);
      if (!begin) fatal_error(FatalError::base_access);
      source = begin->source;
      plan = plan_roll_back(*base, begin->snapshot);
      if (!plan) fatal_error(FatalError::base_access);
      if (!plan->kept.empty()) {
        // Moving the editor's messages cannot be undone half-way: the plan
        // goes into the journal first, so that a crash repeats it.
        std::optional<Journal> journal = journal_continue(path);
        if (!journal || !journal->append(kRollBack, encode_roll_back_plan(*plan))) {
          fatal_error(FatalError::base_access);
        }
      }
    } else {
      plan = decode_roll_back_plan(last->payload);
      if (!plan) fatal_error(FatalError::base_access);
    }
    console_print("\n  Undoing %s, interrupted in an earlier run ...\n", source_text(source).c_str());
    log_event("Undoing %s, interrupted in an earlier run", source_text(source).c_str());
    if (!plan->kept.empty()) {
      console_print("    %zu message(s) that the message editor wrote meanwhile are kept\n", plan->kept.size());
      log_event("%zu message(s) that the message editor wrote meanwhile are kept", plan->kept.size());
    }
    if (!carry_out_roll_back(*base, *plan)) fatal_error(FatalError::base_access);
    // Closing the base gives the lock back.
    if (!base_close(*base)) fatal_error(FatalError::close_base);
  }
  clean_up_folder(config, folder);
  clean_up_remainders(config.inbound);
  if (!journal_remove(path)) fatal_error(FatalError::base_access);
}
