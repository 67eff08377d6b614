// An advisory lock on a file, held for as long as the FileLock lives.
//
// The lock is the host's flock: the kernel releases it when the process ends
// in whatever way, so a lock left by a crashed run never needs removing.  The
// lock file itself stays; it may carry a little state that only the holder
// of the lock reads and writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "host/file.h"

namespace host {

class FileLock {
 public:
  explicit FileLock(File file) : file_(std::move(file)) {}
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

  // The lock file, open for reading and writing.
  File& file() { return file_; }

 private:
  File file_;  // closing the descriptor releases the lock
};

enum class LockOutcome { locked, busy, failed };

struct LockResult {
  LockOutcome outcome = LockOutcome::failed;
  std::optional<FileLock> lock;  // when locked
};

// Takes the exclusive lock on the file `dos_path`, created when missing.
// Waits up to `wait_seconds` while another process holds it: busy when it is
// still held then; failed (with the last error set) when the file cannot be
// opened or locked.
LockResult lock_file(std::string_view dos_path, double wait_seconds);

// Record locks: a write lock on `length` bytes at `offset` of an open file,
// as programs that share a file take them to change it one at a time.  The
// lock belongs to the open file (Linux's open-file-description locks): it
// conflicts with the classic fcntl record locks of every other program, and
// of this process through another descriptor, and it stays held however
// many other descriptors of the same file the process closes.  Closing
// `file` releases it.  A file held in memory is always locked at once.

// Takes the lock, waiting up to `wait_seconds` while another holds a lock
// that overlaps it: busy when it is still held then; failed (with the last
// error set) when the host refused the lock.
LockOutcome lock_record(File& file, std::uint64_t offset, std::uint64_t length, double wait_seconds);

// Releases the lock that lock_record took, once what the gathering of
// `file` (file.h) holds is written.  False, with the last error set, when
// the host refused, or a gathered write failed (the lock is released all
// the same).
bool unlock_record(File& file, std::uint64_t offset, std::uint64_t length);

// The process that holds a lock overlapping `length` bytes at `offset` of
// `file` through another open file, or -1 (an open-file-description lock
// of another program, whose holder the host does not name) ; none when no
// one holds one.
std::optional<int> record_lock_holder(File& file, std::uint64_t offset, std::uint64_t length);

}  // namespace host
