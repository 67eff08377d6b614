#include "host/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/dir_cache.h"
#include "host/error.h"
#include "host/fault.h"
#include "host/path.h"
#include "host/internal.h"

namespace host {

namespace {

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

bool not_open() { return fail_with(EBADF); }

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::read:
      return O_RDONLY;
    case OpenMode::read_write:
      return O_RDWR;
    case OpenMode::read_write_create:
      return O_RDWR | O_CREAT;
    case OpenMode::create:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::append:
      return O_WRONLY | O_CREAT | O_APPEND;
    case OpenMode::create_new:
      return O_WRONLY | O_CREAT | O_EXCL;
  }
  return O_RDONLY;
}

bool creates(OpenMode mode) { return mode != OpenMode::read && mode != OpenMode::read_write; }

bool exists(const std::string& host_path) {
  struct stat st;
  return lstat(host_path.c_str(), &st) == 0;
}

bool fsync_directory(const std::string& host_dir) {
  const int dir_fd = ::open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail_with_errno();
  const bool ok = fsync(dir_fd) == 0 || fail_with_errno();
  close_read_only(dir_fd);
  return ok;
}

// The status of the regular file `host_path`, none when there is none (a
// missing name, or another kind of file).  False with the last error set
// when it cannot be asked.
bool regular_file_status(const std::string& host_path, std::optional<struct stat>* status) {
  struct stat st;
  if (lstat(host_path.c_str(), &st) != 0) return errno == ENOENT || fail_with_errno();
  if (S_ISREG(st.st_mode)) *status = st;
  return true;
}

// Gives the file open as `fd` the permission bits, group and owner that
// `old` records, as far as the process may set them (see replace_file).
bool take_attributes(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) != 0) return fail_with_errno();
  if (int error = fault_for(FaultOp::write)) return fail_with(error);
  mode_t mode = old.st_mode & 0777;
  // The owner and group first, as a change of them may clear mode bits.  A
  // process that may not give a file away keeps it as its own.
  bool group_kept = now.st_gid == old.st_gid;
  if (now.st_uid != old.st_uid) {
    if (fchown(fd, old.st_uid, old.st_gid) == 0) {
      group_kept = true;
    } else if (errno != EPERM) {
      return fail_with_errno();
    }
  }
  if (!group_kept) {
    if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0) {
      group_kept = true;
    } else if (errno != EPERM) {
      return fail_with_errno();
    }
  }
  // Not a member of the old group: the file stays in the group it was made
  // with, which gets no more than the others had: the change of group opens
  // the file to no one.
  if (!group_kept) mode &= ~(S_IRWXG & ~((old.st_mode & S_IRWXO) << 3));
  if (fchmod(fd, mode) != 0) return fail_with_errno();
  return true;
}

}  // namespace

File File::in_memory(std::vector<std::uint8_t> bytes) {
  File file;
  file.memory_ = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  return file;
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      memory_(std::move(other.memory_)),
      position_(other.position_),
      gathering_(std::move(other.gathering_)),
      gathering_slot_(other.gathering_slot_) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      // As on a close whose failure is not asked for.
      leave_gathering();
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    memory_ = std::move(other.memory_);
    position_ = other.position_;
    gathering_ = std::move(other.gathering_);
    gathering_slot_ = other.gathering_slot_;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) {
    leave_gathering();
    ::close(fd_);
  }
}

bool File::leave_gathering() {
  if (!gathering_) return true;
  // What was gathered is written while the descriptor is still open.
  const bool written = gathering_->flush();
  gathering_->leave(gathering_slot_);
  gathering_.reset();
  return written;
}

namespace {

// Reads up to `n` bytes through `chunk(out, want, done)` (one read or pread
// call for the bytes from `done` on) until `n` are read or the file ends.
template <class Chunk>
std::optional<std::size_t> read_fully(void* buffer, std::size_t n, Chunk chunk) {
  char* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = chunk(out + done, n - done, done);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail_with_errno();
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Writes all `n` bytes through `chunk(in, want, done)`; false when a byte
// could not be written.
template <class Chunk>
bool write_fully(const void* buffer, std::size_t n, Chunk chunk) {
  if (int error = fault_for(FaultOp::write)) return fail_with(error);
  const char* in = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = chunk(in + done, n - done, done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return fail_with_errno();
    }
    if (put == 0) return fail_with(EIO);
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Writes all `n` bytes at `offset` of the descriptor `fd` with positioned
// writes.
bool pwrite_fully(int fd, std::uint64_t offset, const void* buffer, std::size_t n) {
  return write_fully(buffer, n, [fd, offset](const char* in, std::size_t want, std::size_t done) {
    return ::pwrite(fd, in, want, static_cast<off_t>(offset + done));
  });
}

// Memory files: reads and writes of a byte vector.
std::size_t memory_read(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, void* buffer, std::size_t n) {
  if (offset >= bytes.size()) return 0;
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes.size() - offset));
  std::memcpy(buffer, bytes.data() + offset, take);
  return take;
}

bool memory_write(std::vector<std::uint8_t>& bytes, std::uint64_t offset, const void* buffer, std::size_t n) {
  // A memory file stays within what a process may hold; beyond that it is
  // as full as a disk.
  constexpr std::uint64_t kMemoryFileMax = std::uint64_t{1} << 30;
  if (offset > kMemoryFileMax || n > kMemoryFileMax - offset) return fail_with(EFBIG);
  if (offset + n > bytes.size()) bytes.resize(static_cast<std::size_t>(offset + n), 0);
  if (n > 0) std::memcpy(bytes.data() + offset, buffer, n);
  return true;
}

}  // namespace

std::size_t WriteGathering::join(int fd, const std::string& path) {
  runs_.push_back(Run{fd, path, 0, {}});
  return runs_.size() - 1;
}

bool WriteGathering::write(std::size_t slot, std::uint64_t offset, const void* buffer, std::size_t n) {
  if (failed_errno_ != 0) return flush();
  Run& run = runs_[slot];
  const std::uint64_t end = run.at + run.bytes.size();
  if (!run.bytes.empty() && offset >= run.at && offset <= end) {
    // On or right behind what is held of the file: joins it, room allowing.
    const std::uint64_t new_end = std::max<std::uint64_t>(end, offset + n);
    const std::size_t growth = static_cast<std::size_t>(new_end - end);
    if (held_ + growth <= capacity_) {
      run.bytes.resize(static_cast<std::size_t>(new_end - run.at));
      if (n > 0) std::memcpy(run.bytes.data() + (offset - run.at), buffer, n);
      held_ += growth;
      return true;
    }
  }
  // Anywhere else, or past the room: what is held goes first.
  if ((!run.bytes.empty() || held_ + n > capacity_) && !flush()) return false;
  if (n >= capacity_) {
    if (pwrite_fully(run.fd, offset, buffer, n)) return true;
    failed_errno_ = last_error();
    failed_path_ = run.path;
    return false;
  }
  run.at = offset;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  run.bytes.assign(bytes, bytes + n);
  held_ += n;
  return true;
}

bool WriteGathering::flush() {
  if (failed_errno_ != 0) {
    Operation operation(failed_path_);
    return fail_with(failed_errno_);
  }
  if (held_ == 0) return true;
  for (Run& run : runs_) {
    if (run.bytes.empty()) continue;
    if (failed_errno_ == 0 && run.fd >= 0) {
      Operation operation(run.path);
      if (!pwrite_fully(run.fd, run.at, run.bytes.data(), run.bytes.size())) {
        failed_errno_ = last_error();
        failed_path_ = run.path;
      }
    }
    // Past a failure the rest is dropped as well: written after it, it
    // could reach the disk before what failed.
    run.bytes.clear();
  }
  held_ = 0;
  return failed_errno_ == 0;
}

void File::gather_into(const std::shared_ptr<WriteGathering>& gathering) {
  if (fd_ < 0 || memory_ || !gathering) return;
  gathering_ = gathering;
  gathering_slot_ = gathering->join(fd_, path_);
}

bool File::flush() { return !gathering_ || gathering_->flush(); }

std::optional<std::size_t> File::read(void* buffer, std::size_t n) { return read_here(buffer, n, true); }

std::optional<std::size_t> File::read_some(void* buffer, std::size_t n) { return read_here(buffer, n, false); }

std::optional<std::size_t> File::read_here(void* buffer, std::size_t n, bool whole) {
  Operation operation(path_);
  if (memory_) {
    const std::size_t got = memory_read(*memory_, position_, buffer, n);
    position_ += got;
    return got;
  }
  if (fd_ < 0) {
    not_open();
    return std::nullopt;
  }
  if (!flush()) return std::nullopt;
  if (whole) {
    return read_fully(buffer, n, [this](char* out, std::size_t want, std::size_t) { return ::read(fd_, out, want); });
  }
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) {
      fail_with_errno();
      return std::nullopt;
    }
  }
}

bool File::write(const void* buffer, std::size_t n) {
  Operation operation(path_);
  if (memory_) {
    if (!memory_write(*memory_, position_, buffer, n)) return false;
    position_ += n;
    return true;
  }
  if (fd_ < 0) return not_open();
  if (!flush()) return false;
  return write_fully(buffer, n,
                     [this](const char* in, std::size_t want, std::size_t) { return ::write(fd_, in, want); });
}

std::optional<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t n) {
  Operation operation(path_);
  if (memory_) return memory_read(*memory_, offset, buffer, n);
  if (fd_ < 0) {
    not_open();
    return std::nullopt;
  }
  if (offset > kMaxOffset) {
    set_last_error(EINVAL);
    return std::nullopt;
  }
  if (!flush()) return std::nullopt;
  return read_fully(buffer, n, [this, offset](char* out, std::size_t want, std::size_t done) {
    return ::pread(fd_, out, want, static_cast<off_t>(offset + done));
  });
}

bool File::write_at(std::uint64_t offset, const void* buffer, std::size_t n) {
  Operation operation(path_);
  if (memory_) return memory_write(*memory_, offset, buffer, n);
  if (fd_ < 0) return not_open();
  if (offset > kMaxOffset || n > kMaxOffset - offset) return fail_with(EFBIG);
  if (gathering_) return gathering_->write(gathering_slot_, offset, buffer, n);
  return pwrite_fully(fd_, offset, buffer, n);
}

std::optional<std::vector<std::uint8_t>> File::read_rest() {
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    std::optional<std::size_t> got = read(chunk, sizeof chunk);
    if (!got) return std::nullopt;
    bytes.insert(bytes.end(), chunk, chunk + *got);
    if (*got < sizeof chunk) return bytes;
  }
}

bool File::seek(std::uint64_t offset) {
  Operation operation(path_);
  if (memory_) {
    position_ = offset;
    return true;
  }
  if (fd_ < 0) return not_open();
  if (offset > kMaxOffset) return fail_with(EINVAL);
  if (!flush()) return false;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail_with_errno();
  return true;
}

std::optional<std::uint64_t> File::seek_end() {
  Operation operation(path_);
  if (memory_) {
    position_ = memory_->size();
    return position_;
  }
  if (fd_ < 0) {
    not_open();
    return std::nullopt;
  }
  if (!flush()) return std::nullopt;
  off_t end = lseek(fd_, 0, SEEK_END);
  if (end < 0) {
    fail_with_errno();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(end);
}

std::optional<FileStamp> File::stamp() {
  Operation operation(path_);
  if (fd_ < 0) return std::nullopt;
  if (!flush()) return std::nullopt;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    fail_with_errno();
    return std::nullopt;
  }
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

std::optional<std::uint64_t> File::length() {
  Operation operation(path_);
  if (memory_) return memory_->size();
  if (fd_ < 0) {
    not_open();
    return std::nullopt;
  }
  if (!flush()) return std::nullopt;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    fail_with_errno();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(st.st_size);
}

bool File::truncate(std::uint64_t new_length) {
  Operation operation(path_);
  if (memory_) {
    if (new_length > memory_->size()) return memory_write(*memory_, new_length, nullptr, 0);
    memory_->resize(static_cast<std::size_t>(new_length));
    return true;
  }
  if (fd_ < 0) return not_open();
  if (new_length > kMaxOffset) return fail_with(EINVAL);
  if (!flush()) return false;
  if (int error = fault_for(FaultOp::truncate)) return fail_with(error);
  if (ftruncate(fd_, static_cast<off_t>(new_length)) != 0) return fail_with_errno();
  return true;
}

bool File::sync() {
  Operation operation(path_);
  if (memory_) return true;
  if (fd_ < 0) return not_open();
  if (!flush()) return false;
  if (int error = fault_for(FaultOp::sync)) return fail_with(error);
  if (fdatasync(fd_) != 0) return fail_with_errno();
  return true;
}

bool File::start_writeback(std::uint64_t offset, std::uint64_t length) {
  Operation operation(path_);
  if (memory_) return true;
  if (fd_ < 0) return not_open();
  if (offset > kMaxOffset || length > kMaxOffset - offset) return fail_with(EINVAL);
  if (!flush()) return false;
  if (sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) != 0) {
    return fail_with_errno();
  }
  return true;
}

bool File::close() {
  Operation operation(path_);
  memory_.reset();
  if (fd_ < 0) return true;
  const bool written = leave_gathering();
  int fd = std::exchange(fd_, -1);
  // On Linux the descriptor is gone even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) return fail_with_errno();
  return written;
}

std::optional<File> open_file(std::string_view dos_path, OpenMode mode, Links links) {
  Operation operation(dos_path);
  bool existing = false;
  std::optional<std::string> host_path =
      creates(mode) ? resolve_for_create(dos_path, &existing) : resolve_existing(dos_path);
  if (!host_path) return std::nullopt;
  operation.at(*host_path);
  // O_NONBLOCK keeps a FIFO or device from blocking the open; such files are
  // refused right after.
  const int no_follow = links == Links::refuse ? O_NOFOLLOW : 0;
  const int flags = open_flags(mode) | no_follow | O_CLOEXEC | O_NONBLOCK;
  int fd = -1;
  // A file that exists, opened by a mode that leaves an existing file as it
  // is, is opened as it stands: no file is made, so the directory's names
  // need no look before or after.  Should it be gone by then, it is made as
  // below.
  const bool keeps_existing = mode == OpenMode::read_write_create || mode == OpenMode::append;
  bool created = creates(mode);
  if (created && existing && keeps_existing) {
    fd = ::open(host_path->c_str(), flags & ~O_CREAT);
    if (fd >= 0) {
      created = false;
    } else if (errno != ENOENT) {
      fail_with_errno();
      return std::nullopt;
    }
  }
  if (fd < 0) {
    if (created) {
      refresh_cached_dir_of(*host_path);
      if (int error = fault_for(FaultOp::create)) {
        set_last_error(error);
        return std::nullopt;
      }
    }
    fd = ::open(host_path->c_str(), flags, 0666);
    if (fd < 0) {
      fail_with_errno();
      return std::nullopt;
    }
  }
  File file(fd, *host_path);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    fail_with_errno();
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    set_last_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return std::nullopt;
  }
  if (created) note_entry_added(*host_path);
  // O_NONBLOCK stays: Linux does not let it change reads and writes of a
  // regular file, and leaving it saves two calls on every open.
  return file;
}

std::optional<std::uint64_t> file_length(std::string_view dos_path) {
  std::optional<File> file = open_file(dos_path, OpenMode::read);
  if (!file) return std::nullopt;
  return file->length();
}

bool delete_file(std::string_view dos_path) {
  Operation operation(dos_path);
  std::optional<std::string> host_path = resolve_existing(dos_path);
  if (!host_path) return false;
  operation.at(*host_path);
  refresh_cached_dir_of(*host_path);
  if (int error = fault_for(FaultOp::remove)) return fail_with(error);
  if (unlink(host_path->c_str()) != 0) return fail_with_errno();
  note_entry_removed(*host_path);
  return true;
}

bool rename_file(std::string_view from, std::string_view to) {
  Operation operation(from);
  std::optional<std::string> source = resolve_existing(from);
  if (!source) return false;
  operation.at(to);
  // resolve_for_create yields the existing entry when the target exists in
  // any letter case, so one existence check covers all cases.
  std::optional<std::string> target = resolve_for_create(to);
  if (!target) return false;
  operation.at(*target);
  refresh_cached_dir_of(*source);
  refresh_cached_dir_of(*target);
  if (int error = fault_for(FaultOp::rename)) return fail_with(error);
  if (exists(*target)) {
    if (!moved_onto_existing(AT_FDCWD, *source, AT_FDCWD, *target)) return false;
    note_entry_removed(*source);
    return true;
  }
  if (!rename_without_replacing(AT_FDCWD, *source, AT_FDCWD, *target)) return false;
  note_entry_removed(*source);
  note_entry_added(*target);
  return true;
}

bool replace_file(std::string_view from, std::string_view to, Replace how) {
  Operation operation(from);
  std::optional<std::string> source = resolve_existing(from);
  if (!source) return false;
  operation.at(to);
  std::optional<std::string> target = resolve_for_create(to);
  if (!target) return false;
  operation.at(*target);
  refresh_cached_dir_of(*source);
  refresh_cached_dir_of(*target);
  std::optional<struct stat> old;
  if (!regular_file_status(*target, &old)) return false;
  if (old) {
    const int fd = ::open(source->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return fail_with_errno();
    const bool taken = take_attributes(fd, *old);
    close_read_only(fd);
    if (!taken) return false;
  }
  if (int error = fault_for(FaultOp::rename)) return fail_with(error);
  if (std::rename(source->c_str(), target->c_str()) != 0) return fail_with_errno();
  note_entry_removed(*source);
  note_entry_added(*target);
  if (how == Replace::lazily) return true;
  // The rename itself must survive a crash too.
  if (int error = fault_for(FaultOp::sync)) return fail_with(error);
  return fsync_directory(split_host_path(*target).dir);
}

bool replace_contents(std::string_view temporary, std::string_view dos_path, const void* bytes, std::size_t n,
                      Replace how) {
  std::optional<File> file = open_file(temporary, OpenMode::create);
  if (!file) return false;
  if (file->write(bytes, n) && (how == Replace::lazily || file->sync()) && file->close() &&
      replace_file(temporary, dos_path, how)) {
    return true;
  }
  // The failure stays what is told, not the removal of what was left.
  const FailureRecord failure = last_failure();
  file.reset();
  delete_file(temporary);
  restore_last_failure(failure);
  return false;
}

bool sync_directory(std::string_view dos_dir) {
  Operation operation(dos_dir);
  std::optional<std::string> host_dir = resolve_existing(dos_dir);
  if (!host_dir) return false;
  operation.at(*host_dir);
  if (int error = fault_for(FaultOp::sync)) return fail_with(error);
  return fsync_directory(*host_dir);
}

}  // namespace host
