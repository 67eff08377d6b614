#include "host/env.h"

#include <unistd.h>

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

std::optional<std::string> get_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace host
