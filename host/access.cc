#include "host/access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "host/error.h"
#include "host/path.h"
#include "host/internal.h"

namespace host {

namespace {

// The host's permission check of `mode` for the effective user.
bool allowed(const std::string& host_path, int mode) {
  if (faccessat(AT_FDCWD, host_path.c_str(), mode, AT_EACCESS) == 0) return true;
  set_last_error(errno);
  return false;
}

bool is_writable_directory(const std::string& host_path) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) {
    set_last_error(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    set_last_error(ENOTDIR);
    return false;
  }
  return allowed(host_path, W_OK | X_OK);
}

}  // namespace

PathKind path_kind(std::string_view dos_path) {
  const std::optional<std::string> host_path = resolve_existing(dos_path);
  struct stat st;
  if (!host_path || stat(host_path->c_str(), &st) != 0) return PathKind::missing;
  if (S_ISDIR(st.st_mode)) return PathKind::directory;
  if (S_ISREG(st.st_mode)) return PathKind::regular;
  return PathKind::other;
}

bool may_write_directory(std::string_view dos_dir) {
  const std::optional<std::string> host_path = resolve_existing(dos_dir);
  return host_path && is_writable_directory(*host_path);
}

bool may_append_file(std::string_view dos_path) {
  const std::optional<std::string> host_path = resolve_for_create(dos_path);
  if (!host_path) return false;
  struct stat st;
  if (stat(host_path->c_str(), &st) != 0) {
    if (errno != ENOENT) {
      set_last_error(errno);
      return false;
    }
    return is_writable_directory(split_host_path(*host_path).dir);
  }
  if (!S_ISREG(st.st_mode)) {
    set_last_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return false;
  }
  return allowed(*host_path, W_OK);
}

bool readable_by_others(std::string_view dos_path) {
  const std::optional<std::string> host_path = resolve_existing(dos_path);
  if (!host_path) return false;
  struct stat st;
  return stat(host_path->c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0;
}

}  // namespace host
