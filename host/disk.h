// Free space of the file system that holds the current directory, or a
// given path.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace host {

// Free-space figures: units available to an unprivileged user, and the size of
// one unit in bytes.  Their product is the free space in bytes.
struct DiskFree {
  std::uint64_t available_units = 0;
  std::uint64_t unit_bytes = 0;
};

// The figures of the file system that holds `dos_path` ("" for the current
// directory), or none (with the last error set) when it does not exist or
// the host cannot give them.
std::optional<DiskFree> free_space_of(std::string_view dos_path);

// Replaces the host query by `query` (nullptr restores it).
// For tests.
using FreeSpaceQuery = std::optional<DiskFree> (*)();
void set_free_space_query(FreeSpaceQuery query);

}  // namespace host
