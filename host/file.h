// Binary record files, read and written byte for byte.
//
// A File is a thin owner of one open host file descriptor.  Every failing call
// records its error (error.h) and reports failure through its result.  Only
// regular files can be opened; a directory fails as EISDIR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace host {

enum class OpenMode {
  read,               // existing file, reading only
  read_write,         // existing file, reading and writing
  read_write_create,  // reading and writing; created empty when missing
  create,             // writing; created, or truncated to length 0 when it exists
  append,             // writing at the end; created when missing
  create_new,         // writing; created, and fails (EEXIST) when it exists in any case
};

// One open file.  Move-only; the destructor closes it.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }

  // Reads up to `n` bytes into `buffer` from the current position.  Returns the
  // number read (less than `n` only at the end of the file), or none on error.
  std::optional<std::size_t> read(void* buffer, std::size_t n);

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

  // Cuts (or extends with zeros) the file to `new_length` bytes.
  bool truncate(std::uint64_t new_length);

  // Writes the file's data through to the disk.
  bool sync();

  // Closes the file; false when the host reports an error on closing.
  bool close();

 private:
  int fd_ = -1;
};

// Opens the file named by the DOS-form `dos_path` in `mode`.  None (with
// last_error() set) when it cannot be opened.
std::optional<File> open_file(std::string_view dos_path, OpenMode mode);

// Deletes the file named by `dos_path`.
bool delete_file(std::string_view dos_path);

// Renames the file `from` to `to`, in the same or another directory.  Fails
// (EEXIST) when a file named `to` exists already, in any letter case.
bool rename_file(std::string_view from, std::string_view to);

// Puts the file `from` in the place of `to` in one step, replacing `to` (found
// in any letter case) when it exists, and writes the directory through to the
// disk.  Either the old or the new `to` exists at every moment.
bool replace_file(std::string_view from, std::string_view to);

}  // namespace host
