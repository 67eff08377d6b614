#include "frame/console.h"

#include "frame/text.h"
#include "host/console.h"

void console_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vstrprintf(format, args);
  va_end(args);
  host::write_stdout(text);
}

void console_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vstrprintf(format, args);
  va_end(args);
  host::write_stderr(text);
}
