// Helpers for the tests.  Test code may use the host directly (std::filesystem,
// POSIX) to lay out fixtures and to look at results independently of the host
// layer under test.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A fresh directory under the system's temporary directory, removed with all
// its contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `path()` joined with the relative name `rel` by "/".
  std::string operator/(std::string_view rel) const;

 private:
  std::string path_;
};

// Writes `contents` to the host file `path`, creating parent directories.
void write_file(const std::string& path, std::string_view contents);

// The whole contents of the host file `path`, or none when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

bool file_exists(const std::string& path);

// The names in the host directory `path`, sorted.
std::vector<std::string> list_dir(const std::string& path);

// Makes `path` the current directory until the object goes away.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& path);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::string previous_;
};

// Sets (or, with none, removes) the environment variable `name` until the
// object goes away, then restores its earlier state.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Captures what the host console layer writes until the object goes away.
class ConsoleCapture {
 public:
  ConsoleCapture();
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::string out;
  std::string err;
};

// The bytes written as hexadecimal pairs in `hex`; blanks and line ends
// between them are ignored ("01 0a FF" is {1, 10, 255}).
std::vector<std::uint8_t> hex_bytes(std::string_view hex);

// `bytes` as a std::string, to compare with file contents.
std::string as_text(const std::vector<std::uint8_t>& bytes);

// What a program run end to end produced.
struct ProgramRun {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when it did not exit normally
};

// Runs the program `path` with `args` in the directory `cwd`, with exactly the
// environment `env` ("NAME=value" entries) and no standard input.
ProgramRun run_program(const std::string& path, const std::vector<std::string>& args,
                       const std::string& cwd, const std::vector<std::string>& env);

// A program started in the background (a daemon of a test), stopped by its
// pid when the object goes away: SIGTERM, then SIGKILL if it has not ended
// within a few seconds.  Its standard output and error go to `log_path`.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                    const std::vector<std::string>& env, const std::string& log_path);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Stops it (see above); true when it ended by the signal or of itself.
  bool stop();

  // Waits up to `seconds` for it to end of itself: its exit code (-1 when a
  // signal ended it), or none when it is still running.
  std::optional<int> wait(double seconds);

  // Kills it with SIGKILL at once; true when it was still running then.
  bool kill_now();

 private:
  int pid_ = -1;
};

// A TCP port of 127.0.0.1 that no program listens on at the moment.
int free_tcp_port();

// Waits up to `seconds` for `done` to become true, checking every 50 ms.
// Returns its last value.
bool wait_until(double seconds, const std::function<bool()>& done);

// The executable `name` in one of the directories of PATH, or none.
std::optional<std::string> find_on_path(const std::string& name);

// The host files under the directory `dir` that this process holds open, by
// their paths (read from /proc/self/fd).  Tests use it to check that an
// operation closed everything it opened.
std::vector<std::string> open_files_under(const std::string& dir);

// True when the tests run under CI (CI=true), where a missing peer program is
// a failure rather than a reason to skip.
bool under_ci();

// Runs `work` in a child process that kills itself with SIGKILL just before
// its `k`-th changing host call (host/fault.h), and waits for it.  None when
// it was killed so; otherwise the child's exit status (0 when `work`
// returned, having made fewer calls; -1 when another signal ended it).
std::optional<int> exit_of_killed_run(std::uint64_t k, const std::function<void()>& work);

// Runs the program like run_program, but with its standard output on a
// pseudo-terminal (in raw mode, so line ends arrive unchanged); returns what it
// wrote there as `out`.  Standard error goes to a file as with run_program.
ProgramRun run_program_on_terminal(const std::string& path, const std::vector<std::string>& args,
                                   const std::string& cwd, const std::vector<std::string>& env);

// A child process that holds host files open for reading and writing until
// it goes away, as a message editor holds the files of its base, and that
// writes through its descriptors or takes an editor's record lock (a
// classic fcntl write lock) when told to.
class FileHoldingChild {
 public:
  // Starts the child and waits until it has opened `paths` (all of them, or
  // fewer when one cannot be opened: see opened()).
  explicit FileHoldingChild(const std::vector<std::string>& paths);
  // Ends the child and waits for it.
  ~FileHoldingChild();
  FileHoldingChild(const FileHoldingChild&) = delete;
  FileHoldingChild& operator=(const FileHoldingChild&) = delete;

  int pid() const { return pid_; }
  // True when the child opened every path.
  bool opened() const { return opened_; }
  // Has the child write `bytes` at `offset` through its descriptor of the
  // `file`-th path; true when the write went through.
  bool write_at(std::size_t file, std::uint64_t offset, std::string_view bytes);
  // Has the child try (without waiting) to take the write lock of `length`
  // bytes at `offset` of the `file`-th path: true when it got it, false when
  // another holds a lock there.  release_lock gives it back.
  bool try_lock(std::size_t file, std::uint64_t offset, std::uint64_t length);
  bool release_lock(std::size_t file, std::uint64_t offset, std::uint64_t length);

 private:
  // Sends one order and returns the child's answer byte; -1 when it failed.
  int order(char what, std::size_t file, std::uint64_t offset, std::uint64_t length, std::string_view bytes);
  int pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool opened_ = false;
};

// Whether another process could take a classic write lock on `length` bytes
// at `offset` of the file `path` now (it takes it and ends at once).
bool another_process_could_lock(const std::string& path, std::uint64_t offset, std::uint64_t length);

}  // namespace testing_support
