// The log file.
//
// The log is optional: it is opened for appending by the control file's
// `logfile` line and stays open until the process ends.  Each run writes one
// header line; every other line is an event ("# ") or a problem ("! "), the
// log time, two blanks and the text.  While no log is open, logging does
// nothing.  The log is process-wide state.  A write to the log that fails is
// reported once on standard error, and the run learns of it at its end
// (log_write_failed), so a log that loses lines never goes unnoticed.
#pragma once

#include <string_view>

// Opens the file `dos_name` for appending (created when missing) as the log,
// in place of any log opened before.  False when it cannot be opened; the
// earlier log, if any, then stays the log.
bool log_open(std::string_view dos_name);

// True while a log is open.
bool log_is_open();

// Writes the header line of this run: an empty line, ten hyphens, two blanks,
// the log date, a blank, the program name and the log version text.
void log_header();

// Writes one log line: `kind` ('#' or '!'), a blank, the log time, two blanks,
// `text` with its control characters shown escaped (shown_name in
// frame/text.h: a name from outside never breaks a line or forges one) and a
// line end.  Does nothing while no log is open.
void log_line(char kind, std::string_view text);

// log_line('#', ...) with `format` filled with its arguments.  Line ends at
// the end of `format` itself stay line ends (an empty line after the line).
void log_event(const char* format, ...) __attribute__((format(printf, 1, 2)));

// log_line('!', ...) with `format` filled with its arguments, as log_event.
void log_problem(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when a write to the log has failed since the log was opened.
bool log_write_failed();

// Closes the log.  Called once when the process ends, whichever way it ends.
void log_close();
