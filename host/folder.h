// A directory held open, for work on many files inside it.
//
// Every path-based call of file.h walks its DOS-form path afresh, looking up
// each component without regard to case.  Work that creates, renames and
// deletes thousands of files in one directory (the netmail folder during a
// toss, the stray import) opens the directory once instead: its path is
// resolved once, and names inside it are handled relative to it, each with
// one system call and the directory cache for the letter case.
//
// Names given here are single components.  A new name is formed by the case
// rule of path.h (lower case unless DOS_NAME_CASE=upper); an existing one is
// given as it stands in the directory (from a listing, or as this layer
// formed it).  Every call that changes the disk passes the fault plan.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"

namespace host {

// An open directory.  Move-only; the destructor closes it.
class Folder {
 public:
  Folder(int fd, std::string host_path) : fd_(fd), path_(std::move(host_path)) {}
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  // Inside the host layer: the descriptor and the host path.
  int descriptor() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens the existing directory `dos_dir` (empty: the current directory).
// None, with the last error set, when it cannot be.
std::optional<Folder> open_folder(std::string_view dos_dir);

// Creates the new file `name` (formed by the case rule) in `folder`, open for
// writing.  Fails with EEXIST when a file of that exact name exists; a file
// of the name in another letter case is not looked for, so this serves the
// system's own hidden names, which no other program makes.
std::optional<File> create_in(Folder& folder, std::string_view name);

// Opens for reading the file `name`, as a listing of `folder` found it (a
// regular file).  A symbolic link is never followed: the open fails with
// ELOOP.  No further look at its kind: a file of another kind that took its
// place meanwhile fails at the first read, and a FIFO reads as empty.
std::optional<File> open_listed_in(Folder& folder, std::string_view name);

// Renames the file `from`, named as it stands in `folder`, to `to` (formed
// by the case rule) in the same folder, never replacing a file: fails with
// EEXIST when `to` exists in any letter case, with ENOENT when `from` does
// not exist.  A `to` that is another name of the very file `from` (a move
// cut short, see rename_file) finishes the move.
bool rename_in(Folder& folder, std::string_view from, std::string_view to);

// Renames the file `from`, named as it stands in `folder`, to the system's
// own hidden name `to` (formed by the case rule), which no other program
// makes: fails with EEXIST when `to` exists in exactly that spelling; no
// other spelling is looked for.
bool rename_to_own_in(Folder& folder, std::string_view from, std::string_view to);

// Deletes the file `name`, named as it stands in `folder`.
bool remove_in(Folder& folder, std::string_view name);

// Writes everything the host still holds in memory for the file system of
// `folder` through to the disk (one call for the data of many files),
// through the folder's own descriptor.  The host reports a failed write-back to every
// descriptor opened before it; one opened later hears of it only when no
// one has yet (a BackgroundSync may have), so work whose files were written
// after `folder` was opened syncs here.
bool sync_file_system_of(Folder& folder);

// Writes the entries of `folder` (created, renamed and deleted names)
// through to the disk, through its own descriptor.
bool sync_entries_of(Folder& folder);

// Writes the files `names` (as they stand in `folder`) and the folder's
// entries through to the disk: a few one by one, many with one sync of the
// file system (sync_file_system_of), which costs less than a sync each but
// also waits for whatever else is written there.  False, with the last
// error set, when a sync failed.
bool sync_files_in(Folder& folder, const std::vector<std::string>& names);

}  // namespace host
