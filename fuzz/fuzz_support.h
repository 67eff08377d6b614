// What the fuzz targets share: a check that stops the fuzzer on a broken
// invariant, a scratch directory for the targets that need files on disk,
// and the file helpers that lay it out.
//
// Files in the scratch directory are created, written and deleted through
// the host layer, never behind its back: the host keeps a cache of the names
// of each directory it has read, and a file that appeared or vanished
// without its knowledge within the same tick of the directory's time stamp
// would be missing from that cache (or still in it).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/file.h"

// Stops the fuzzer (which keeps the input) when `condition` does not hold.
#define FUZZ_CHECK(condition)                                                              \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      std::fprintf(stderr, "%s:%d: broken invariant: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                        \
    }                                                                                      \
  } while (0)

namespace fuzz_support {

namespace detail {

inline std::string make_scratch_dir() {
  // A file system in memory when there is one: the targets write a few
  // files for every input.
  std::error_code error;
  std::filesystem::path parent = "/dev/shm";
  if (!std::filesystem::is_directory(parent, error) || access(parent.c_str(), W_OK) != 0) {
    parent = std::filesystem::temp_directory_path();
  }
  std::string dir = (parent / "mirlet-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mirlet fuzz: cannot create a scratch directory");
    std::abort();
  }
  return dir;
}

inline const std::string& scratch_root() {
  static const std::string root = make_scratch_dir();
  return root;
}

inline void remove_scratch_root() {
  std::error_code error;
  std::filesystem::remove_all(scratch_root(), error);
}

}  // namespace detail

// The host path of the directory `name` in this process's scratch
// directory, created on first use; the scratch directory goes when the
// process ends normally (after a crash it stays, to be looked at).
inline std::string scratch_dir(const std::string& name) {
  const std::string& root = detail::scratch_root();
  // Registered once the root exists, so it runs before the root's name goes.
  static const bool registered = (std::atexit(detail::remove_scratch_root), true);
  (void)registered;
  const std::string dir = root + "/" + name;
  std::error_code error;
  std::filesystem::create_directory(dir, error);
  if (error) {
    std::fprintf(stderr, "mirlet fuzz: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
    std::abort();
  }
  return dir;
}

// Deletes every file of the host directory `dir` through the host layer.
inline void empty_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().string());
  for (const std::string& path : names) FUZZ_CHECK(host::delete_file(path));
}

// Creates (or replaces) the file `path` holding `bytes`, through the host
// layer.
inline void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::create);
  FUZZ_CHECK(file.has_value());
  FUZZ_CHECK(file->write(bytes.data(), bytes.size()));
  FUZZ_CHECK(file->close());
}

// The bytes of the file `path`, or none when it is not there.
inline std::optional<std::vector<std::uint8_t>> read_file(const std::string& path) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) return std::nullopt;
  return file->read_rest();
}

// The names in the host directory `dir`, hidden ones included.
inline std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace fuzz_support
