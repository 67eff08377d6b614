#include "host/dir_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "host/ascii.h"
#include "host/dir.h"
#include "host/error.h"
#include "host/internal.h"

namespace host {

namespace {

// What tells one state of a directory from another: its modification time,
// and which directory it is (one deleted and made anew under the same name
// within the clock's granularity is another directory).
struct DirStamp {
  timespec mtime{};
  ino_t inode = 0;
  dev_t device = 0;
};

struct CachedDir {
  DirStamp mtime{};
  // Folded name -> the entries with that folded name, the first in directory
  // order first.
  std::unordered_map<std::string, std::vector<std::string>> names;
};

std::unordered_map<std::string, CachedDir> g_dirs;
std::uint64_t g_directory_reads = 0;

// The stamp of the directory `dir`, or of the one open as `dir_fd` when that
// is not -1: a look through a descriptor walks no path.
std::optional<DirStamp> modification_time(const std::string& dir, int dir_fd) {
  struct stat st;
  if ((dir_fd >= 0 ? fstat(dir_fd, &st) : stat(dir.c_str(), &st)) != 0) return std::nullopt;
  return DirStamp{st.st_mtim, st.st_ino, st.st_dev};
}

bool same_time(const DirStamp& a, const DirStamp& b) {
  return a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec && a.inode == b.inode &&
         a.device == b.device;
}

// The cache of `dir`, read afresh when missing or out of date.  Null when the
// directory cannot be read.
const CachedDir* current(const std::string& dir, int dir_fd) {
  std::optional<DirStamp> mtime = modification_time(dir, dir_fd);
  if (!mtime) {
    set_last_error(errno);
    return nullptr;
  }
  auto it = g_dirs.find(dir);
  if (it != g_dirs.end() && same_time(it->second.mtime, *mtime)) return &it->second;

  OpenDir d(opendir(dir.c_str()));
  if (!d) {
    set_last_error(errno);
    return nullptr;
  }
  count_directory_read();
  CachedDir fresh;
  fresh.mtime = *mtime;
  while (const dirent* e = readdir(d.get())) fresh.names[lower_case(e->d_name)].push_back(e->d_name);
  CachedDir& slot = g_dirs[dir];
  slot = std::move(fresh);
  return &slot;
}

}  // namespace

std::optional<std::string> cached_case_lookup(const std::string& dir, const std::string& name, bool& failed,
                                              int dir_fd) {
  failed = false;
  const CachedDir* cached = current(dir, dir_fd);
  if (!cached) {
    failed = true;
    return std::nullopt;
  }
  auto it = cached->names.find(lower_case(name));
  if (it == cached->names.end()) return std::nullopt;
  return it->second.front();
}

bool has_cached_names(const std::string& dir) { return g_dirs.contains(dir); }

void refresh_cached(const std::string& dir, int dir_fd) {
  if (g_dirs.contains(dir) && current(dir, dir_fd) == nullptr) g_dirs.erase(dir);
}

void refresh_cached_dir_of(const std::string& host_path) { refresh_cached(split_host_path(host_path).dir); }

std::vector<std::string> cached_spellings(const std::string& dir, const std::string& name) {
  const CachedDir* cached = current(dir, -1);
  if (!cached) return {};
  auto it = cached->names.find(lower_case(name));
  if (it == cached->names.end()) return {};
  return it->second;
}

void note_entry_added(const std::string& host_path, int dir_fd) {
  const auto [dir, name] = split_host_path(host_path);
  auto it = g_dirs.find(dir);
  if (it == g_dirs.end()) return;
  std::optional<DirStamp> mtime = modification_time(dir, dir_fd);
  if (!mtime) {
    g_dirs.erase(it);
    return;
  }
  std::vector<std::string>& entries = it->second.names[lower_case(name)];
  if (std::find(entries.begin(), entries.end(), name) == entries.end()) entries.push_back(name);
  it->second.mtime = *mtime;
}

void note_entry_removed(const std::string& host_path, int dir_fd) {
  const auto [dir, name] = split_host_path(host_path);
  auto it = g_dirs.find(dir);
  if (it == g_dirs.end()) return;
  auto entry = it->second.names.find(lower_case(name));
  if (entry != it->second.names.end()) {
    std::erase(entry->second, name);
    if (entry->second.empty()) it->second.names.erase(entry);
  }
  std::optional<DirStamp> mtime = modification_time(dir, dir_fd);
  if (mtime) {
    it->second.mtime = *mtime;
  } else {
    g_dirs.erase(it);
  }
}

void note_entry_renamed(const std::string& from_host_path, const std::string& to_host_path, int dir_fd) {
  const SplitPath from = split_host_path(from_host_path);
  const SplitPath to = split_host_path(to_host_path);
  if (from.dir != to.dir) {
    note_entry_removed(from_host_path);
    note_entry_added(to_host_path);
    return;
  }
  auto it = g_dirs.find(from.dir);
  if (it == g_dirs.end()) return;
  auto entry = it->second.names.find(lower_case(from.name));
  if (entry != it->second.names.end()) {
    std::erase(entry->second, from.name);
    if (entry->second.empty()) it->second.names.erase(entry);
  }
  std::vector<std::string>& entries = it->second.names[lower_case(to.name)];
  if (std::find(entries.begin(), entries.end(), to.name) == entries.end()) entries.push_back(to.name);
  std::optional<DirStamp> mtime = modification_time(from.dir, dir_fd);
  if (mtime) {
    it->second.mtime = *mtime;
  } else {
    g_dirs.erase(it);
  }
}

void forget_directories_at(const std::string& host_dir) {
  forget_resolved_directories();
  const std::string below = host_dir + "/";
  std::erase_if(g_dirs, [&](const auto& entry) { return entry.first == host_dir || entry.first.starts_with(below); });
}

void count_directory_read() { ++g_directory_reads; }

std::uint64_t directory_reads() { return g_directory_reads; }

}  // namespace host
