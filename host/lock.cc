#include "host/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "host/clock.h"
#include "host/error.h"
#include "host/internal.h"

namespace host {

LockResult lock_file(std::string_view dos_path, double wait_seconds) {
  LockResult result;
  std::optional<File> file = open_file(dos_path, OpenMode::read_write_create);
  if (!file) return result;
  const int fd = file->descriptor();
  const double deadline = monotonic_seconds() + wait_seconds;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      result.outcome = LockOutcome::locked;
      result.lock.emplace(std::move(*file));
      return result;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      set_last_error(errno);
      return result;
    }
    if (monotonic_seconds() >= deadline) {
      result.outcome = LockOutcome::busy;
      return result;
    }
    pause_for(0.05);
  }
}

}  // namespace host

namespace host {

namespace {

struct flock record_lock_of(short type, std::uint64_t offset, std::uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // must be 0 for open-file-description locks
  return lock;
}

// Waits between two tries of a record lock: short, since the programs that
// hold it hold it for one change.
constexpr double kRecordLockPause = 0.002;

}  // namespace

LockOutcome lock_record(File& file, std::uint64_t offset, std::uint64_t length, double wait_seconds) {
  if (file.memory_bytes() != nullptr) return LockOutcome::locked;
  Operation operation(file.host_path());
  const double deadline = monotonic_seconds() + wait_seconds;
  for (;;) {
    struct flock lock = record_lock_of(F_WRLCK, offset, length);
    if (fcntl(file.descriptor(), F_OFD_SETLK, &lock) == 0) return LockOutcome::locked;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      set_last_error(errno);
      return LockOutcome::failed;
    }
    if (monotonic_seconds() >= deadline) return LockOutcome::busy;
    pause_for(kRecordLockPause);
  }
}

bool unlock_record(File& file, std::uint64_t offset, std::uint64_t length) {
  if (file.memory_bytes() != nullptr) return true;
  // Another program may take the lock at once: what the holder gathered
  // goes to the files first.  Should that fail, the lock goes all the same
  // (the gathering keeps the failure for every later use of its files).
  const bool flushed = file.flush();
  Operation operation(file.host_path());
  struct flock lock = record_lock_of(F_UNLCK, offset, length);
  if (fcntl(file.descriptor(), F_OFD_SETLK, &lock) == 0) return flushed;
  set_last_error(errno);
  return false;
}

std::optional<int> record_lock_holder(File& file, std::uint64_t offset, std::uint64_t length) {
  if (file.memory_bytes() != nullptr) return std::nullopt;
  struct flock lock = record_lock_of(F_WRLCK, offset, length);
  if (fcntl(file.descriptor(), F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return std::nullopt;
  return lock.l_pid;
}

}  // namespace host
