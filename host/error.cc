#include "host/error.h"

#include <cstring>

namespace host {

namespace {

// The error number recorded by the last failing host operation.
int g_last_error = 0;

}  // namespace

void set_last_error(int error_number) { g_last_error = error_number; }

int last_error() { return g_last_error; }

std::string last_error_text() { return std::strerror(g_last_error); }

}  // namespace host
