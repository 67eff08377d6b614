#include "mailer/bso.h"

#include <cerrno>
#include <cstdlib>

#include "frame/log.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "host/clock.h"
#include "host/dir.h"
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

// The pid a busy flag holds, or 0.
int pid_in_flag(const std::string& path) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) return 0;
  char text[32] = {};
  std::optional<std::size_t> got = file->read(text, sizeof text - 1);
  if (!got) return 0;
  return std::atoi(text);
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
  if (!path_.empty() && !release()) log_problem("Unable to remove the busy flag %s", path_.c_str());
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
    // A flag whose process has ended is a leftover of a crash, and one of
    // this process a flag it failed to remove.
    const int holder = pid_in_flag(path);
    if (holder > 0 && (!host::process_is_running(holder) || holder == host::current_process_id())) {
      log_problem("Removing the stale busy flag %s of process %d", path.c_str(), holder);
      if (!host::delete_file(path) && host::last_error() != ENOENT) return std::nullopt;
      continue;
    }
    if (host::monotonic_seconds() >= deadline) {
      host::set_last_error(EBUSY);
      return std::nullopt;
    }
    host::pause_for(0.2);
  }
}
