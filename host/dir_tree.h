// Directories as trees: listing every entry of one, making one, removing one
// with all it holds.
//
// The toss unpacks a bundle with an outside program into a scratch directory
// of its own, looks at whatever that program left there and removes the
// directory afterwards.  These calls never follow a symbolic link: a link is
// reported, moved or removed as the link it is, so nothing outside the
// directory is ever looked into or changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class EntryKind { regular, directory, symlink, other };

// One entry of a directory as the entry itself is (a link not followed).
struct DirEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;        // length in bytes
  std::uint64_t links = 0;       // number of names of the file (hard links)
  std::int64_t modified_ns = 0;  // modification time, nanoseconds since 1970
};

// Every entry of the directory `dos_dir`, hidden names included, "." and ".."
// left out, in the host's directory order.  None (with the last error set)
// when the directory cannot be read.
std::optional<std::vector<DirEntry>> list_directory(std::string_view dos_dir);

// Creates the directory `dos_path` (its parent must exist).  Fails (EEXIST)
// when the name exists already, in any letter case.
bool make_directory(std::string_view dos_path);

// Removes `dos_path` and, when it is a directory, everything below it; a
// symbolic link is removed, never followed.  True when it is gone, or was
// never there.  Each removal is a changing call of its own.
bool remove_tree(std::string_view dos_path);

}  // namespace host
