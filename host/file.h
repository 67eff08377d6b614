// Binary record files, read and written byte for byte.
//
// A File is a thin owner of one open host file descriptor.  Every failing call
// records its error (error.h) and reports failure through its result.  Only
// regular files can be opened; a directory fails as EISDIR.  Every call that
// changes the disk passes the fault plan of fault.h first.
//
// A File may also be held in memory (in_memory): the same calls work on a
// byte vector, so that fuzz targets and tests can hand the record files of
// the system to its code without touching the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

class WriteGathering;

enum class OpenMode {
  read,               // existing file, reading only
  read_write,         // existing file, reading and writing
  read_write_create,  // reading and writing; created empty when missing
  create,             // writing; created, or truncated to length 0 when it exists
  append,             // writing at the end; created when missing
  create_new,         // writing; created, and fails (EEXIST) when it exists in any case
};

// What changes whenever the contents of a file do: its device and inode, its
// length and the times of its last change of data and of status (the status
// time cannot be set back by a program).  Equal stamps of one path mean that
// nothing was written to the file between them, but for a write within the
// same tick of the file system's clock (a few milliseconds) that kept the
// length.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t length = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// One open file.  Move-only; the destructor closes it.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  // Inside the host layer: a host file open as `fd`, at `host_path` (named
  // by the failures of its calls).
  File(int fd, std::string host_path) : fd_(fd), path_(std::move(host_path)) {}

  // A file held in memory, open for reading and writing, holding `bytes`.
  static File in_memory(std::vector<std::uint8_t> bytes = {});
  // The bytes of a file held in memory; null for a host file.
  const std::vector<std::uint8_t>* memory_bytes() const { return memory_.get(); }
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0 || memory_ != nullptr; }

  // Inside the host layer: the descriptor of a host file, -1 for a file held
  // in memory.
  int descriptor() const { return fd_; }
  // Inside the host layer: the host path it was opened by ("" for a file
  // held in memory or opened from a bare descriptor).
  const std::string& host_path() const { return path_; }

  // Reads up to `n` bytes into `buffer` from the current position.  Returns the
  // number read (less than `n` only at the end of the file), or none on error.
  std::optional<std::size_t> read(void* buffer, std::size_t n);

  // Reads up to `n` bytes into `buffer` from the current position with one
  // read of the host.  Of a regular file fewer than `n` come only at its
  // end.  Returns the number read, or none on error.
  std::optional<std::size_t> read_some(void* buffer, std::size_t n);

  // Writes all `n` bytes at the current position.  False when any byte could
  // not be written.
  bool write(const void* buffer, std::size_t n);

  // Reads up to `n` bytes at `offset` with one positioned read; the position
  // does not move.  Returns the number read (less than `n` only at the end of
  // the file), or none on error.
  std::optional<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t n);

  // Writes all `n` bytes at `offset` with one positioned write (more only if
  // the host writes short); the position does not move.
  bool write_at(std::uint64_t offset, const void* buffer, std::size_t n);

  // Reads everything from the current position to the end of the file, or
  // none on a read error.
  std::optional<std::vector<std::uint8_t>> read_rest();

  // Moves the position to `offset` bytes from the start of the file.
  bool seek(std::uint64_t offset);

  // Moves the position to the end of the file and returns that offset.
  std::optional<std::uint64_t> seek_end();

  // The current length of the file.
  std::optional<std::uint64_t> length();

  // The file's stamp now; none for a file held in memory (which has no
  // times) or when the host cannot tell.
  std::optional<FileStamp> stamp();

  // Cuts (or extends with zeros) the file to `new_length` bytes.
  bool truncate(std::uint64_t new_length);

  // Writes the file's data (and the length that finds it) through to the
  // disk.
  bool sync();

  // Asks the host to start writing the bytes from `offset` on, `length` of
  // them (0: up to the end of the file), to the disk now, without waiting: a later sync then finds less to
  // wait for.  Only a hint, which changes nothing a sync would not; false
  // when the host refused it.
  bool start_writeback(std::uint64_t offset, std::uint64_t length);

  // Closes the file; false when the host reports an error on closing (or
  // on writing what a gathering held).
  bool close();

  // Joins the host file to `gathering` (see WriteGathering), after the files
  // joined before it.  A file held in memory is not joined.
  void gather_into(const std::shared_ptr<WriteGathering>& gathering);

  // Writes out what the file's gathering holds (of every file joined to
  // it); true when it holds nothing.  False, with the last error set, when a
  // write failed, now or before: what the gathering held is then dropped.
  bool flush();

 private:
  std::optional<std::size_t> read_here(void* buffer, std::size_t n, bool whole);
  // Writes what the gathering holds and leaves it; true without one.
  bool leave_gathering();
  int fd_ = -1;
  std::string path_;                                    // the host path it was opened by
  std::shared_ptr<std::vector<std::uint8_t>> memory_;  // the bytes of a file held in memory
  std::uint64_t position_ = 0;                          // its position
  std::shared_ptr<WriteGathering> gathering_;           // the gathering it is joined to, if any
  std::size_t gathering_slot_ = 0;                      // its place in it
};

// Gathers the writes to a few files into few writes of the host.  The
// writes to a file joined to it that land on or right behind what it holds
// of that file are kept in memory, up to `capacity` bytes in all; any other
// use of any joined file (a read, a write elsewhere, its length, a sync, a
// cut, a hint, an unlock, a close) first writes out what the gathering holds,
// file by file in the order they were joined.  So a later file's bytes never
// reach the host before an earlier file's that were written before them:
// the message base joins its files in the order its records are written,
// the header last, and a reader never finds a header before its text.
// Until written out, gathered bytes are lost when the process dies, as if
// it had died before writing them.  A write that fails leaves the failure
// with the gathering: every later use of any of its files fails with the
// same error, so that no caller takes what was dropped for written.
class WriteGathering {
 public:
  explicit WriteGathering(std::size_t capacity) : capacity_(capacity) {}
  WriteGathering(const WriteGathering&) = delete;
  WriteGathering& operator=(const WriteGathering&) = delete;

 private:
  friend class File;
  struct Run {
    int fd = -1;               // -1 once its file is closed
    std::string path;          // the host path, for the failures of its writes
    std::uint64_t at = 0;      // where the held bytes go
    std::vector<std::uint8_t> bytes;
  };
  std::size_t join(int fd, const std::string& path);
  bool write(std::size_t slot, std::uint64_t offset, const void* buffer, std::size_t n);
  bool flush();
  void leave(std::size_t slot) { runs_[slot].fd = -1; }

  std::size_t capacity_;
  std::size_t held_ = 0;
  std::vector<Run> runs_;
  int failed_errno_ = 0;         // the error of a write that failed, 0 while none has
  std::string failed_path_;      // the file it was on
};

// What an open does when the last component of its path is a symbolic link.
// The system's own files and those of its mail folders (netmail, inbound,
// outbound, the message base) are never links: a link there may lead out of
// the folder, so the open refuses it.  Files the user names (the control
// file, the areas file, the log) may be links to wherever the user keeps
// them.
enum class Links {
  refuse,  // the open fails with ELOOP (also one that would create the file)
  follow,  // the file the link leads to is opened
};

// Opens the file named by the DOS-form `dos_path` in `mode`, refusing or
// following a link as `links` says.  None (with last_error() set) when it
// cannot be opened.  A file it creates has mode
// 0666 less the umask and the group the host gives a new file (in a
// set-group-ID folder, the folder's): with a umask of 002 such a folder's
// group may write it.
std::optional<File> open_file(std::string_view dos_path, OpenMode mode, Links links = Links::refuse);

// The length of the file named by `dos_path`, or none (with the last error
// set) when it cannot be opened or asked; a link is refused (ELOOP).
std::optional<std::uint64_t> file_length(std::string_view dos_path);

// Deletes the file named by `dos_path`.
bool delete_file(std::string_view dos_path);

// Renames the file `from` to `to`, in the same or another directory.  Fails
// (EEXIST) when a file named `to` exists already, in any letter case, unless
// it is another name of the very file `from` (a move cut short between a
// link and an unlink, where the file system cannot rename without
// replacing): then `from` is removed, which finishes that move.
bool rename_file(std::string_view from, std::string_view to);

// Puts the file `from` in the place of `to` in one step, replacing `to` (found
// in any letter case) when it exists, and writes the directory through to the
// disk.  Either the old or the new `to` exists at every moment.
//
// A regular file `to` hands its permission bits (0777), group and owner on
// to `from` before the rename, so that a file others share (the group of a
// point and its message editor) stays as it was set up.  The owner is kept
// only by a process that may give files away (root); any other keeps the
// file as its own.  A group the process may not give (one it is no member
// of) is not a failure: the file stays in the group it was made with (the
// process's, or a set-group-ID folder's), and that group's permission bits
// are cut to those the others had, so that the change opens the file to no
// one.  Setting these counts as one write in the fault plan.  Without a
// `to`, `from` keeps the mode and group it was made with (see open_file).
//
// Replace::lazily leaves out the directory's sync (and replace_contents the
// new file's): for a file that is made again from others when it is lost,
// and whose reader refuses it cut short or damaged (a cache).  After a crash
// it may then hold the old contents, the new ones or neither whole.
enum class Replace { written_through, lazily };
bool replace_file(std::string_view from, std::string_view to, Replace how = Replace::written_through);

// Gives `dos_path` the contents `n` bytes at `bytes`, whole or not at all:
// they are written into the new file `temporary`, through to the disk, which
// then takes the place of `dos_path` as replace_file does, with its mode,
// group and owner.  False, with the
// last error set, when a step failed; `dos_path` is then as it was (or, when
// only the last step, writing the directory through, failed, already new)
// and the temporary file is removed when it can be.
bool replace_contents(std::string_view temporary, std::string_view dos_path, const void* bytes, std::size_t n,
                      Replace how = Replace::written_through);

// Writes the entries of the directory `dos_dir` (created, renamed and deleted
// names) through to the disk.
bool sync_directory(std::string_view dos_dir);


}  // namespace host
