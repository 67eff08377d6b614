#include "host/path.h"

#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/ascii.h"
#include "host/dir_cache.h"
#include "host/error.h"
#include "host/internal.h"

namespace host {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// True unless DOS_NAME_CASE=upper asks for the names exactly as the system
// forms them: the programs beside MIRLET on a Linux point (GoldED+,
// CrashMail II, binkd) look for lower-case names.
bool create_lower_case() {
  const char* value = std::getenv("DOS_NAME_CASE");
  return value == nullptr || !equal_ignoring_case(value, "upper");
}

// A DOS-form path taken apart: the host directory it starts from and its
// non-empty components.
struct ParsedPath {
  std::string start;
  std::vector<std::string> components;
};

std::optional<ParsedPath> parse(std::string_view dos_path) {
  if (dos_path.find('\0') != std::string_view::npos) {
    set_last_error(EINVAL);
    return std::nullopt;
  }
  ParsedPath parsed;
  std::string_view rest = dos_path;
  if (has_drive_letter(rest)) {
    // The drive stands for the directory its environment variable names; the
    // upper-case letter's variable wins when both are set.
    std::string name = "DOS_DRIVE_";
    const char* dir = std::getenv((name + ascii_upper(rest[0])).c_str());
    if (dir == nullptr || *dir == '\0') dir = std::getenv((name + ascii_lower(rest[0])).c_str());
    if (dir == nullptr || *dir == '\0') {
      set_last_error(ENOENT);
      return std::nullopt;
    }
    parsed.start = dir;
    rest.remove_prefix(2);
  } else if (!rest.empty() && is_separator(rest[0])) {
    parsed.start = "/";
  } else {
    parsed.start = ".";
  }
  // "." and ".." are taken apart here, by the text alone, before any name
  // is looked up: a ".." takes back the component before it, and at a
  // drive's root (or the host's) it stays there, as in DOS, so no path
  // rises above the directory its drive stands for.  A relative path may
  // name the current directory's parent, as in DOS; only its leading ".."s
  // remain.
  const bool relative = parsed.start == ".";
  std::size_t i = 0;
  while (i < rest.size()) {
    if (is_separator(rest[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(i, end - i);
    i = end;
    if (component == ".") continue;
    if (component == "..") {
      if (!parsed.components.empty() && parsed.components.back() != "..") {
        parsed.components.pop_back();
      } else if (relative) {
        parsed.components.emplace_back(component);
      }
      continue;
    }
    parsed.components.emplace_back(component);
  }
  return parsed;
}

enum class Lookup { found, missing, failed };

// Looks up `name` in the host directory `dir`: the entry of exactly that name
// when there is one, else one equal to it ignoring case: the name in lower
// case when the directory's names were not read yet and it holds that (the
// names of Linux folders are, as are those this layer creates: no read of
// the directory is needed for them), else the first such entry in directory
// order.  On `found` the entry's name is stored in `*entry`.
Lookup find_entry(const std::string& dir, const std::string& name, std::string* entry) {
  struct stat st;
  if (lstat(join_host_path(dir, name).c_str(), &st) == 0) {
    *entry = name;
    return Lookup::found;
  }
  if (errno != ENOENT) {
    set_last_error(errno);
    return Lookup::failed;
  }
  if (!has_cached_names(dir)) {
    std::string lower = lower_case(name);
    if (lower != name && lstat(join_host_path(dir, lower).c_str(), &st) == 0) {
      *entry = std::move(lower);
      return Lookup::found;
    }
  }
  bool failed = false;
  std::optional<std::string> match = cached_case_lookup(dir, name, failed);
  if (failed) return Lookup::failed;
  if (!match) return Lookup::missing;
  *entry = *match;
  return Lookup::found;
}

// The host directories that absolute DOS-form paths led to, by the start and
// components as written: a run opens every file of its folders by such a
// path, and each lookup would look at every component again.  Only
// directories go in (a prefix is noted once a name inside it was found), and
// only of absolute paths (a relative one depends on the current directory).
// The layer's own directory changes (a directory made or removed; it renames
// only files) empty it; a directory another program removes or renames
// during a run makes the paths through it fail as they would have.
struct ResolvedDirs {
  std::unordered_map<std::string, std::string> host_dirs;
};
ResolvedDirs& resolved_dirs() {
  static ResolvedDirs dirs;
  return dirs;
}
constexpr std::size_t kResolvedDirsMax = 256;

// The key of the directory that the start and the first `k` components of
// `parsed` lead to: each ended by a NUL.
std::string directory_key(const ParsedPath& parsed, std::size_t k) {
  std::string key = parsed.start + '\0';
  for (std::size_t i = 0; i < k; ++i) key += parsed.components[i] + '\0';
  return key;
}

// Notes that the start and the first `k` components of `parsed` lead to the
// directory `host_dir` (a name was looked up in it, found or not).
void note_resolved_directory(const ParsedPath& parsed, std::size_t k, const std::string& host_dir) {
  if (parsed.start == "." || k == 0) return;
  auto& dirs = resolved_dirs().host_dirs;
  if (dirs.size() >= kResolvedDirsMax) dirs.clear();
  dirs.emplace(directory_key(parsed, k), host_dir);
}

// Resolves every component of `parsed` but the last `keep` ones.  None (with
// the error set) when one of them does not exist.
std::optional<std::string> resolve_prefix(const ParsedPath& parsed, std::size_t keep) {
  const std::size_t n = keep <= parsed.components.size() ? parsed.components.size() - keep : 0;
  std::string host_path = parsed.start;
  std::size_t i = 0;
  const bool cached = parsed.start != ".";
  // keys[k]: the start and the first k components, each ended by a NUL.
  std::vector<std::string> keys;
  auto& dirs = resolved_dirs().host_dirs;
  if (cached) {
    keys.reserve(n + 1);
    keys.push_back(parsed.start + '\0');
    for (std::size_t k = 0; k < n; ++k) keys.push_back(keys.back() + parsed.components[k] + '\0');
    for (std::size_t k = n; k >= 1; --k) {
      if (auto found = dirs.find(keys[k]); found != dirs.end()) {
        host_path = found->second;
        i = k;
        break;
      }
    }
  }
  for (; i < n; ++i) {
    std::string entry;
    switch (find_entry(host_path, parsed.components[i], &entry)) {
      case Lookup::found:
        // What holds a name is a directory.
        if (cached && i >= 1) {
          if (dirs.size() >= kResolvedDirsMax) dirs.clear();
          dirs.emplace(keys[i], host_path);
        }
        host_path = join_host_path(host_path, entry);
        break;
      case Lookup::missing:
        // The name was looked for in it: it is a directory.
        if (cached && i >= 1) note_resolved_directory(parsed, i, host_path);
        set_last_error(ENOENT);
        return std::nullopt;
      case Lookup::failed:
        return std::nullopt;
    }
  }
  return host_path;
}

}  // namespace

void forget_resolved_directories() { resolved_dirs().host_dirs.clear(); }

std::string join_host_path(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

SplitPath split_host_path(const std::string& host_path) {
  const std::size_t slash = host_path.rfind('/');
  if (slash == std::string::npos) return SplitPath{std::string(1, '.'), host_path};
  return SplitPath{slash == 0 ? std::string(1, '/') : host_path.substr(0, slash), host_path.substr(slash + 1)};
}

std::string created_name(std::string_view name) {
  return create_lower_case() ? lower_case(name) : std::string(name);
}

std::optional<std::string> absolute_host_path(std::string_view dos_path) {
  std::optional<std::string> host_path = resolve_existing(dos_path);
  if (!host_path) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> real(realpath(host_path->c_str(), nullptr), &std::free);
  if (!real) {
    set_last_error(errno);
    return std::nullopt;
  }
  return std::string(real.get());
}

std::vector<std::string> spellings_of(std::string_view dos_path) {
  std::optional<ParsedPath> parsed = parse(dos_path);
  if (!parsed || parsed->components.empty()) return {};
  std::optional<std::string> dir = resolve_prefix(*parsed, 1);
  if (!dir) return {};
  // The directory was read for the names: the paths through it need not
  // be looked up again.
  note_resolved_directory(*parsed, parsed->components.size() - 1, *dir);
  return cached_spellings(*dir, parsed->components.back());
}

std::optional<std::string> resolve_existing(std::string_view dos_path) {
  std::optional<ParsedPath> parsed = parse(dos_path);
  if (!parsed) return std::nullopt;
  return resolve_prefix(*parsed, 0);
}

std::optional<std::string> resolve_for_create(std::string_view dos_path, bool* existing) {
  std::optional<ParsedPath> parsed = parse(dos_path);
  if (!parsed) return std::nullopt;
  if (parsed->components.empty()) {
    set_last_error(ENOENT);
    return std::nullopt;
  }
  std::optional<std::string> dir = resolve_prefix(*parsed, 1);
  if (!dir) return std::nullopt;
  const std::string& name = parsed->components.back();
  std::string entry;
  switch (find_entry(*dir, name, &entry)) {
    case Lookup::found:
      note_resolved_directory(*parsed, parsed->components.size() - 1, *dir);
      if (existing) *existing = true;
      return join_host_path(*dir, entry);
    case Lookup::missing:
      note_resolved_directory(*parsed, parsed->components.size() - 1, *dir);
      if (existing) *existing = false;
      return join_host_path(*dir, created_name(name));
    case Lookup::failed:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> host_path_of(std::string_view dos_path) {
  const FailureRecord failure = last_failure();
  std::optional<std::string> path = resolve_existing(dos_path);
  if (!path) path = resolve_for_create(dos_path);
  restore_last_failure(failure);
  return path;
}

std::optional<std::string> host_path_to_make(std::string_view dos_path) {
  const FailureRecord failure = last_failure();
  std::optional<std::string> path;
  if (std::optional<ParsedPath> parsed = parse(dos_path)) {
    const std::size_t n = parsed->components.size();
    for (std::size_t missing = 1; missing <= n && !path; ++missing) {
      std::optional<std::string> dir = resolve_prefix(*parsed, missing);
      if (!dir) continue;
      std::string made = *dir;
      for (std::size_t i = n - missing; i < n; ++i) made = join_host_path(made, created_name(parsed->components[i]));
      path = std::move(made);
    }
  }
  restore_last_failure(failure);
  return path;
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE || buffer.size() > (1u << 20)) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace host
