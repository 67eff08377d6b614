// Standard output and standard error.
//
// Console lines use plain LF line ends.  Standard output is flushed before
// anything goes to standard error, so that a terminal shows both in the order
// they were written.  Tests may redirect both streams into strings.
#pragma once

#include <string>
#include <string_view>

namespace host {

// Writes `text` to standard output, byte for byte.
void write_stdout(std::string_view text);

// Flushes standard output, then writes `text` to standard error.
void write_stderr(std::string_view text);

// Flushes both streams (before a child program writes to the same console,
// and at the end of a run).
void flush_console();

// True when standard output is a terminal whose locale uses UTF-8 (the first
// of LC_ALL, LC_CTYPE and LANG that is set names a UTF-8 character set).
bool stdout_is_utf8_terminal();

// Sends everything written to standard output into `*out` and everything
// written to standard error into `*err` instead of the real streams.  Passing
// nullptr for both restores the real streams.  For tests.
void capture_console(std::string* out, std::string* err);

}  // namespace host
