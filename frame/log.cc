#include "frame/log.h"

#include <algorithm>
#include <optional>
#include <string>

#include "frame/console.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "frame/time_stamp.h"
#include "host/error.h"
#include "host/text_file.h"

namespace {

// The open log, if any, its name, and whether a write to it failed.
std::optional<host::TextWriter> g_log;
std::string g_name;
bool g_failed = false;

// Marks the log failed and says so on the console, the first time only.
void note_log_failure() {
  if (g_failed) return;
  g_failed = true;
  console_error("\n  Unable to write logfile %s: %s\n", shown_path(g_name).c_str(), host::last_error_text().c_str());
}

// A log line written is not the latest word on a failure the run may be
// about to end on: the failure stays what a fatal error tells.
void write_to_log(std::string_view text) {
  const host::FailureRecord failure = host::last_failure();
  if (!g_log->write(text)) {
    note_log_failure();
    return;
  }
  host::restore_last_failure(failure);
}

// Closes the open log, if any, noting a failure to write its last lines.
void close_log() {
  if (g_log && !g_log->close()) note_log_failure();
  g_log.reset();
}

}  // namespace

bool log_open(std::string_view dos_name) {
  std::optional<host::TextWriter> file = host::open_text_append(dos_name);
  if (!file) return false;
  close_log();
  g_log = std::move(file);
  g_name = std::string(dos_name);
  g_failed = false;
  return true;
}

bool log_is_open() { return g_log.has_value(); }

void log_header() {
  if (!g_log) return;
  write_to_log(strprintf("\n----------  %s Mirlet %s\n", time_stamp(TimeForm::log_date).c_str(), kLogVersion));
}

namespace {

// Writes one log line of `text`, shown with shown_name(), then `line_ends`
// line ends of the caller's own.
void write_line(char kind, std::string_view text, std::size_t line_ends) {
  std::string line = strprintf("%c %s  ", kind, time_stamp(TimeForm::log_time).c_str());
  line += shown_name(text);
  line.append(line_ends + 1, '\n');
  write_to_log(line);
}

// The text of every log line comes from a format of MIRLET's own and the
// names and other outside text put into it; a control character of the
// latter would break the line, or forge the next one.  The only control
// characters of the formats are line ends at their end ("Spawn error: %s\n"
// leaves an empty line after it): those are kept, everything else is shown
// escaped.
void log_formatted(char kind, const char* format, va_list args) {
  if (!g_log) return;
  const std::string_view format_text(format);
  const std::size_t own_ends = format_text.size() - format_text.find_last_not_of('\n') - 1;
  const std::string text = vstrprintf(format, args);
  const std::size_t ends = std::min(own_ends, text.size());
  write_line(kind, std::string_view(text).substr(0, text.size() - ends), ends);
}

}  // namespace

void log_line(char kind, std::string_view text) {
  if (g_log) write_line(kind, text, 0);
}

void log_event(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted('#', format, args);
  va_end(args);
}

void log_problem(const char* format, ...) {
  va_list args;
  va_start(args, format);
  log_formatted('!', format, args);
  va_end(args);
}

bool log_write_failed() { return g_failed; }

void log_close() { close_log(); }
