// The console of MIRLET: progress on standard output, failures and warnings on
// standard error.  Line ends are plain LF.
#pragma once

// Prints `format` with its arguments on standard output.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints `format` with its arguments on standard error.
void console_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
