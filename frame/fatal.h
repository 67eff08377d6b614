// Fatal ends of a run.
//
// A run ends early in one way only: end_run throws RunExit carrying the exit
// code, and the program entry catches it, closes the log and exits with that
// code.  No other code catches RunExit, so nothing is rolled back: files stand
// as far as they were written.  fatal_error prints the numbered message first.
#pragma once

#include <cstddef>
#include <string>

// Thrown by end_run; caught only by the program entry.
struct RunExit {
  int code;
};

// Ends the run with exit code `code`.  Every open file is flushed and closed by
// the program entry.
[[noreturn]] void end_run(int code);

// The message of fatal error `number`; "Unspecified fatal error" for numbers
// without a message of their own.
const char* fatal_message(int number);

// Writes fatal error `number` on standard error (a line end and two blanks, the
// message, a line end) and ends the run with `number` as exit code.  Error 7
// carries the system's text for the last failed operation after its message;
// error 1 is also logged as an event.
[[noreturn]] void fatal_error(int number);

// A zeroed block of `n` + 1 bytes (a string of length `n`), for the copy of a
// text.  When the memory cannot be obtained: "Error: Out of memory." on
// standard error and the run ends with exit code 2.
std::string alloc_or_stop(std::size_t n);
