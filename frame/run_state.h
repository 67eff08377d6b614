// The state that belongs to one run of MIRLET and lives until it ends: the
// settings, the area table, the traffic counters, and a failure that does not
// stop the run but decides its exit code.
#pragma once

#include <optional>
#include <string>

#include "frame/areas.h"
#include "frame/fatal.h"
#include "frame/run_config.h"
#include "frame/traffic.h"
#include "host/lock.h"

struct RunState {
  RunConfig config;
  AreaTable areas;
  TrafficTable traffic;
  // The first failure the run went on past (a damaged packet set aside, a log
  // that could not be written): the run does all its work, then ends with it.
  std::optional<FatalError> later_error;
  // What and where of the failure it came from, taken when it was noted.
  std::optional<std::string> later_where;
  // The point's lock, held for the whole run (none in tests that run a part
  // of MIRLET on their own).  Its file keeps the name of the last outbound
  // packet.
  std::optional<host::FileLock> lock;
};

// Notes `error` as the run's later error unless one is noted already, with
// the file or directory of the failure it comes from when the host's latest
// word is that failure.
inline void note_later_error(RunState& run, FatalError error) {
  if (run.later_error) return;
  run.later_error = error;
  run.later_where = failure_where();
}

// Makes `error` the run's later error in place of any noted before: it is
// what the run stopped short for.
inline void override_later_error(RunState& run, FatalError error) {
  run.later_error = error;
  run.later_where.reset();
}
