// The system's text for the last failed host operation, and what it failed
// on.
//
// Every host operation that fails records the host's error number before it
// returns.  Callers that must show "the system's text for the last error"
// (a failed message-base write, a program that cannot be started) read it here.
//
// An operation on a file or directory also records the host path it worked
// on, so that a run that ends on the failure can say what and where.  The
// path is told only while that failure is the latest word of the host: once
// another operation on a file or directory has begun, the failure may no
// longer be why the caller gave up, and latest_failed_path has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

// Records `error_number` as the last failure.  Used inside the host layer.
void set_last_error(int error_number);

// The error number of the last failed host operation, 0 if none failed yet.
int last_error();

// The host's message text for last_error(), e.g. "No such file or directory".
std::string last_error_text();

// The host path the latest host operation failed on: none when an
// operation has begun since the last failure, or when the failing one named
// no file or directory.
std::optional<std::string> latest_failed_path();

// The failure record as it stands, to be put back after operations that
// must not count as the latest word (writing a log line, finding the path to
// show for a name).
struct FailureRecord {
  int error = 0;
  std::string path;
  bool latest = false;
};
FailureRecord last_failure();
void restore_last_failure(const FailureRecord& record);

}  // namespace host
