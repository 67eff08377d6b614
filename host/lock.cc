#include "host/lock.h"

#include <sys/file.h>

#include <cerrno>

#include "host/clock.h"
#include "host/error.h"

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
