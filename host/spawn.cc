#include "host/spawn.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/ascii.h"
#include "host/console.h"
#include "host/error.h"
#include "host/path.h"

namespace host {

namespace {

// The search list used when PATH is not set at all, as the C library's exec
// functions do.
constexpr const char* kDefaultPath = "/bin:/usr/bin";

bool is_path_name(std::string_view program) {
  if (program.find_first_of("/\\") != std::string_view::npos) return true;
  return has_drive_letter(program);
}

bool is_executable_file(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(host_path.c_str(), X_OK) == 0;
}

// The host path of `program` after the PATH search, or none when no
// directory of PATH holds it as an executable regular file.
std::optional<std::string> search_path(std::string_view program) {
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env != nullptr ? path_env : kDefaultPath;
  for (;;) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += program;
    std::optional<std::string> host_path = resolve_existing(candidate);
    if (host_path && is_executable_file(*host_path)) return host_path;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// The host path of `program` as run_program looks it up.
std::optional<std::string> look_up(std::string_view program) {
  return is_path_name(program) ? resolve_existing(program) : search_path(program);
}

SpawnResult not_started(int error_number) {
  set_last_error(error_number);
  SpawnResult result;
  result.error_text = std::strerror(error_number);
  return result;
}

}  // namespace

SpawnResult run_program(std::string_view program, const std::vector<std::string>& args) {
  std::optional<std::string> host_path = look_up(program);
  if (!host_path) return not_started(ENOENT);

  std::vector<std::string> arg_texts;
  arg_texts.reserve(args.size() + 1);
  arg_texts.emplace_back(program);
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(arg_texts.size() + 1);
  for (std::string& text : arg_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  flush_console();
  pid_t pid = 0;
  int err = posix_spawn(&pid, host_path->c_str(), nullptr, nullptr, argv.data(), environ);
  if (err != 0) return not_started(err);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return not_started(errno);
  }
  SpawnResult result;
  result.started = true;
  if (WIFSIGNALED(status)) {
    result.signalled = true;
  } else if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  }
  return result;
}

std::optional<std::string> find_program(std::string_view program) {
  std::optional<std::string> host_path = look_up(program);
  if (!host_path || !is_executable_file(*host_path)) return std::nullopt;
  return host_path;
}

}  // namespace host
