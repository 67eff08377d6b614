#include "frame/console.h"

#include "frame/text.h"
#include "host/console.h"

void console_print(const char* format, ...) {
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
