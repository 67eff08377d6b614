// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The entries of the process environment, "NAME=value", in the host's order.
std::vector<std::string> environment_entries();

// The value of the environment variable `name` (exact name), or none.
std::optional<std::string> get_env(std::string_view name);

}  // namespace host
