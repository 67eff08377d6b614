// Connections of the news server: reading command lines from a reader and
// writing responses back, over a socket or standard input and output, and
// the loop that listens for readers and serves each in a process of its
// own.
//
// One process per reader keeps the readers apart: what goes wrong with one
// (a fatal error, a base whose lock another program keeps) ends only that
// reader's connection, and each reads the base as any other program that
// shares it does.  The loop is a plain poll on the listening socket; it
// counts its children, so that no more readers than allowed are served at
// once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host {

enum class LineRead {
  line,      // a line, without its CR LF (or LF)
  too_long,  // a line longer than allowed: read to its end and dropped
  idle,      // nothing came within the idle time
  closed,    // the reader closed the connection (or reading failed)
};

class Connection {
 public:
  // Inside the host layer: reads from `in`, writes to `out`; closes them
  // when `owned`.
  Connection(int in, int out, bool owned, std::string peer);
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  // The connection on standard input and output (inetd, systemd's Accept=yes).
  static Connection standard();

  // Reads the next line of at most `max_chars` characters, waiting up to
  // `idle_seconds` for each piece of it.
  LineRead read_line(std::string& line, std::size_t max_chars, double idle_seconds);

  // Writes all of `text`.  False when the reader is gone.
  bool write(std::string_view text);

  // Who is at the other end: "127.0.0.1:40312", or "standard input".
  const std::string& peer() const { return peer_; }

 private:
  int in_ = -1;
  int out_ = -1;
  bool owned_ = false;
  std::string peer_;
  std::string buffer_;   // read but not yet handed out
  std::size_t start_ = 0;
};

// Listens on `address`:`port` (an IPv4 or IPv6 address) and serves each
// reader that connects in a child process: `serve` with the connection,
// whose result is the child's exit code.  With `max_connections` children
// at work, a further reader gets `busy_text` and is closed.  `note` is told
// of each connection and its end, in words for the log.  Runs until the
// process is ended by a signal; false, with the last error set, when it
// cannot listen.
bool serve_connections(std::string_view address, int port, int max_connections, std::string_view busy_text,
                       const std::function<int(Connection&)>& serve, const std::function<void(const std::string&)>& note);

}  // namespace host
