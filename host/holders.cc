#include "host/holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "host/internal.h"
#include "host/path.h"

namespace host {

namespace {

struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> id_of(const std::string& host_path) {
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

// A decimal pid, or none for any other name of /proc.
std::optional<int> pid_of(const char* name) {
  int pid = 0;
  if (*name == '\0') return std::nullopt;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || pid > 100000000) return std::nullopt;
    pid = pid * 10 + (*c - '0');
  }
  return pid;
}

// The first line of /proc/PID/comm; empty when it cannot be read.
std::string command_name(const std::string& proc_dir) {
  const int fd = open((proc_dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buffer[64];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close_read_only(fd);
  std::string name(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  const std::size_t end = name.find('\n');
  if (end != std::string::npos) name.resize(end);
  // Any program may name itself as it likes; the name goes to the console
  // and the log, so control characters are shown as '?'.
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return name;
}

// True when a descriptor of the process in `proc_dir` names one of `files`.
// An fd folder that cannot be read (another user's process) holds nothing
// that can be seen.
bool holds_any(const std::string& proc_dir, const std::vector<FileId>& files) {
  const std::string fd_dir = proc_dir + "/fd";
  OpenDir dir(opendir(fd_dir.c_str()));
  if (!dir) return false;
  while (const dirent* entry = readdir(dir.get())) {
    if (!pid_of(entry->d_name)) continue;  // "." and ".."
    const std::optional<FileId> id = id_of(fd_dir + "/" + entry->d_name);
    if (id && std::find(files.begin(), files.end(), *id) != files.end()) return true;
  }
  return false;
}

}  // namespace

std::vector<FileHolder> processes_holding(const std::vector<std::string>& dos_paths) {
  std::vector<FileId> files;
  for (const std::string& dos_path : dos_paths) {
    const std::optional<std::string> host_path = resolve_existing(dos_path);
    if (!host_path) continue;
    const std::optional<FileId> id = id_of(*host_path);
    if (id) files.push_back(*id);
  }
  std::vector<FileHolder> holders;
  if (files.empty()) return holders;
  OpenDir proc(opendir("/proc"));
  if (!proc) return holders;
  const int self = static_cast<int>(getpid());
  while (const dirent* entry = readdir(proc.get())) {
    const std::optional<int> pid = pid_of(entry->d_name);
    if (!pid || *pid == self) continue;
    const std::string proc_dir = std::string("/proc/") + entry->d_name;
    if (holds_any(proc_dir, files)) holders.push_back(FileHolder{*pid, command_name(proc_dir)});
  }
  std::sort(holders.begin(), holders.end(), [](const FileHolder& a, const FileHolder& b) { return a.pid < b.pid; });
  return holders;
}

}  // namespace host
