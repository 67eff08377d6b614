#include "frame/console.h"

#include "frame/text.h"
#include "host/console.h"

namespace {

// Set once by the run driver from the command line, like the log's name.
bool g_quiet = false;

}  // namespace

void console_set_quiet(bool quiet) { g_quiet = quiet; }

void console_print(const char* format, ...) {
  if (g_quiet) return;
  va_list args;
  va_start(args, format);
  host::write_stdout(vstrprintf(format, args));
  va_end(args);
}

void console_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  host::write_stderr(vstrprintf(format, args));
  va_end(args);
}
