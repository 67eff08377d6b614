#include "host/disk.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "host/error.h"

namespace host {

namespace {

FreeSpaceQuery g_query = nullptr;

}  // namespace

std::optional<DiskFree> free_space_of_current_dir() {
  if (g_query != nullptr) return g_query();
  struct statvfs fs;
  if (statvfs(".", &fs) != 0) {
    set_last_error(errno);
    return std::nullopt;
  }
  DiskFree free;
  free.available_units = static_cast<std::uint64_t>(fs.f_bavail);
  free.unit_bytes = static_cast<std::uint64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
  return free;
}

void set_free_space_query(FreeSpaceQuery query) { g_query = query; }

}  // namespace host
