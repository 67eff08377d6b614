#include "host/text_file.h"

#include <utility>

namespace host {

namespace {

constexpr std::size_t kReadBufferBytes = 4096;
constexpr int kCtrlZ = 0x1A;

}  // namespace

TextReader::TextReader(File file) : file_(std::move(file)), buffer_(kReadBufferBytes) {}

int TextReader::peek_byte() {
  if (at_end_) return -1;
  if (pos_ == end_) {
    std::optional<std::size_t> got = file_.read(buffer_.data(), buffer_.size());
    if (!got || *got == 0) {
      at_end_ = true;
      return -1;
    }
    pos_ = 0;
    end_ = *got;
  }
  int c = static_cast<unsigned char>(buffer_[pos_]);
  if (c == kCtrlZ) {
    // Ctrl-Z ends the text; whatever follows it in the file is not text.
    at_end_ = true;
    return -1;
  }
  return c;
}

int TextReader::next_byte() {
  int c = peek_byte();
  if (c >= 0) ++pos_;
  return c;
}

bool TextReader::read_line(std::string& line, std::size_t max_chars) {
  line.clear();
  bool got_any = false;
  for (;;) {
    // A full piece is returned before its line end is looked at, so the line
    // end then ends the following (possibly empty) piece.  A limit of 0 sets
    // no limit.
    if (max_chars != 0 && line.size() >= max_chars) return true;
    int c = next_byte();
    if (c < 0) return got_any;
    got_any = true;
    if (c == '\n') return true;
    if (c == '\r' && peek_byte() == '\n') {
      next_byte();
      return true;
    }
    line.push_back(static_cast<char>(c));
  }
}

bool TextWriter::write(std::string_view text) {
  // The whole text goes out in one write, so that a log line is never split
  // between two writes.
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    out.append(text.substr(start, lf - start));
    out.append("\r\n");
    start = lf + 1;
  }
  return file_.write(out.data(), out.size());
}

std::optional<TextReader> open_text_read(std::string_view dos_path) {
  std::optional<File> file = open_file(dos_path, OpenMode::read, Links::follow);
  if (!file) return std::nullopt;
  return TextReader(std::move(*file));
}

std::optional<TextWriter> open_text_append(std::string_view dos_path) {
  std::optional<File> file = open_file(dos_path, OpenMode::append, Links::follow);
  if (!file) return std::nullopt;
  return TextWriter(std::move(*file));
}

std::optional<TextWriter> open_text_create(std::string_view dos_path) {
  std::optional<File> file = open_file(dos_path, OpenMode::create, Links::follow);
  if (!file) return std::nullopt;
  return TextWriter(std::move(*file));
}

}  // namespace host
