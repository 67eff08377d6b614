// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The entries of the process environment, "NAME=value", in the host's order.
std::vector<std::string> environment_entries();

// The value of the first of `entries` ("NAME=value") named `name`, the name
// compared without regard to ASCII case, as DOS compares it.  None when no
// entry has that name.
std::optional<std::string> env_entry_value(const std::vector<std::string>& entries, std::string_view name);

// The process id of this process, and whether a process `pid` is running
// (one that has ended, or never was, is not).
int current_process_id();
bool process_is_running(int pid);

// The value of the environment variable `name` (exact name), or none.
std::optional<std::string> get_env(std::string_view name);

}  // namespace host
