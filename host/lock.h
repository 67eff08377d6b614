// An advisory lock on a file, held for as long as the FileLock lives.
//
// The lock is the host's flock: the kernel releases it when the process ends
// in whatever way, so a lock left by a crashed run never needs removing.  The
// lock file itself stays; it may carry a little state that only the holder
// of the lock reads and writes.
#pragma once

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

}  // namespace host
