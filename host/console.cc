#include "host/console.h"

#include <langinfo.h>
#include <unistd.h>

#include <clocale>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/ascii.h"
#include "host/error.h"

namespace host {

namespace {

// Where console text goes while a test captures it; nullptr means the real
// stream.
std::string* g_captured_out = nullptr;
std::string* g_captured_err = nullptr;

void write_stream(std::FILE* stream, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

void write_stdout(std::string_view text) {
  if (g_captured_out != nullptr) {
    g_captured_out->append(text);
    return;
  }
  write_stream(stdout, text);
}

void write_stderr(std::string_view text) {
  if (g_captured_err != nullptr) {
    g_captured_err->append(text);
    return;
  }
  // Whatever standard output still buffers must reach the terminal first.
  std::fflush(stdout);
  write_stream(stderr, text);
  std::fflush(stderr);
}

void flush_console() {
  std::fflush(stdout);
  std::fflush(stderr);
}

std::string locale_codeset() {
  // The character set the environment's locale names, as nl_langinfo tells
  // it once that locale is in force; then the process's own comes back.
  const char* own = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = own != nullptr ? own : "C";
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const std::string codeset = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, saved.c_str());
    return codeset;
  }
  // A locale the system lacks (not generated): its name still says what
  // the terminal shows.
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string locale = lower_case(value);
    if (locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos) return "UTF-8";
    if (locale.find("iso-8859-1") != std::string::npos || locale.find("iso88591") != std::string::npos) {
      return "ISO-8859-1";
    }
    return "";
  }
  return "";
}

bool locale_is_utf8() { return locale_codeset() == "UTF-8"; }

void capture_console(std::string* out, std::string* err) {
  if (out != nullptr || err != nullptr) flush_console();
  g_captured_out = out;
  g_captured_err = err;
}

std::optional<std::string> read_stdin() {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return text;
    } else if (errno != EINTR) {
      set_last_error(errno);
      return std::nullopt;
    }
  }
}

}  // namespace host
