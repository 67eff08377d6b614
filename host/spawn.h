// Starting a child program and waiting for it.
//
// The program is started directly with an argument vector, never through a
// shell, so every argument reaches it exactly as given, blanks included.  A
// program name that contains "/" or "\" or begins with a drive letter is a
// path, resolved like any other DOS-form path; any other name is looked up in
// the directories of PATH (each match case-insensitive, exact case first).
// The child shares the console; both console streams are flushed first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct SpawnResult {
  bool started = false;     // the program could be started
  bool signalled = false;   // it was ended by a signal
  int exit_status = 0;      // its exit status, when it ended normally
  std::string error_text;   // when not started: the system's text for the error
};

// Starts `program` with the arguments `args` (not counting the program name),
// waits for it to end and reports how it ended.
SpawnResult run_program(std::string_view program, const std::vector<std::string>& args);

// The host path of the program that run_program would start for `program`,
// found the same way, or none when there is none or it is not an executable
// regular file.  Nothing is started.
std::optional<std::string> find_program(std::string_view program);

}  // namespace host
