// Text files: control file, areas file, log and tossed-areas list.
//
// Reading accepts CR LF or LF line ends and stops at a Ctrl-Z byte (the DOS end
// of text); a lone CR stays in the line.  Writing turns every LF into CR LF.
// Writes go to the file at once, so a log survives whatever ends the process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/file.h"

namespace host {

// A text file open for reading line by line.
class TextReader {
 public:
  explicit TextReader(File file);

  // Reads the next line into `line`, without its line end.  A line longer than
  // `max_chars` is returned in pieces of `max_chars` characters, each piece as
  // a line of its own (the line end then ends the last piece).  False at the
  // end of the text (end of file, Ctrl-Z, or a read error).
  bool read_line(std::string& line, std::size_t max_chars);

 private:
  int next_byte();  // -1 at the end of the text
  int peek_byte();

  File file_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
};

// A text file open for writing.
class TextWriter {
 public:
  explicit TextWriter(File file) : file_(std::move(file)) {}

  // Writes `text`, each LF written as CR LF.  False when the write failed.
  bool write(std::string_view text);

  // Closes the file; false when the host reports an error.
  bool close() { return file_.close(); }

 private:
  File file_;
};

// The text files are those the user names (the control file, the areas
// file, the log): a symbolic link among them is followed (Links::follow).

// Opens `dos_path` for reading as text.
std::optional<TextReader> open_text_read(std::string_view dos_path);

// Opens `dos_path` for appending as text, creating it when missing.
std::optional<TextWriter> open_text_append(std::string_view dos_path);

// Creates `dos_path` as an empty text file, replacing any earlier contents.
std::optional<TextWriter> open_text_create(std::string_view dos_path);

}  // namespace host
