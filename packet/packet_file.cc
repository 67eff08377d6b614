/*
 * Gathers packet bytes in memory and hands them to the file on flush, which drops them only after
 * the write succeeded.
 */
#include "packet/packet_file.h"

std::string expand_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

bool PacketFile::at_line_start() const {
  return pending_.ends_with('\r') || pending_.ends_with("\r\n") || (pending_.empty() && last_was_cr_);
}

bool PacketFile::flush() {
  if (!file_.write(pending_.data(), pending_.size())) return false;
  if (!pending_.empty()) last_was_cr_ = pending_.back() == '\r';
  pending_.clear();
  return true;
}

// The first step that fails skips those after it and makes the result false.
bool PacketFile::close_durably() { return flush() && file_.sync() && file_.close(); }
