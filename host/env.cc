#include "host/env.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

#include "host/ascii.h"

namespace host {

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  if (environ == nullptr) return entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::optional<std::string> env_entry_value(const std::vector<std::string>& entries, std::string_view name) {
  // The entry must be named exactly so (any case): an entry such as
  // MIRLET_HOME=... is another variable.
  for (const std::string& entry : entries) {
    if (entry.size() > name.size() && entry[name.size()] == '=' &&
        equal_ignoring_case(std::string_view(entry).substr(0, name.size()), name)) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

int current_process_id() { return static_cast<int>(getpid()); }

bool process_is_running(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only asks: EPERM means a running process of another user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::string> get_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace host
