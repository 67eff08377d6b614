// The console of MIRLET: progress on standard output, failures and warnings on
// standard error.  Line ends are plain LF.
#pragma once

// Prints `format` with its arguments on standard output, unless the console
// is quiet.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Makes the console quiet (-q) or not, for the rest of the process: a quiet
// console prints only what goes to standard error.
void console_set_quiet(bool quiet);

// Prints `format` with its arguments on standard error.
void console_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
