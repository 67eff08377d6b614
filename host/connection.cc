#include "host/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "host/clock.h"
#include "host/error.h"
#include "host/internal.h"

namespace host {

namespace {

// A reader that goes away must end its connection, not the process.
void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

std::string peer_text(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  return std::string(text) + ":" + std::to_string(port);
}

// Closes a descriptor whose close has nothing left to report.
void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

Connection::Connection(int in, int out, bool owned, std::string peer)
    : in_(in), out_(out), owned_(owned), peer_(std::move(peer)) {
  ignore_broken_pipes();
}

Connection::Connection(Connection&& other) noexcept
    : in_(other.in_), out_(other.out_), owned_(other.owned_), peer_(std::move(other.peer_)),
      buffer_(std::move(other.buffer_)), start_(other.start_) {
  other.in_ = other.out_ = -1;
  other.owned_ = false;
}

Connection::~Connection() {
  if (!owned_) return;
  close_quietly(in_);
  if (out_ != in_) close_quietly(out_);
}

Connection Connection::standard() { return Connection(0, 1, false, "standard input"); }

LineRead Connection::read_line(std::string& line, std::size_t max_chars, double idle_seconds) {
  bool too_long = false;
  line.clear();
  for (;;) {
    const std::size_t lf = buffer_.find('\n', start_);
    const std::size_t end = lf == std::string::npos ? buffer_.size() : lf;
    if (!too_long) {
      line.append(buffer_, start_, end - start_);
      if (line.size() > max_chars + 1) too_long = true;  // the +1 for a CR before the LF
    }
    if (lf != std::string::npos) {
      start_ = lf + 1;
      if (start_ == buffer_.size()) buffer_.clear(), start_ = 0;
      if (too_long) {
        line.clear();
        return LineRead::too_long;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > max_chars) {
        line.clear();
        return LineRead::too_long;
      }
      return LineRead::line;
    }
    buffer_.clear();
    start_ = 0;
    if (too_long) line.clear();

    pollfd p{in_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(idle_seconds * 1000));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return LineRead::idle;
    if (ready < 0) return LineRead::closed;
    char chunk[4096];
    const ssize_t got = ::read(in_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return LineRead::closed;
    buffer_.assign(chunk, static_cast<std::size_t>(got));
  }
}

bool Connection::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(out_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail_with_errno();
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool serve_connections(std::string_view address, int port, int max_connections, std::string_view busy_text,
                       const std::function<int(Connection&)>& serve, const std::function<void(const std::string&)>& note) {
  ignore_broken_pipes();
  sockaddr_storage addr{};
  socklen_t length = 0;
  const std::string host_text(address);
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (::inet_pton(AF_INET, host_text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host_text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    return fail_with(EINVAL);
  }
  const int listener = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail_with_errno();
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&addr), length) != 0 || ::listen(listener, 16) != 0) {
    const int error = errno;
    close_quietly(listener);
    return fail_with(error);
  }
  std::set<pid_t> children;
  for (;;) {
    // Children that ended are reaped first, so that their places are free.
    for (pid_t pid; (pid = ::waitpid(-1, nullptr, WNOHANG)) > 0;) children.erase(pid);
    pollfd p{listener, POLLIN, 0};
    const int ready = ::poll(&p, 1, 1000);
    if (ready <= 0) continue;
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&from), &from_length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory the listener stays ready: a pause keeps
      // the loop from spinning until a reader leaves.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) pause_for(0.1);
      continue;
    }
    const std::string peer = peer_text(from);
    for (pid_t pid; (pid = ::waitpid(-1, nullptr, WNOHANG)) > 0;) children.erase(pid);
    if (static_cast<int>(children.size()) >= max_connections) {
      Connection busy(fd, fd, true, peer);
      busy.write(busy_text);
      note("Connection from " + peer + " refused: " + std::to_string(max_connections) + " readers already served");
      continue;
    }
    const pid_t pid = ::fork();
    const int fork_error = errno;
    if (pid == 0) {
      close_quietly(listener);
      int code = 0;
      {
        Connection connection(fd, fd, true, peer);
        code = serve(connection);
      }
      ::_exit(code);
    }
    close_quietly(fd);
    if (pid < 0) {
      note("Connection from " + peer + " dropped: no process to serve it (" + std::strerror(fork_error) + ")");
      continue;
    }
    children.insert(pid);
  }
}

}  // namespace host
