#include "host/dir_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "host/dir_cache.h"
#include "host/error.h"
#include "host/fault.h"
#include "host/path.h"
#include "host/internal.h"

namespace host {

namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

// The names of the open directory `d`, "." and ".." left out.
std::optional<std::vector<std::string>> names_of(DIR* d) {
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(d);
    if (entry == nullptr) {
      if (errno != 0) {
        set_last_error(errno);
        return std::nullopt;
      }
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Removes everything inside the directory open as `dir_fd`.
bool empty_directory(int dir_fd) {
  // The directory stream gets a descriptor of its own; `dir_fd` stays open
  // for the removals.
  const int stream_fd = dup(dir_fd);
  if (stream_fd < 0) return fail_with(errno);
  OpenDir d(fdopendir(stream_fd));
  if (!d) {
    const int error = errno;
    close_read_only(stream_fd);
    return fail_with(error);
  }
  // The names are read first, so that removing does not change what the
  // stream still has to return.
  std::optional<std::vector<std::string>> names = names_of(d.get());
  if (!names) return false;
  for (const std::string& name : *names) {
    struct stat st;
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail_with(errno);
    }
    int flags = 0;
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return fail_with(errno);
      const bool emptied = empty_directory(sub);
      close_read_only(sub);
      if (!emptied) return false;
      flags = AT_REMOVEDIR;
    }
    if (int error = fault_for(FaultOp::remove)) return fail_with(error);
    if (unlinkat(dir_fd, name.c_str(), flags) != 0 && errno != ENOENT) return fail_with(errno);
  }
  return true;
}

}  // namespace

std::optional<std::vector<DirEntry>> list_directory(std::string_view dos_dir) {
  Operation operation(dos_dir);
  std::optional<std::string> host_dir = resolve_existing(dos_dir);
  if (!host_dir) return std::nullopt;
  operation.at(*host_dir);
  OpenDir d(opendir(host_dir->c_str()));
  if (!d) {
    set_last_error(errno);
    return std::nullopt;
  }
  count_directory_read();
  std::optional<std::vector<std::string>> names = names_of(d.get());
  if (!names) return std::nullopt;
  std::vector<DirEntry> entries;
  entries.reserve(names->size());
  for (std::string& name : *names) {
    struct stat st;
    if (fstatat(dirfd(d.get()), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed since the directory was read
      set_last_error(errno);
      return std::nullopt;
    }
    DirEntry entry;
    entry.name = std::move(name);
    entry.kind = kind_of(st.st_mode);
    entry.size = static_cast<std::uint64_t>(st.st_size);
    entry.links = static_cast<std::uint64_t>(st.st_nlink);
    entry.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool make_directory(std::string_view dos_path) {
  Operation operation(dos_path);
  std::optional<std::string> host_path = resolve_for_create(dos_path);
  if (!host_path) return false;
  operation.at(*host_path);
  refresh_cached_dir_of(*host_path);
  if (int error = fault_for(FaultOp::create)) return fail_with(error);
  if (mkdir(host_path->c_str(), 0777) != 0) return fail_with(errno);
  forget_resolved_directories();
  note_entry_added(*host_path);
  return true;
}

bool remove_tree(std::string_view dos_path) {
  Operation operation(dos_path);
  std::optional<std::string> host_path = resolve_existing(dos_path);
  if (!host_path) return last_error() == ENOENT;
  operation.at(*host_path);
  struct stat st;
  if (lstat(host_path->c_str(), &st) != 0) return errno == ENOENT || fail_with(errno);
  if (S_ISDIR(st.st_mode)) {
    const int dir_fd = ::open(host_path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return fail_with(errno);
    const bool emptied = empty_directory(dir_fd);
    close_read_only(dir_fd);
    forget_directories_at(*host_path);
    if (!emptied) return false;
  }
  refresh_cached_dir_of(*host_path);
  if (int error = fault_for(FaultOp::remove)) return fail_with(error);
  if ((S_ISDIR(st.st_mode) ? rmdir(host_path->c_str()) : unlink(host_path->c_str())) != 0) return fail_with(errno);
  note_entry_removed(*host_path);
  return true;
}

}  // namespace host
