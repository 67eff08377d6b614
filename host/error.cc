#include "host/error.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/internal.h"

namespace host {

namespace {

// The error number recorded by the last failing host operation, the path
// it worked on, and the number of the operation it failed in.
int g_last_error = 0;
std::string g_failed_path;
std::uint64_t g_failed_in = 0;

// Operations on files and directories begun so far (counted from 1, so that
// a failure numbered 0 is never the latest), and the innermost one under way
// (null when none is).
std::uint64_t g_operations = 1;
Operation* g_current = nullptr;

}  // namespace

Operation::Operation(std::string_view path) : path_(path), outer_(g_current) {
  g_current = this;
  ++g_operations;
}

Operation::~Operation() { g_current = outer_; }

void set_last_error(int error_number) {
  g_last_error = error_number;
  if (g_current != nullptr) {
    g_failed_path.assign(g_current->path());
  } else {
    g_failed_path.clear();
  }
  g_failed_in = g_operations;
}

int last_error() { return g_last_error; }

std::string last_error_text() { return std::strerror(g_last_error); }

std::optional<std::string> latest_failed_path() {
  if (g_last_error == 0 || g_failed_in != g_operations || g_failed_path.empty()) return std::nullopt;
  return g_failed_path;
}

FailureRecord last_failure() { return {g_last_error, g_failed_path, g_failed_in == g_operations}; }

void restore_last_failure(const FailureRecord& record) {
  g_last_error = record.error;
  g_failed_path = record.path;
  // A failure that was the latest stays so: the operations since do not count.
  g_failed_in = record.latest ? g_operations : 0;
}

bool fail_with(int error_number) {
  set_last_error(error_number);
  return false;
}

bool fail_with_errno() { return fail_with(errno); }

void close_read_only(int fd) { ::close(fd); }

}  // namespace host
