#include "frame/log.h"

#include <optional>

#include "frame/run_config.h"
#include "frame/text.h"
#include "frame/time_stamp.h"
#include "host/text_file.h"

namespace {

// The open log, if any.
std::optional<host::TextWriter> g_log;

}  // namespace

bool log_open(std::string_view dos_name) {
  std::optional<host::TextWriter> file = host::open_text_append(dos_name);
  if (!file) return false;
  if (g_log) g_log->close();
  g_log = std::move(file);
  return true;
}

bool log_is_open() { return g_log.has_value(); }

void log_header() {
  if (!g_log) return;
  g_log->write(strprintf("\n----------  %s Mirlet %s\n", time_stamp(TimeForm::log_date).c_str(), kLogVersion));
}

void log_line(char kind, std::string_view text) {
  if (!g_log) return;
  std::string line = strprintf("%c %s  ", kind, time_stamp(TimeForm::log_time).c_str());
  line.append(text);
  line.push_back('\n');
  g_log->write(line);
}

namespace {

void log_formatted(char kind, const char* format, va_list args) {
  if (g_log) log_line(kind, vstrprintf(format, args));
}

}  // namespace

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

void log_close() {
  if (g_log) g_log->close();
  g_log.reset();
}
