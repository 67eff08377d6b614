#include "toss/unpack_external.h"

#include "frame/command_template.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/text.h"
#include "host/dir_tree.h"
#include "host/error.h"
#include "host/path.h"
#include "host/spawn.h"

namespace {

struct Found {
  std::string path;    // DOS path below the scratch directory
  std::string member;  // the path relative to the scratch directory
  std::uint64_t size = 0;
};

// Collects the packets below the directory `dir` (relative name `relative`).
// Why the bundle is refused, or none.
std::optional<std::string> collect(const std::string& dir, const std::string& relative, std::vector<Found>& found,
                                   const std::string& bundle_path) {
  std::optional<std::vector<host::DirEntry>> entries = host::list_directory(dir);
  if (!entries) {
    log_problem("Unable to read %s: %s", shown_path(dir).c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::unpack_packet);
  }
  for (const host::DirEntry& entry : *entries) {
    const std::string member = relative + entry.name;
    const bool named_packet = names_a_packet(entry.name);
    // The host path names such an entry, but no DOS path can: it would be
    // split at the backslash.  Passing it over could lose a packet.
    if (entry.name.find('\\') != std::string::npos && (named_packet || entry.kind == host::EntryKind::directory)) {
      return strprintf("the unpacker made %s, a name with a backslash", member.c_str());
    }
    if (entry.kind == host::EntryKind::directory) {
      std::optional<std::string> deeper = collect(dir + "\\" + entry.name, member + "/", found, bundle_path);
      if (deeper) return deeper;
      continue;
    }
    const char* why = entry.kind == host::EntryKind::symlink  ? "a symbolic link"
                      : entry.kind != host::EntryKind::regular ? "no regular file"
                      : entry.links != 1                       ? "a hard link"
                      : !named_packet                          ? "no packet"
                                                               : nullptr;
    if (why != nullptr) {
      log_event("%s: %s passed over, %s", shown_path(bundle_path).c_str(), member.c_str(), why);
      continue;
    }
    found.push_back(Found{dir + "\\" + entry.name, member, entry.size});
  }
  return std::nullopt;
}

// Why the unpacker's run refuses the bundle, or none.
std::optional<std::string> run_unpacker(const std::string& bundle_path, const char* label,
                                        const std::string& template_text, const std::string& scratch) {
  const std::string bundle_host = host::resolve_existing(bundle_path).value_or(bundle_path);
  const std::string scratch_host = host::resolve_existing(scratch).value_or(scratch);
  std::optional<std::vector<std::string>> words =
      expand_command_template(template_text, {{'a', bundle_host}, {'d', scratch_host}});
  if (!words) return strprintf("the unpack template of %s lacks %%a or %%d", label);
  const std::string program = words->front();
  words->erase(words->begin());
  log_event("Spawning %s ...", program.c_str());
  const host::SpawnResult result = host::run_program(program, *words);
  if (!result.started) return strprintf("unpacker %s not started: %s", program.c_str(), result.error_text.c_str());
  if (result.signalled) return strprintf("unpacker %s ended by a signal", program.c_str());
  if (result.exit_status != 0) {
    return strprintf("unpacker %s ended with status %d", program.c_str(), result.exit_status);
  }
  return std::nullopt;
}

}  // namespace

std::string unpack_scratch_path(const std::string& inbound) { return inbound + ".MIRLET.UNPACK"; }

bool remove_unpack_scratch(const std::string& inbound) {
  const std::string scratch = unpack_scratch_path(inbound);
  if (!host::resolve_existing(scratch)) return false;
  if (!host::remove_tree(scratch)) {
    log_problem("Unable to remove %s: %s", shown_path(scratch).c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::remove_tossed);
  }
  return true;
}

std::optional<std::string> unpack_external(const std::string& bundle_path, const char* label,
                                           const std::string& template_text, Staging& staging) {
  if (template_text.empty()) return strprintf("no unpacker of %s is set", label);
  const std::string scratch = unpack_scratch_path(staging.inbound);
  remove_unpack_scratch(staging.inbound);
  if (!host::make_directory(scratch)) {
    log_problem("Unable to make %s: %s", shown_path(scratch).c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::unpack_packet);
  }
  std::optional<std::string> refused = run_unpacker(bundle_path, label, template_text, scratch);
  // An unpacker that failed with the disk full (what it wrote still in the
  // scratch directory) may have failed for want of room alone.
  if (refused && !has_room_beyond_margin(staging.inbound)) staging.wants_room = true;
  std::vector<Found> found;
  if (!refused) refused = collect(scratch, "", found, bundle_path);
  if (!refused && found.size() > kPacketsPerBundleMax) {
    refused = strprintf("more than %zu packets", kPacketsPerBundleMax);
  }
  if (!refused) {
    // The unpacker wrote them already; what counts is that they fit.
    std::uint64_t bytes = 0;
    for (const Found& f : found) bytes += f.size;
    if (bytes > staging.byte_limit) {
      staging.wants_room = staging.byte_limit < kUnpackedBytesMax;
      refused = strprintf("more than %llu bytes to unpack", static_cast<unsigned long long>(staging.byte_limit));
    } else {
      for (const Found& f : found) move_to_staging(staging, f.path, f.member);
      staging.bytes = bytes;
    }
  }
  remove_unpack_scratch(staging.inbound);
  return refused;
}
