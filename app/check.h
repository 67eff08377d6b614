// `mirlet check`: the set-up check of a point.
#pragma once

#include <string>
#include <vector>

#include "frame/setup_check.h"

struct RunConfig;

// Every problem of the point's set-up that can be found without a run: the
// findings of the control file, the areas file and the settings
// (frame/setup_check.h), a base directory that holds a base file in two
// spellings, a journal of an interrupted run that fails its checks (a
// damaged one, which stops every run with fatal error 36), and, when no
// journal waits, every way the base's summaries disagree with its headers.
// Reads what a run reads and changes nothing: no run lock, no log, no
// recovery of an interrupted run; the base's lock is held only while the
// base is read.
std::vector<Finding> check_point(RunConfig& config);

// The command: prints a line for each finding on standard output, or that
// there were none; with any, ends the run with fatal error 34.
void run_check(RunConfig& config);
