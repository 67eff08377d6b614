// The run driver of MIRLET: one pass from the command line to the exit code.
#pragma once

#include <string>
#include <vector>

// Runs MIRLET with the arguments `args` (without the program name) and the
// environment entries `env` ("NAME=value"), in this order: banner and
// arguments, control file, areas file, addresses, free space (-d), history,
// outbound housekeeping, then the toss or the scan, the tossed-areas list
// (-l) and the history.  Returns at a normal end; every other end goes
// through end_run (fatal.h).
void run_mirlet(const std::vector<std::string>& args, const std::vector<std::string>& env);

// The program entry around run_mirlet: runs it, turns memory exhaustion into
// fatal error 1, closes the log and flushes the console, and returns the exit
// code.  This is the one place where a run's end is caught.
int mirlet_entry(const std::vector<std::string>& args, const std::vector<std::string>& env);
