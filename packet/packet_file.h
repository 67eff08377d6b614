// Writing a packet file: the bytes of an outbound packet, gathered one packed
// message at a time and written to the file in one piece per message.
//
// Headers and message texts go into the file byte for byte ("raw"); what the
// scan's writer adds around them (the strings of a packed message, the AREA,
// PID, origin and SEEN-BY lines, the terminator) goes through line-end
// expansion ("expanded"): each LF becomes CR LF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/file.h"

// `text` with each LF written as CR LF.
std::string expand_line_ends(std::string_view text);

class PacketFile {
 public:
  static constexpr std::size_t kWritePiece = 64 * 1024;

  explicit PacketFile(host::File file) : file_(std::move(file)) {}

  // Adds `bytes` as they are.
  void raw(std::string_view bytes) { pending_.append(bytes); }
  template <std::size_t N>
  void raw(const std::array<std::uint8_t, N>& bytes) {
    raw(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
  }

  // Adds `text` with each LF written as CR LF.
  void expanded(std::string_view text) { pending_ += expand_line_ends(text); }

  // True when what was added last ends a line: a CR, or a CR LF.
  bool at_line_start() const;

  // Writes what was added since the last flush.  False when the write failed.
  bool flush();

  // Flushes once what was added has grown to a large piece: many messages
  // go into one write.
  bool flush_when_full() { return pending_.size() < kWritePiece || flush(); }

  // Flushes the file, writes it through to the disk and closes it.
  bool close_durably();

 private:
  host::File file_;
  std::string pending_;
  bool last_was_cr_ = false;
};
