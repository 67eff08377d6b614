#include "toss/bundles.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/journal.h"
#include "frame/log.h"
#include "frame/run_config.h"
#include "frame/run_state.h"
#include "frame/step_journal.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/codec.h"
#include "host/dir.h"
#include "host/dir_tree.h"
#include "host/disk.h"
#include "host/error.h"
#include "host/file.h"
#include "host/path.h"
#include "toss/bundle_format.h"
#include "toss/inbound.h"
#include "toss/unpack_external.h"
#include "toss/unpack_staging.h"
#include "toss/unpack_zip.h"

namespace {

enum RecordKind : std::uint8_t { kUnpacked = 1 };

// The longest base name a packet keeps.
constexpr std::size_t kKeptNameMax = 64;

// One staged packet and the name it gets in the inbound directory.
struct Move {
  std::string staged;
  std::string target;
};

// The journal record of a bundle whose packets are staged.
struct UnpackRecord {
  std::string bundle;  // its name in the inbound directory
  std::uint64_t bundle_size = 0;
  std::vector<Move> moves;
};

std::vector<std::uint8_t> encode_record(const UnpackRecord& record) {
  host::ByteAppender out;
  out.put_string(record.bundle);
  out.put_u64(record.bundle_size);
  out.put_u32(static_cast<std::uint32_t>(record.moves.size()));
  for (const Move& move : record.moves) {
    out.put_string(move.staged);
    out.put_string(move.target);
  }
  return out.bytes();
}

// A text written by put_string, or none when the bytes run short.
std::optional<std::string> get_string(host::ByteReader& in) {
  if (in.remaining() < 2) return std::nullopt;
  const std::uint16_t length = in.get_u16();
  if (in.remaining() < length) return std::nullopt;
  const std::span<const std::uint8_t> bytes = in.get_bytes(length);
  return std::string(bytes.begin(), bytes.end());
}

std::optional<UnpackRecord> decode_record(std::span<const std::uint8_t> bytes) {
  host::ByteReader in(bytes);
  UnpackRecord record;
  std::optional<std::string> bundle = get_string(in);
  if (!bundle || in.remaining() < 8 + 4) return std::nullopt;
  record.bundle = std::move(*bundle);
  record.bundle_size = in.get_u64();
  const std::uint32_t count = in.get_u32();
  // Each move takes at least the two lengths of its names.
  if (count > kPacketsPerBundleMax || in.remaining() / 4 < count) return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::optional<std::string> staged = get_string(in);
    std::optional<std::string> target = get_string(in);
    if (!staged || !target) return std::nullopt;
    record.moves.push_back(Move{std::move(*staged), std::move(*target)});
  }
  if (in.remaining() != 0) return std::nullopt;
  return record;
}

// The directory as the log shows it: "." for the current one.
std::string shown_dir(const std::string& dir) { return dir.empty() ? std::string(".") : shown_path(dir); }

// True when `name` is one a DOS program can use and the packet search
// finds: not hidden, of DOS characters only, not too long.
bool keepable_name(std::string_view name) {
  constexpr std::string_view kDosPunctuation = "!#$%&'()-@^_`{}~.";
  if (name.empty() || name.size() > kKeptNameMax || name.front() == '.') return false;
  return std::all_of(name.begin(), name.end(), [&](char c) {
    return (c >= '0' && c <= '9') || host::is_ascii_letter(c) || kDosPunctuation.find(c) != std::string_view::npos;
  });
}

// True when a file named `name` is in `inbound`, in any case.
bool in_inbound(const std::string& inbound, const std::string& name) {
  return host::resolve_existing(inbound + name).has_value();
}

// A fresh packet name, "%08X.PKT", of no file in `inbound` and none of
// `taken` (upper case).
std::string fresh_name(const std::string& inbound, const std::set<std::string>& taken) {
  std::uint32_t number = static_cast<std::uint32_t>(host::now_seconds());
  for (int tries = 0; tries < 100000; ++tries, ++number) {
    std::string name = strprintf("%08X.PKT", number);
    if (!taken.contains(name) && !in_inbound(inbound, name)) return name;
  }
  log_problem("No fresh packet name is free in %s", shown_dir(inbound).c_str());
  fatal_error(FatalError::unpack_packet);
}

// The names the staged packets get.
std::vector<Move> choose_names(const Staging& staging, const std::string& bundle_path) {
  std::vector<Move> moves;
  std::set<std::string> taken;
  for (const StagedPacket& packet : staging.packets) {
    const std::string base(member_base_name(packet.member));
    std::string target = base;
    if (!keepable_name(base) || taken.contains(host::upper_case(base)) || in_inbound(staging.inbound, base)) {
      target = fresh_name(staging.inbound, taken);
      log_event("%s: %s stored as %s", shown_path(bundle_path).c_str(), packet.member.c_str(),
                host::created_name(target).c_str());
    }
    taken.insert(host::upper_case(target));
    moves.push_back(Move{packet.staged, std::move(target)});
  }
  return moves;
}

// What is wrong with `record` as the journal of the point of `config`, or
// none when it is what an interrupted unpacking leaves: a bundle's name, and
// for each packet a staging name and a packet name of the forms this program
// writes, all base names in the inbound directory; each packet still under
// one of its two names; and, once the bundle is gone (or is another of that
// name), no packet left under its staging name.
std::optional<std::string> record_problem(const RunConfig& config, const UnpackRecord& record) {
  const std::string& inbound = config.inbound;
  if (!is_arcmail_name(record.bundle)) return "it names a bundle of a form this program never unpacks";
  if (record.bundle_size == 0) return "it names a bundle of length 0";
  if (record.moves.empty()) return "it names no packet";
  std::set<std::string> staged_names;
  std::set<std::string> targets;
  for (const Move& move : record.moves) {
    if (!is_staged_packet_name(move.staged)) return "it names a staged packet of a form this program never writes";
    if (!keepable_name(move.target) || !names_a_packet(move.target)) {
      return "it names a packet of a form this program never writes";
    }
    if (!staged_names.insert(move.staged).second || !targets.insert(host::upper_case(move.target)).second) {
      return "it names a packet twice";
    }
  }
  const bool bundle_there = host::file_length(inbound + record.bundle) == record.bundle_size;
  for (const Move& move : record.moves) {
    const bool staged_there = in_inbound(inbound, move.staged);
    if (!staged_there && !in_inbound(inbound, move.target)) {
      return "the packet " + move.target + " it names is in the inbound directory under neither of its names";
    }
    if (staged_there && !bundle_there) {
      return "the bundle " + record.bundle + " it names is gone while its packets are still staged";
    }
  }
  return std::nullopt;
}

// The record of the unpacking journal of `config`, checked, or none when
// there is no journal; what is wrong with it, when it is damaged, in
// `damage`.  Fatal error 3 when it cannot be read.
std::optional<UnpackRecord> read_journal(const RunConfig& config, std::string& damage) {
  const std::string journal_path = unpack_journal_path(config);
  StepJournal journal = step_journal_read(journal_path);
  if (journal.read_failed) unreadable(journal_path);
  std::optional<UnpackRecord> record = step_journal_decode(
      journal, {kUnpacked}, [](const JournalRecord& r) { return decode_record(r.payload); }, damage);
  if (!record) return std::nullopt;
  if (std::optional<std::string> problem = record_problem(config, *record)) {
    damage = *problem;
    return std::nullopt;
  }
  return record;
}

// The apply step: every part of it can be repeated.
void apply_record(const std::string& inbound, const UnpackRecord& record) {
  std::set<std::string> targets;
  for (const Move& move : record.moves) targets.insert(host::upper_case(move.target));
  for (const Move& move : record.moves) {
    const std::string staged = inbound + move.staged;
    std::string target = move.target;
    while (!host::rename_file(staged, inbound + target)) {
      const int error = host::last_error();
      // Gone from its staging name: it was put in place before.
      if (error == ENOENT && !host::resolve_existing(staged)) break;
      if (error != EEXIST) {
        log_problem("Unable to rename %s to %s: %s", shown_path(staged).c_str(), shown_path(inbound + target).c_str(),
                    host::last_error_text().c_str());
        fatal_error(FatalError::unpack_packet);
      }
      // Another program left a file of that name meanwhile.
      const std::string fresh = fresh_name(inbound, targets);
      log_problem("%s was taken meanwhile, stored as %s", shown_path(inbound + target).c_str(),
                  shown_path(inbound + fresh).c_str());
      targets.insert(fresh);
      target = fresh;
    }
  }
  // A bundle of that name but another size is a new one the mailer left.
  const std::string bundle = inbound + record.bundle;
  if (host::file_length(bundle) == record.bundle_size && !host::delete_file(bundle)) {
    console_error("    Unable to delete unpacked bundle %s\n", shown_path(bundle).c_str());
    log_problem("Unable to delete unpacked bundle %s: %s", shown_path(bundle).c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::remove_tossed);
  }
  if (!host::sync_directory(inbound)) {
    log_problem("Unable to write %s through to the disk: %s", shown_dir(inbound).c_str(),
                host::last_error_text().c_str());
    fatal_error(FatalError::unpack_packet);
  }
}

// Commits and applies the staged packets of the bundle `name`; returns how
// many there are.
std::size_t put_in_place(const RunConfig& config, const std::string& name, std::uint64_t size,
                         const Staging& staging) {
  const std::string bundle_path = config.inbound + name;
  const UnpackRecord record{name, size, choose_names(staging, bundle_path)};
  if (record.moves.empty()) {
    apply_record(config.inbound, record);  // nothing but the bundle to delete
    return 0;
  }
  const std::string journal_path = unpack_journal_path(config);
  if (!sync_staged_packets(staging) || !step_journal_write(journal_path, kUnpacked, encode_record(record))) {
    log_problem("Unable to commit the packets of %s: %s", shown_path(bundle_path).c_str(),
                host::last_error_text().c_str());
    fatal_error(FatalError::unpack_packet);
  }
  apply_record(config.inbound, record);
  if (!step_journal_remove(journal_path)) {
    log_problem("Unable to remove %s: %s", shown_path(journal_path).c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::remove_tossed);
  }
  return record.moves.size();
}

// The unpacker command line set for `format`, found by its label ("ARC"
// for the unpack line's "arc"); empty for ZIP, an unknown format or one
// without an unpack line.
std::string unpacker_of(const RunConfig& config, ArchiveFormat format) {
  for (const UnpackFormat& u : kUnpackFormats) {
    if (host::equal_ignoring_case(format_label(format), u.word)) return config.*u.command;
  }
  return std::string();
}

// Renames the bundle `name` that cannot be unpacked to NAME.BAD (or the next
// free NAME.Bnn); the run's exit code tells of it.
void set_bundle_aside(RunState& run, const std::string& name, const std::string& why) {
  const std::string path = run.config.inbound + name;
  note_later_error(run, FatalError::unpack_packet);
  log_problem("%s cannot be unpacked: %s", shown_path(path).c_str(), why.c_str());
  // The stem is the eight digits, so that no aside name looks like a bundle.
  const std::string shown = shown_path(path);  // as it stands before the rename
  if (std::optional<std::string> aside = set_damaged_aside(run.config.inbound, name, name.substr(0, 8))) {
    const std::string aside_path = shown_path(run.config.inbound + *aside);
    console_error("    [%s] %s -> set aside as %s\n", shown_name(name).c_str(), shown_name(why).c_str(),
                  aside_path.c_str());
    log_problem("%s set aside as %s", shown.c_str(), aside_path.c_str());
    return;
  }
  if (host::last_error() != EEXIST) {
    log_problem("Unable to set %s aside: %s", shown_path(path).c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::unpack_packet);
  }
  console_error("    [%s] %s -> left in place, no name is free to set it aside\n", shown_name(name).c_str(),
                shown_name(why).c_str());
  log_problem("No name is free to set %s aside, left in place", shown_path(path).c_str());
}

// Leaves the bundle `name`, for which the disk has no room, where it is and
// under its name: the first run with the room unpacks it.  This run ends
// with fatal error 18.
void leave_for_room(RunState& run, const std::string& name, const std::string& why) {
  const std::string path = run.config.inbound + name;
  override_later_error(run, FatalError::disk_full);
  console_error("    [%s] %s -> left in place until the disk has room\n", shown_name(name).c_str(),
                shown_name(why).c_str());
  log_problem("%s left in place until the disk has room: %s (%llu MiB are kept free)", shown_path(path).c_str(),
              why.c_str(), static_cast<unsigned long long>(kFreeSpaceMargin >> 20));
}

// Unpacks one bundle; adds to the counts what came of it.  False when the
// disk has no room for it: the bundles after it wait too.
bool unpack_bundle(RunState& run, const std::string& name, int& bundles, std::size_t& packets) {
  const RunConfig& config = run.config;
  const std::string path = config.inbound + name;
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) {
    if (host::last_error() == ENOENT) return true;  // gone since the directory was read
    unreadable(path);
  }
  // The bundle as it stands in the inbound, for the log once it is gone.
  const std::string shown = shown_path(path);
  const std::optional<std::uint64_t> size = file->length();
  if (!size) unreadable(path);
  if (*size == 0) {
    file.reset();
    if (!host::delete_file(path)) {
      log_problem("Unable to delete empty bundle %s: %s", shown_path(path).c_str(), host::last_error_text().c_str());
      fatal_error(FatalError::remove_tossed);
    }
    console_print("    [%s] empty -> deleted\n", shown_name(name).c_str());
    log_event("%s is empty, deleted", shown_path(path).c_str());
    return true;
  }
  std::uint8_t head[8];
  const std::optional<std::size_t> got = file->read_at(0, head, sizeof head);
  if (!got) unreadable(path);
  const ArchiveFormat format = archive_format_of(std::span<const std::uint8_t>(head, *got));

  Staging staging;
  staging.inbound = config.inbound;
  staging.byte_limit = unpack_limit(host::free_space_of(config.inbound));
  if (staging.byte_limit == 0) {
    leave_for_room(run, name, "no room beyond the margin");
    return false;
  }
  std::optional<std::string> refused;
  if (format == ArchiveFormat::unknown) {
    refused = "no archive of a known format";
  } else if (format == ArchiveFormat::zip) {
    refused = unpack_zip(*file, path, staging);
  } else {
    refused = unpack_external(path, format_label(format), unpacker_of(config, format), staging);
  }
  file.reset();
  if (refused) {
    discard_staged(staging);
    if (staging.wants_room) {
      leave_for_room(run, name, *refused);
      return false;
    }
    set_bundle_aside(run, name, *refused);
    return true;
  }
  const std::size_t count = put_in_place(config, name, *size, staging);
  console_print("    [%s] %s -> %zu packet(s)\n", shown_name(name).c_str(), format_label(format), count);
  log_event("Unpacked %s (%s): %zu packet(s)", shown.c_str(), format_label(format), count);
  ++bundles;
  packets += count;
  return true;
}

}  // namespace

// In the base directory, MIRLET's own: the inbound directory holds whatever
// the mailer takes from the other side, a file of this name too.
std::string unpack_journal_path(const RunConfig& config) { return config.hudson + "UNPACK.JNL"; }

std::optional<std::string> unpack_journal_problem(const RunConfig& config) {
  std::string damage;
  read_journal(config, damage);
  if (damage.empty()) return std::nullopt;
  return damage;
}

std::optional<std::vector<host::DirEntry>> unpack_inbound_bundles(RunState& run) {
  // No inbound directory, or one that cannot be read, holds no bundle that
  // could be unpacked; the packet search finds nothing there either.
  std::optional<std::vector<host::DirEntry>> entries = host::list_directory(run.config.inbound);
  if (!entries) return std::nullopt;
  // A packet or bundle that is a symbolic link is never read: it may lead
  // out of the inbound directory.  It is left where it is, and told of.
  for (const host::DirEntry& e : *entries) {
    if (e.kind == host::EntryKind::symlink && (is_arcmail_name(e.name) || names_a_packet(e.name))) {
      log_problem("%s is a symbolic link: passed over", shown_path(run.config.inbound + e.name).c_str());
    }
  }
  auto bundle = [](const host::DirEntry& e) { return e.kind == host::EntryKind::regular && is_arcmail_name(e.name); };
  if (std::none_of(entries->begin(), entries->end(), bundle)) return entries;
  std::erase_if(*entries, [&](const host::DirEntry& e) { return !bundle(e); });
  std::sort(entries->begin(), entries->end(), [](const host::DirEntry& a, const host::DirEntry& b) {
    return a.modified_ns != b.modified_ns ? a.modified_ns < b.modified_ns : a.name < b.name;
  });

  console_print("\n  Unpacking ARCmail bundles ...\n");
  log_event("Unpacking ARCmail bundles ...");
  int bundles = 0;
  std::size_t packets = 0;
  for (const host::DirEntry& entry : *entries) {
    if (!unpack_bundle(run, entry.name, bundles, packets)) break;
  }
  console_print("\n  %d bundle(s) unpacked, %zu packet(s)\n\n", bundles, packets);
  log_event("%d bundle(s) unpacked, %zu packet(s)", bundles, packets);
  return std::nullopt;
}

void recover_interrupted_unpack(RunState& run) {
  const RunConfig& config = run.config;
  const std::string& inbound = config.inbound;
  const std::string journal_path = unpack_journal_path(config);
  std::string damage;
  const std::optional<UnpackRecord> record = read_journal(config, damage);
  if (!damage.empty()) journal_damaged(journal_path, damage);
  // Without a journal nothing was committed: what was staged goes below,
  // and the bundle is still there to be unpacked again.
  if (record) {
    const std::string bundle = shown_path(inbound + record->bundle);
    console_print("\n  Finishing the unpacking of %s, interrupted in an earlier run ...\n", bundle.c_str());
    log_event("Finishing the unpacking of %s, interrupted in an earlier run", bundle.c_str());
    apply_record(inbound, *record);
  }
  std::vector<std::string> staged;
  host::DirSearch search = host::dir_search(staged_packet_pattern(inbound), true);
  while (std::optional<host::FoundFile> found = host::dir_next(search)) staged.push_back(found->name);
  for (const std::string& name : staged) {
    if (!host::delete_file(inbound + name)) {
      log_problem("Unable to delete %s: %s", shown_path(inbound + name).c_str(), host::last_error_text().c_str());
      fatal_error(FatalError::remove_tossed);
    }
  }
  const bool scratch = remove_unpack_scratch(inbound);
  if (!staged.empty() || scratch) {
    log_event("Removed what an interrupted unpacking left: %zu staged packet(s)%s", staged.size(),
              scratch ? " and the unpacker's scratch directory" : "");
    if (!host::sync_directory(inbound)) {
      log_problem("Unable to write %s through to the disk: %s", shown_dir(inbound).c_str(),
                  host::last_error_text().c_str());
      fatal_error(FatalError::unpack_packet);
    }
  }
  if (!step_journal_remove(journal_path)) {
    log_problem("Unable to remove %s: %s", shown_path(journal_path).c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::remove_tossed);
  }
}
