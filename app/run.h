// The run driver of MIRLET: one pass from the command line to the exit code.
#pragma once

#include <string>
#include <vector>

#include "frame/run_config.h"
#include "frame/run_state.h"

// Runs MIRLET with the arguments `args` (without the program name) and the
// environment entries `env` ("NAME=value"), in this order: banner and
// arguments, the run lock, control file, areas file, addresses, free space
// (-d), the recovery of an interrupted run, history, outbound housekeeping,
// then the toss, the scan or the pack, the tossed-areas list (-l) and the
// history.  --help and --version print their text and return before all
// that; `check` (app/check.h) follows the arguments alone.  Returns at a
// normal end; every other end goes through end_run (fatal.h).
void run_mirlet(const std::vector<std::string>& args, const std::vector<std::string>& env);

// The point's run lock: MIRLET.LCK in the home directory (or the current
// one), which every run and every post holds while it works.
std::string run_lock_path(const RunConfig& config);

// Finishes or undoes whatever an interrupted run left half-done (a pack, an
// unpack, a toss, a scan, a netmail export), waiting for the base's lock
// as long as `run.config.wait_seconds` says.
void recover_interrupted_run(RunState& run);

// The program entry around run_mirlet: runs it, turns memory exhaustion into
// fatal error 1, closes the log and flushes the console, and returns the exit
// code.  This is the one place where a run's end is caught.
int mirlet_entry(const std::vector<std::string>& args, const std::vector<std::string>& env);
