// Inside the host layer only: small helpers its files share.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>

namespace host {

// Records `error_number` (or errno) as the last error and returns false, for
// one-line failure paths.
bool fail_with(int error_number);
bool fail_with_errno();

// The file or directory a host operation works on, named for the failure it
// may record (error.h): from its construction to its end, a failure records
// `path` (the path as given, then, through at(), the host path it resolved
// to).  Operations nest; each one begun makes an earlier failure no longer
// the latest.
class Operation {
 public:
  explicit Operation(std::string_view path);
  ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  void at(std::string_view path) { path_ = path; }
  std::string_view path() const { return path_; }

 private:
  std::string_view path_;
  Operation* outer_;
};

// Closes a descriptor opened only for reading (a directory, a file to sync):
// no data of ours waits in it, so the close has nothing to report and its
// result is not looked at.
void close_read_only(int fd);

// An open directory stream, closed when it goes.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using OpenDir = std::unique_ptr<DIR, DirCloser>;

// A host path taken apart into its directory ("." for a bare name, "/" for
// the root) and its last component, and put together again.
struct SplitPath {
  std::string dir;
  std::string name;
};
SplitPath split_host_path(const std::string& host_path);
std::string join_host_path(const std::string& dir, std::string_view name);

// Forgets the directories that paths were resolved to (see resolve_prefix in
// path.cc): a directory was made or is being removed.
void forget_resolved_directories();

// Renames `from` in the directory `from_dir` to `to` in `to_dir` (descriptors,
// or AT_FDCWD for paths), failing with EEXIST rather than replacing an
// existing `to` (unless finish_cut_move finishes a move cut short).
bool rename_without_replacing(int from_dir, const std::string& from, int to_dir, const std::string& to);

// Where a file system cannot rename without replacing, a move is a hard link
// and an unlink; a crash between the two leaves the file under both names.
// When `to` is another name of the very file `from` names, removes `from`,
// which finishes the move: the file is not moved again under yet another
// name (which would store it twice).
enum class CutMove {
  none,      // `to` is another file (or none): nothing changed
  finished,  // `from` was removed
  failed,    // `from` could not be removed; the last error says why
};
CutMove finish_cut_move(int from_dir, const std::string& from, int to_dir, const std::string& to);

// For a `to` that exists: true when finish_cut_move finished the move,
// false with the last error set otherwise (EEXIST when `to` is another file).
bool moved_onto_existing(int from_dir, const std::string& from, int to_dir, const std::string& to);

}  // namespace host
