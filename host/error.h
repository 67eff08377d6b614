// The system's text for the last failed host operation.
//
// Every host operation that fails records the host's error number before it
// returns.  Callers that must show "the system's text for the last error"
// (a failed message-base write, a program that cannot be started) read it here.
#pragma once

#include <string>

namespace host {

// Records `error_number` as the last failure.  Used inside the host layer.
void set_last_error(int error_number);

// The error number of the last failed host operation, 0 if none failed yet.
int last_error();

// The host's message text for last_error(), e.g. "No such file or directory".
std::string last_error_text();

}  // namespace host
