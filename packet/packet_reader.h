// Reading a packet through a window.
//
// The packed messages of a packet are read through one buffer of 18,432
// bytes that slides forward over the file, so a packet is never held in
// memory whole.  A message text longer than the window is still read whole:
// the text, not the window, grows for that one message.  Nothing past the end
// of the file is ever read; a read error ends the run with fatal error 3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/file.h"

inline constexpr std::size_t kPacketWindowSize = 18432;

class PacketReader {
 public:
  explicit PacketReader(host::File& file);

  // Reads up to `n` bytes into `out`; returns how many there were before the
  // end of the file.
  std::size_t read_bytes(std::uint8_t* out, std::size_t n);

  // Reads a NUL-terminated string and the NUL into `text` (replacing what it
  // held; its memory is reused).  The string is kept up to `keep`
  // characters; the rest, up to its NUL, is passed over.  `complete` tells
  // whether the NUL was found before the end of the file.
  void read_string(std::size_t keep, bool& complete, std::string& text);

  // True when the whole file has been read.
  bool at_end();

  // The offset in the file of the next byte to be read (the file was at
  // offset 0 when the reader was made).
  std::uint64_t offset() const { return window_offset_ + pos_; }

 private:
  bool fill();  // false at the end of the file

  host::File& file_;
  std::vector<std::uint8_t> window_;
  std::size_t pos_ = 0;  // first unread byte of the window
  std::size_t end_ = 0;  // end of the valid bytes of the window
  std::uint64_t window_offset_ = 0;  // the file offset of the window's first byte
  bool file_end_ = false;
};
