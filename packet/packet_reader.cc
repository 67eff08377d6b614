/*
 * Serves packet bytes from a sliding window in which those from pos_ up to end_ are unread. When
 * the two meet, the read functions and at_end call fill, which moves the window on and reads more
 * until the file ends.
 */
#include "packet/packet_reader.h"

#include <algorithm>
#include <cstring>

#include "frame/fatal.h"

PacketReader::PacketReader(host::File& file) : file_(file), window_(kPacketWindowSize) {}

bool PacketReader::fill() {
  if (file_end_) return false;
  if (pos_ > 0) {
    std::memmove(window_.data(), window_.data() + pos_, end_ - pos_);
    window_offset_ += pos_;
    end_ -= pos_;
    pos_ = 0;
  }
  // fill is called only with pos_ equal to end_, so the whole window is free here. That matters
  // because a count of 0 is taken as the end of the file.
  std::optional<std::size_t> got = file_.read(window_.data() + end_, window_.size() - end_);
  if (!got) fatal_error(FatalError::unpack_packet);
  if (*got == 0) file_end_ = true;
  end_ += *got;
  return *got > 0;
}

std::size_t PacketReader::read_bytes(std::uint8_t* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !fill()) break;
    const std::size_t take = std::min(n - done, end_ - pos_);
    std::memcpy(out + done, window_.data() + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

void PacketReader::read_string(std::size_t keep, bool& complete, std::string& text) {
  text.clear();
  complete = false;
  for (;;) {
    if (pos_ == end_ && !fill()) return;
    const std::uint8_t* begin = window_.data() + pos_;
    const std::uint8_t* stop = window_.data() + end_;
    const void* found = std::memchr(begin, 0, static_cast<std::size_t>(stop - begin));
    const std::uint8_t* nul = found != nullptr ? static_cast<const std::uint8_t*>(found) : stop;
    // Once keep is reached the text stops growing but the scan goes on, so the next read starts
    // behind the NUL. With keep 3, "abcdef" gives "abc" and moves on by 7 bytes.
    if (text.size() < keep) {
      const std::size_t room = keep - text.size();
      text.append(reinterpret_cast<const char*>(begin), std::min<std::size_t>(room, static_cast<std::size_t>(nul - begin)));
    }
    pos_ = static_cast<std::size_t>(nul - window_.data());
    if (nul != stop) {
      ++pos_;  // past the NUL
      complete = true;
      return;
    }
  }
}

bool PacketReader::at_end() { return pos_ == end_ && !fill(); }
