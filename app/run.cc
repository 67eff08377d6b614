#include "app/run.h"

#include <new>

#include "frame/address.h"
#include "frame/areas.h"
#include "frame/command_line.h"
#include "frame/console.h"
#include "frame/control_file.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/run_steps.h"
#include "frame/text.h"
#include "history/history.h"
#include "host/ascii.h"
#include "host/console.h"
#include "host/env.h"
#include "host/error.h"
#include "host/lock.h"
#include "scan/housekeeping.h"
#include "scan/scan.h"
#include "scan/scan_journal.h"
#include "toss/bundles.h"
#include "toss/inbound.h"
#include "toss/toss_journal.h"

namespace {

// Adds the run's counters to the history and saves it, when history is kept.
void save_history(std::optional<History>& history, RunState& run, TrafficDirection direction) {
  if (!history) return;
  history_add_run(*history, run, direction);
  if (!history_save(*history, run.config.history_path)) note_later_error(run, FatalError::write_history);
}

void run_toss(RunState& run, std::optional<History>& history) {
  log_event("Toss");
  const int packets = toss_inbound(run);
  if (run.config.write_tossed_log && packets > 0) {
    if (!write_tossed_list(run.config.tossed_log, run.areas, run.traffic)) {
      note_later_error(run, FatalError::write_tossed_list);
    }
  }
  save_history(history, run, TrafficDirection::inbound);
}

// How long a run waits for another one that holds the point's lock.
constexpr double kDefaultLockWait = 60;

// Takes the point's lock for the whole run: MIRLET.LCK in the home
// directory (or the current one).  A run that still finds it held after the
// wait ends with fatal error 24, having changed nothing.
host::FileLock take_run_lock(const RunConfig& config, const std::vector<std::string>& env) {
  const std::string path = config.home_dir ? *config.home_dir + "\\MIRLET.LCK" : std::string("MIRLET.LCK");
  double wait = kDefaultLockWait;
  if (std::optional<std::string> text = host::env_entry_value(env, "MIRLET_LOCK_WAIT")) {
    wait = std::max(0, decimal_prefix_i32(*text));
  }
  host::LockResult result = host::lock_file(path, 0);
  if (result.outcome == host::LockOutcome::busy && wait > 0) {
    console_print("\n  Waiting for another MIRLET run to end ...\n");
    result = host::lock_file(path, wait);
  }
  if (result.outcome == host::LockOutcome::locked) return std::move(*result.lock);
  if (result.outcome == host::LockOutcome::failed) {
    console_error("\n  Unable to lock %s: %s\n", path.c_str(), host::last_error_text().c_str());
  }
  fatal_error(FatalError::locked);
}

void run_scan(RunState& run, std::optional<History>& history) {
  log_event("Scan");
  if (!run.config.use_echomail_bbs) {
    scan_base(run);
  } else if (scan_echomail_list(run) == -1) {
    console_print("\n  ECHOMAIL.BBS missing, scanning entire messagebase ...\n");
    log_event("ECHOMAIL.BBS missing");
    scan_base(run);
  }
  save_history(history, run, TrafficDirection::outbound);
}

}  // namespace

void run_mirlet(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  RunState run;
  RunConfig& config = run.config;
  config.home_dir = host::env_entry_value(env, kHomeVariable);

  print_banner();
  if (args.empty()) usage_exit();
  if (!apply_arguments(config, args)) usage_exit();
  if (config.command == Command::none) usage_exit();

  // One run at a time on a point: the lock is held until the run ends, and
  // the kernel lets go of it whichever way the process ends.
  run.lock = take_run_lock(config, env);

  config.control_file = host::upper_case(config.control_file);
  if (!read_control_file(config, config.control_file)) {
    log_problem("Error reading control file");
    fatal_error(FatalError::open_control_file);
  }

  config.areas_file = host::upper_case(config.areas_file);
  config.area_count = read_areas_file(config, config.areas_file, run.areas);
  if (config.area_count == 0) {
    log_problem("Areas file is missing or empty");
    fatal_error(FatalError::no_areas);
  }

  if (!resolve_addresses(config)) {
    log_problem("Unable to parse addresses in control file");
    fatal_error(FatalError::parse_addresses);
  }

  if (config.check_free_space) free_space_guard(config.min_free_kb);

  // Whatever an interrupted run left half-done is finished or undone first.
  recover_interrupted_unpack(run);
  recover_interrupted_toss(run);
  recover_interrupted_scan(run);

  std::optional<History> history;
  if (config.history) {
    config.history_path = history_file_path(config.home_dir);
    history = history_load(run, config.history_path);
  }

  examine_bundles(run);

  if (config.command == Command::toss) {
    run_toss(run, history);
  } else {
    run_scan(run, history);
  }

  // The run did all it could; a failure it went on past decides its end.
  if (log_write_failed()) note_later_error(run, FatalError::write_log);
  if (run.later_error) fatal_error(*run.later_error);
}

int mirlet_entry(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int code = 0;
  try {
    try {
      run_mirlet(args, env);
    } catch (const std::bad_alloc&) {
      fatal_error(FatalError::memory);
    }
  } catch (const RunExit& exit) {
    code = exit.code;
  }
  log_close();
  if (code == 0 && log_write_failed()) code = static_cast<int>(FatalError::write_log);
  host::flush_console();
  return code;
}
