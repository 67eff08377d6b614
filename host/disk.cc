#include "host/disk.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "host/error.h"
#include "host/internal.h"
#include "host/path.h"

namespace host {

namespace {

FreeSpaceQuery g_query = nullptr;

std::optional<DiskFree> free_space_at(const char* host_path) {
  struct statvfs fs;
  if (statvfs(host_path, &fs) != 0) {
    set_last_error(errno);
    return std::nullopt;
  }
  DiskFree free;
  free.available_units = static_cast<std::uint64_t>(fs.f_bavail);
  free.unit_bytes = static_cast<std::uint64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
  return free;
}

}  // namespace

std::optional<DiskFree> free_space_of(std::string_view dos_path) {
  if (g_query != nullptr) return g_query();
  Operation operation(dos_path);
  std::optional<std::string> host_path = resolve_existing(dos_path);
  if (!host_path) return std::nullopt;
  operation.at(*host_path);
  return free_space_at(host_path->c_str());
}

void set_free_space_query(FreeSpaceQuery query) { g_query = query; }

}  // namespace host
