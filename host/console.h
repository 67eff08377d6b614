// Standard output and standard error.
//
// Console lines use plain LF line ends.  Standard output is flushed before
// anything goes to standard error, so that a terminal shows both in the order
// they were written.  Tests may redirect both streams into strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Writes `text` to standard output, byte for byte.
void write_stdout(std::string_view text);

// Flushes standard output, then writes `text` to standard error.
void write_stderr(std::string_view text);

// Everything standard input holds, up to its end; none (with the last error
// set) on a read error.
std::optional<std::string> read_stdin();

// Flushes both streams (before a child program writes to the same console,
// and at the end of a run).
void flush_console();

// True when the locale of the environment (LC_ALL, LC_CTYPE, LANG, as the C
// library reads them) uses the character set UTF-8, wherever standard output
// goes; a locale the system does not have counts by its name.  The
// process's own locale stays as it was.
bool locale_is_utf8();

// The name of that character set as nl_langinfo(CODESET) gives it ("UTF-8",
// "ISO-8859-1", "ANSI_X3.4-1968" for the C locale); for a locale the system
// does not have, "UTF-8" or "ISO-8859-1" when its name says so, else "".
std::string locale_codeset();

// Sends everything written to standard output into `*out` and everything
// written to standard error into `*err` instead of the real streams.  Passing
// nullptr for both restores the real streams.  For tests.
void capture_console(std::string* out, std::string* err);

}  // namespace host
