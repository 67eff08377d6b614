#include "mailer/bso.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "frame/log.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/dir.h"
#include "host/dir_tree.h"
#include "host/env.h"
#include "host/error.h"
#include "host/file.h"
#include "host/path.h"

namespace {

const char* extension_of_flow(Flavour flavour) {
  switch (flavour) {
    case Flavour::crash: return ".clo";
    case Flavour::hold: return ".hlo";
    case Flavour::normal: break;
  }
  return ".flo";
}

const char* extension_of_netmail(Flavour flavour) {
  switch (flavour) {
    case Flavour::crash: return ".cut";
    case Flavour::hold: return ".hut";
    case Flavour::normal: break;
  }
  return ".out";
}

// A busy flag older than this is stale however it reads: no mailer session
// or run of a program holds the boss's files for so long.
constexpr std::int64_t kStaleFlagSeconds = 12 * 60 * 60;

// The pid in the text of a busy flag: a decimal number with blanks or line
// ends around it, as binkd and MIRLET write it.  A number beyond the range
// of pids is kept as -1 (no process runs under it); none for any other
// text (empty, a sign, garbage), which names no process to ask about.
std::optional<long long> pid_in_text(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t end = text.find_first_not_of("0123456789", first);
  if (end == first) return std::nullopt;
  if (end != std::string_view::npos && text.find_first_not_of(" \t\r\n", end) != std::string_view::npos) {
    return std::nullopt;
  }
  long long pid = 0;
  for (const char c : text.substr(first, end - first)) {
    pid = pid * 10 + (c - '0');
    if (pid > 0x7FFFFFFF) return -1;
  }
  return pid;
}

// Why the busy flag `name` of the directory `dir` is stale, or none when it
// may be held.  A flag is stale when it names a process that does not run,
// or this one (a flag it failed to remove); when it is older than
// kStaleFlagSeconds, whatever it is.  Until then a flag that names no
// process (empty, garbage, not a file that can be read) is held: a program
// may be writing it, or may hold its files that way.
std::optional<std::string> stale_because(const std::string& dir, std::string_view name) {
  std::optional<std::vector<host::DirEntry>> entries = host::list_directory(dir);
  if (!entries) return std::nullopt;
  const auto entry = std::find_if(entries->begin(), entries->end(),
                                  [&](const host::DirEntry& e) { return host::equal_ignoring_case(e.name, name); });
  if (entry == entries->end()) return std::nullopt;  // gone meanwhile: taken again
  const std::int64_t age = host::now_seconds() - entry->modified_ns / 1000000000;
  if (age > kStaleFlagSeconds) return strprintf("%lld hours old", static_cast<long long>(age / 3600));
  if (entry->kind != host::EntryKind::regular) return std::nullopt;
  std::optional<host::File> file = host::open_file(dir + entry->name, host::OpenMode::read);
  if (!file) return std::nullopt;
  char text[64] = {};
  std::optional<std::size_t> got = file->read(text, sizeof text);
  if (!got || *got == sizeof text) return std::nullopt;
  const std::optional<long long> pid = pid_in_text(std::string_view(text, *got));
  if (!pid) return std::nullopt;
  if (*pid == host::current_process_id()) return std::string("of this process");
  if (*pid < 0) return std::string("naming no process that can run");
  const int holder = static_cast<int>(*pid);
  if (holder > 0 && host::process_is_running(holder)) return std::nullopt;
  return strprintf("of process %d, which no longer runs", holder);
}

// Removes the stale busy flag `path` (an empty directory too); true when it
// is gone.
bool remove_stale_flag(const std::string& path) {
  if (host::delete_file(path) || host::last_error() == ENOENT) return true;
  std::optional<std::vector<host::DirEntry>> inside = host::list_directory(path);
  if (!inside) return false;
  // A directory with files in it is left alone: they are not ours.
  if (!inside->empty()) {
    host::set_last_error(ENOTEMPTY);
    return false;
  }
  return host::remove_tree(path);
}

}  // namespace

Flavour flavour_of(const RunConfig& config) {
  if (config.crash_attach) return Flavour::crash;
  if (config.hold_attach) return Flavour::hold;
  return Flavour::normal;
}

std::string bso_base_path(const RunConfig& config, const NetAddress& node) {
  return config.outbound + strprintf("%04x%04x", unsigned{node.net}, unsigned{node.node});
}

std::string flow_file_path(const RunConfig& config, const NetAddress& node, Flavour flavour) {
  return bso_base_path(config, node) + extension_of_flow(flavour);
}

std::string netmail_packet_path(const RunConfig& config, const NetAddress& node, Flavour flavour) {
  return bso_base_path(config, node) + extension_of_netmail(flavour);
}

std::optional<std::vector<FlowLine>> read_flow_file(const std::string& dos_path) {
  std::vector<FlowLine> lines;
  if (!host::resolve_existing(dos_path)) return lines;
  std::optional<host::File> file = host::open_file(dos_path, host::OpenMode::read);
  if (!file) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes) return std::nullopt;
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    FlowLine flow;
    flow.text = std::string(line);
    flow.pending = line.front() != '~' && line.front() != '!';
    const bool prefixed = line.front() == '#' || line.front() == '^' || line.front() == '-' || line.front() == '@' ||
                          line.front() == '~' || line.front() == '!';
    flow.path = std::string(prefixed ? line.substr(1) : line);
    lines.push_back(std::move(flow));
  }
  return lines;
}

std::vector<std::string> pending_flow_paths(const RunConfig& config, const NetAddress& node) {
  std::vector<std::string> paths;
  for (Flavour flavour : {Flavour::normal, Flavour::crash, Flavour::hold}) {
    std::optional<std::vector<FlowLine>> lines = read_flow_file(flow_file_path(config, node, flavour));
    if (!lines) continue;
    for (const FlowLine& line : *lines) {
      if (line.pending) paths.push_back(line.path);
    }
  }
  return paths;
}

bool add_flow_line(const std::string& dos_path, std::string_view prefix, const std::string& host_path) {
  std::optional<std::vector<FlowLine>> lines = read_flow_file(dos_path);
  if (!lines) return false;
  std::string text;
  for (const FlowLine& line : *lines) {
    if (line.pending && line.path == host_path) return true;
    text += line.text + "\n";
  }
  text += std::string(prefix) + host_path + "\n";
  return host::replace_contents(dos_path + ".$$$", dos_path, text.data(), text.size());
}

BusyFlag::~BusyFlag() {
  if (!path_.empty() && !release()) log_problem("Unable to remove the busy flag %s", shown_path(path_).c_str());
}

bool BusyFlag::release() {
  if (path_.empty()) return true;
  const std::string path = std::exchange(path_, std::string());
  return host::delete_file(path);
}

std::optional<BusyFlag> take_busy_flag(const RunConfig& config, const NetAddress& node, double wait_seconds) {
  const std::string path = bso_base_path(config, node) + ".bsy";
  const double deadline = host::monotonic_seconds() + wait_seconds;
  // The flag is written whole under a name of its own, then renamed into
  // place without replacing: it never exists without the pid in it.  Such
  // names left by processes that ended on the way go first.
  const std::string pid = std::to_string(host::current_process_id());
  const std::string mine = config.outbound + ".MIRLET." + pid + ".BSY";
  host::DirSearch leftovers = host::dir_search(config.outbound + ".MIRLET.*.BSY", true);
  while (std::optional<host::FoundFile> found = host::dir_next(leftovers)) {
    const int owner = std::atoi(found->name.c_str() + 8);
    if (owner > 0 && owner != host::current_process_id() && host::process_is_running(owner)) continue;
    if (!host::delete_file(config.outbound + found->name)) return std::nullopt;
  }
  for (;;) {
    std::optional<host::File> file = host::open_file(mine, host::OpenMode::create);
    const std::string text = pid + "\n";
    if (!file || !file->write(text.data(), text.size()) || !file->close()) {
      // Deleting `mine` fails too when it was never made: the caller shows
      // the error that stopped the taking.  A `mine` that stays is a
      // leftover, which the next taking removes.
      const int error = host::last_error();
      host::delete_file(mine);
      host::set_last_error(error);
      return std::nullopt;
    }
    if (host::rename_file(mine, path)) return BusyFlag(path);
    const int error = host::last_error();
    if (!host::delete_file(mine)) return std::nullopt;
    if (error != EEXIST) {
      host::set_last_error(error);
      return std::nullopt;
    }
    // A flag whose process has ended is a leftover of a crash, one of this
    // process a flag it failed to remove, and a flag of half a day ago one
    // that no holder is still at work under.
    if (std::optional<std::string> why = stale_because(config.outbound, std::string_view(path).substr(config.outbound.size()))) {
      log_problem("Removing the stale busy flag %s, %s", shown_path(path).c_str(), why->c_str());
      if (!remove_stale_flag(path)) return std::nullopt;
      continue;
    }
    if (host::monotonic_seconds() >= deadline) {
      host::set_last_error(EBUSY);
      return std::nullopt;
    }
    host::pause_for(0.2);
  }
}
