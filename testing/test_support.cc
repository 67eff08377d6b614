#include "testing/test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <pty.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <algorithm>

#include "host/console.h"
#include "host/fault.h"

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "mirlet-test-XXXXXX").string();
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view rel) const {
  return path_ + "/" + std::string(rel);
}

void write_file(const std::string& path, std::string_view contents) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

ScopedCurrentDir::ScopedCurrentDir(const std::string& path) : previous_(fs::current_path().string()) {
  fs::current_path(path);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ec;
  fs::current_path(previous_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c == ' ' || c == '\n') {
      continue;
    } else {
      throw std::invalid_argument("not a hex digit in fixture");
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits in fixture");
  return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

ConsoleCapture::ConsoleCapture() { host::capture_console(&out, &err); }
ConsoleCapture::~ConsoleCapture() { host::capture_console(nullptr, nullptr); }

namespace {

// The argument and environment vectors of a program to start, owning their
// texts.
struct ExecVectors {
  ExecVectors(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env)
      : arg_texts(1, path), env_texts(env) {
    arg_texts.insert(arg_texts.end(), args.begin(), args.end());
    for (auto& a : arg_texts) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> arg_texts;
  std::vector<std::string> env_texts;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

}  // namespace

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::istringstream dirs{std::string(path)};
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && access(candidate.c_str(), X_OK) == 0) {
      return fs::absolute(candidate).string();
    }
  }
  return std::nullopt;
}

std::vector<std::string> open_files_under(const std::string& dir) {
  namespace fs = std::filesystem;
  const std::string root = fs::weakly_canonical(dir).string() + "/";
  std::vector<std::string> open;
  std::error_code ec;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(fd.path(), link_ec).string();
    if (!link_ec && target.rfind(root, 0) == 0) open.push_back(target);
  }
  return open;
}

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

ProgramRun run_program(const std::string& path, const std::vector<std::string>& args,
                       const std::string& cwd, const std::vector<std::string>& env) {
  // Output goes to temporary files so that a large stderr cannot block the
  // child while stdout is being read.
  TempDir scratch;
  std::string out_path = scratch / "stdout";
  std::string err_path = scratch / "stderr";

  ExecVectors exec(path, args, env);

  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(path.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ProgramRun run;
  run.out = read_file(out_path).value_or("");
  run.err = read_file(err_path).value_or("");
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                                     const std::string& cwd, const std::vector<std::string>& env,
                                     const std::string& log_path) {
  ExecVectors exec(path, args, env);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(path.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
  }
}

BackgroundProgram::~BackgroundProgram() { stop(); }

bool BackgroundProgram::stop() {
  if (pid_ <= 0) return true;
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    usleep(50 * 1000);
  }
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return false;
}

std::optional<int> BackgroundProgram::wait(double seconds) {
  if (pid_ <= 0) return -1;
  const int rounds = static_cast<int>(seconds * 1000) + 1;
  for (int i = 0; i < rounds; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(1000);
  }
  return std::nullopt;
}

bool BackgroundProgram::kill_now() {
  if (pid_ <= 0) return false;
  int status = 0;
  const bool running = waitpid(pid_, &status, WNOHANG) == 0;
  if (running) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  return running;
}

int free_tcp_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

bool wait_until(double seconds, const std::function<bool()>& done) {
  const int rounds = static_cast<int>(seconds * 20) + 1;
  for (int i = 0; i < rounds; ++i) {
    if (done()) return true;
    usleep(50 * 1000);
  }
  return done();
}

ProgramRun run_program_on_terminal(const std::string& path, const std::vector<std::string>& args,
                                   const std::string& cwd, const std::vector<std::string>& env) {
  TempDir scratch;
  std::string err_path = scratch / "stderr";
  ExecVectors exec(path, args, env);

  std::fflush(nullptr);
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    termios raw{};
    if (tcgetattr(STDOUT_FILENO, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(STDOUT_FILENO, TCSANOW, &raw);
    }
    int in = open("/dev/null", O_RDONLY);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(err, 2);
    execve(path.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  ProgramRun run;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the child has closed the terminal
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  run.err = read_file(err_path).value_or("");
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::optional<int> exit_of_killed_run(std::uint64_t k, const std::function<void()>& work) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    host::clear_faults();
    host::kill_at_changing_call(k);
    work();
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? std::nullopt : std::optional<int>(-1);
  return WEXITSTATUS(status);
}

namespace {

bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t n) {
  char* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t done = read(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// An order to the holding child: what, which file, where, how much, then
// `length` bytes to write for a write order.
struct HolderOrder {
  char what;
  std::uint32_t file;
  std::uint64_t offset;
  std::uint64_t length;
};

// The child's side: opens `paths`, answers whether that worked, then carries
// out orders until its parent closes the pipe.
[[noreturn]] void serve_as_holder(const std::vector<std::string>& paths, int in, int out) {
  std::vector<int> fds;
  char ok = 1;
  for (const std::string& path : paths) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) ok = 0;
    fds.push_back(fd);
  }
  if (!write_all(out, &ok, 1)) _exit(1);
  HolderOrder order;
  while (read_all(in, &order, sizeof order)) {
    char answer = 0;
    const int fd = order.file < fds.size() ? fds[order.file] : -1;
    if (order.what == 'w') {
      std::vector<char> bytes(order.length);
      if (!read_all(in, bytes.data(), bytes.size())) _exit(1);
      answer = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(order.offset)) ==
                              static_cast<ssize_t>(bytes.size());
    } else {
      struct flock lock = {};
      lock.l_type = order.what == 'l' ? F_WRLCK : F_UNLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = static_cast<off_t>(order.offset);
      lock.l_len = static_cast<off_t>(order.length);
      answer = fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0;
    }
    if (!write_all(out, &answer, 1)) _exit(1);
  }
  _exit(0);
}

}  // namespace

FileHoldingChild::FileHoldingChild(const std::vector<std::string>& paths) {
  int down[2];
  int up[2];
  if (pipe2(down, O_CLOEXEC) != 0) return;
  if (pipe2(up, O_CLOEXEC) != 0) {
    close(down[0]);
    close(down[1]);
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    // Only what an editor of its own would hold: not the descriptors this
    // process has open, nor the pipes of other holding children.
    const unsigned in = static_cast<unsigned>(down[0]);
    const unsigned out = static_cast<unsigned>(up[1]);
    const unsigned low = std::min(in, out);
    const unsigned high = std::max(in, out);
    if (low > 3) close_range(3, low - 1, 0);
    if (high > low + 1) close_range(low + 1, high - 1, 0);
    close_range(high + 1, ~0u, 0);
    serve_as_holder(paths, static_cast<int>(in), static_cast<int>(out));
  }
  close(down[0]);
  close(up[1]);
  to_child_ = down[1];
  from_child_ = up[0];
  if (child < 0) return;
  pid_ = child;
  char ok = 0;
  opened_ = read_all(from_child_, &ok, 1) && ok == 1;
}

FileHoldingChild::~FileHoldingChild() {
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

int FileHoldingChild::order(char what, std::size_t file, std::uint64_t offset, std::uint64_t length,
                            std::string_view bytes) {
  if (pid_ <= 0) return -1;
  const HolderOrder o{what, static_cast<std::uint32_t>(file), offset, length};
  if (!write_all(to_child_, &o, sizeof o) || !write_all(to_child_, bytes.data(), bytes.size())) return -1;
  char answer = 0;
  if (!read_all(from_child_, &answer, 1)) return -1;
  return answer;
}

bool FileHoldingChild::write_at(std::size_t file, std::uint64_t offset, std::string_view bytes) {
  return order('w', file, offset, bytes.size(), bytes) == 1;
}

bool FileHoldingChild::try_lock(std::size_t file, std::uint64_t offset, std::uint64_t length) {
  return order('l', file, offset, length, {}) == 1;
}

bool FileHoldingChild::release_lock(std::size_t file, std::uint64_t offset, std::uint64_t length) {
  return order('u', file, offset, length, {}) == 1;
}

bool another_process_could_lock(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  FileHoldingChild other({path});
  return other.opened() && other.try_lock(0, offset, length);
}

}  // namespace testing_support
