#include "host/error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/internal.h"

namespace host {

namespace {

// The error number recorded by the last failing host operation.
int g_last_error = 0;

}  // namespace

void set_last_error(int error_number) { g_last_error = error_number; }

int last_error() { return g_last_error; }

std::string last_error_text() { return std::strerror(g_last_error); }

bool fail_with(int error_number) {
  set_last_error(error_number);
  return false;
}

bool fail_with_errno() { return fail_with(errno); }

void close_read_only(int fd) { ::close(fd); }

}  // namespace host
