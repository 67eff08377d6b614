// Inside the host layer: the directory cache behind case-insensitive name
// lookup.
//
// Finding "12.MSG" when the directory holds "12.msg", or making sure that no
// such variant exists before "12.MSG" is created, needs the directory's names.
// Reading the whole directory for every lookup would make a run that writes n
// files into one folder cost n directory reads of growing length.  The cache
// keeps the names of each directory read, keyed by their folded case, and is
// trusted only while the directory's modification time is the one it saw:
// any change by another program makes it read the directory again.  The
// layer's own creations, renames and deletions update it at once, so it never
// hides a file that the run itself created, renamed or deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// Where a function takes `dir_fd`, a descriptor of the directory open (a
// Folder's) rather than -1, the directory's time is looked at through it,
// without a walk of its path.

// The name of the entry of host directory `dir` that equals `name` ignoring
// ASCII case (the first such entry in directory order), or none.  `failed`
// is set when the directory cannot be read (with the last error set).
std::optional<std::string> cached_case_lookup(const std::string& dir, const std::string& name, bool& failed,
                                              int dir_fd = -1);

// Whether the names of host directory `dir` were read (they may be out of
// date).
bool has_cached_names(const std::string& dir);

// Brings the cache of `dir`, when there is one, up to date with the
// directory: before the layer's own change, so that noting the change does
// not carry a cache that was out of date into the new state.
void refresh_cached(const std::string& dir, int dir_fd = -1);
// The same for the directory that holds the host path `host_path`: every
// change the layer makes by path calls it first.
void refresh_cached_dir_of(const std::string& host_path);

// Every entry of host directory `dir` that equals `name` ignoring ASCII case.
std::vector<std::string> cached_spellings(const std::string& dir, const std::string& name);

// Tells the cache that the host file `host_path` now exists / no longer exists.
void note_entry_added(const std::string& host_path, int dir_fd = -1);
void note_entry_removed(const std::string& host_path, int dir_fd = -1);
// The same for a rename within one directory, with one look at its time.
void note_entry_renamed(const std::string& from_host_path, const std::string& to_host_path, int dir_fd = -1);

// Forgets the names of the host directory `host_dir` and of every directory
// below it: they are being removed, and a new directory of the same path must
// be read afresh.
void forget_directories_at(const std::string& host_dir);

// Counts one whole read of a directory (see directory_reads in dir.h).
void count_directory_read();

}  // namespace host
