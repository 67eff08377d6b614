#include "host/folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "host/dir_cache.h"
#include "host/error.h"
#include "host/fault.h"
#include "host/internal.h"
#include "host/path.h"

namespace host {

namespace {

std::string inside(const Folder& folder, const std::string& name) { return join_host_path(folder.path(), name); }

}  // namespace

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<Folder> open_folder(std::string_view dos_dir) {
  Operation operation(dos_dir.empty() ? std::string_view(".") : dos_dir);
  std::optional<std::string> host_path = resolve_existing(operation.path());
  if (!host_path) return std::nullopt;
  operation.at(*host_path);
  const int fd = ::open(host_path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    set_last_error(errno);
    return std::nullopt;
  }
  return Folder(fd, *host_path);
}

std::optional<File> create_in(Folder& folder, std::string_view name) {
  const std::string host_name = created_name(name);
  const std::string where = inside(folder, host_name);
  Operation operation(where);
  refresh_cached(folder.path(), folder.descriptor());
  if (int error = fault_for(FaultOp::create)) {
    set_last_error(error);
    return std::nullopt;
  }
  // O_EXCL makes the file new, so it is a regular file: no check of its kind
  // is needed, the open cannot block on a FIFO, and a link of the name
  // (even one that leads nowhere) fails it with EEXIST.
  const int fd = ::openat(folder.descriptor(), host_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    set_last_error(errno);
    return std::nullopt;
  }
  note_entry_added(where, folder.descriptor());
  return File(fd, where);
}

CutMove finish_cut_move(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (from_dir == to_dir && from == to) return CutMove::none;  // one entry, not two names
  struct stat source;
  struct stat target;
  if (fstatat(from_dir, from.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) return CutMove::none;
  if (fstatat(to_dir, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) return CutMove::none;
  // Two names of one regular file: a file system that tells names apart only
  // by case shows one entry under both spellings, with one link.
  if (!S_ISREG(source.st_mode) || source.st_nlink < 2) return CutMove::none;
  if (source.st_dev != target.st_dev || source.st_ino != target.st_ino) return CutMove::none;
  if (unlinkat(from_dir, from.c_str(), 0) != 0) {
    set_last_error(errno);
    return CutMove::failed;
  }
  return CutMove::finished;
}

bool moved_onto_existing(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  switch (finish_cut_move(from_dir, from, to_dir, to)) {
    case CutMove::finished:
      return true;
    case CutMove::failed:
      return false;
    case CutMove::none:
      break;
  }
  return fail_with(EEXIST);
}

bool rename_without_replacing(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return moved_onto_existing(from_dir, from, to_dir, to);
  if (errno != EINVAL && errno != ENOSYS) return fail_with(errno);
  // The file system cannot rename without replacing: a hard link refuses an
  // existing target too; where links are not supported, a plain rename after
  // the caller's check is the best left.
  if (linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) {
    if (unlinkat(from_dir, from.c_str(), 0) != 0) return fail_with(errno);
    return true;
  }
  if (errno == EEXIST) return moved_onto_existing(from_dir, from, to_dir, to);
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return fail_with(errno);
  if (renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return fail_with(errno);
  return true;
}

bool rename_in(Folder& folder, std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string where = inside(folder, std::string(to));
  Operation operation(where);
  // The target's name in any letter case is looked for in the directory
  // cache, which checks itself against the directory's time.
  bool failed = false;
  std::optional<std::string> existing = cached_case_lookup(folder.path(), std::string(to), failed, folder.descriptor());
  if (failed) return false;
  if (int error = fault_for(FaultOp::rename)) return fail_with(error);
  if (existing) {
    if (!moved_onto_existing(folder.descriptor(), source, folder.descriptor(), *existing)) return false;
    note_entry_removed(inside(folder, source), folder.descriptor());
    return true;
  }
  const std::string target = created_name(to);
  if (!rename_without_replacing(folder.descriptor(), source, folder.descriptor(), target)) return false;
  note_entry_renamed(inside(folder, source), inside(folder, target), folder.descriptor());
  return true;
}

std::optional<File> open_listed_in(Folder& folder, std::string_view name) {
  const std::string host_name(name);
  std::string where = inside(folder, host_name);
  Operation operation(where);
  const int fd = ::openat(folder.descriptor(), host_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    set_last_error(errno);
    return std::nullopt;
  }
  return File(fd, std::move(where));
}

bool rename_to_own_in(Folder& folder, std::string_view from, std::string_view to) {
  const std::string source(from);
  const std::string target = created_name(to);
  const std::string where = inside(folder, target);
  Operation operation(where);
  if (int error = fault_for(FaultOp::rename)) return fail_with(error);
  if (!rename_without_replacing(folder.descriptor(), source, folder.descriptor(), target)) return false;
  // No look at the directory's time for each of these renames: the cache
  // forgets the directory and reads it afresh when it is next asked.
  forget_directories_at(folder.path());
  return true;
}

bool remove_in(Folder& folder, std::string_view name) {
  const std::string host_name(name);
  const std::string where = inside(folder, host_name);
  Operation operation(where);
  refresh_cached(folder.path(), folder.descriptor());
  if (int error = fault_for(FaultOp::remove)) return fail_with(error);
  if (unlinkat(folder.descriptor(), host_name.c_str(), 0) != 0) return fail_with(errno);
  note_entry_removed(inside(folder, host_name), folder.descriptor());
  return true;
}

bool sync_entries_of(Folder& folder) {
  Operation operation(folder.path());
  if (int error = fault_for(FaultOp::sync)) return fail_with(error);
  if (fsync(folder.descriptor()) != 0) return fail_with(errno);
  return true;
}

bool sync_file_system_of(Folder& folder) {
  Operation operation(folder.path());
  if (int error = fault_for(FaultOp::sync)) return fail_with(error);
  if (syncfs(folder.descriptor()) != 0) return fail_with(errno);
  return true;
}

bool sync_files_in(Folder& folder, const std::vector<std::string>& names) {
  // Past this many files, one sync of the file system is the cheaper.
  constexpr std::size_t kSyncedOneByOne = 16;
  if (names.size() > kSyncedOneByOne) return sync_file_system_of(folder);
  for (const std::string& name : names) {
    std::optional<File> file = open_listed_in(folder, name);
    if (!file || !file->sync() || !file->close()) return false;
  }
  return sync_entries_of(folder);
}

}  // namespace host
