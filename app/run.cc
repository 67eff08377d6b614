#include "app/run.h"

#include <new>

#include "app/check.h"
#include "app/nntp_server.h"
#include "app/post_command.h"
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
#include "host/access.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/console.h"
#include "host/env.h"
#include "host/error.h"
#include "host/holders.h"
#include "host/lock.h"
#include "host/path.h"
#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "msgbase/pack.h"
#include "scan/housekeeping.h"
#include "scan/netmail_export.h"
#include "scan/scan.h"
#include "scan/scan_journal.h"
#include "toss/bundles.h"
#include "toss/inbound.h"
#include "toss/toss_journal.h"

namespace {

// What a run says of the control or areas file `name` (`what`) that it could
// not open: where it looked, why it failed, and what to do.
std::string not_found_text(const RunConfig& config, const std::string& name, const char* what) {
  const std::string error = host::last_error_text();
  std::string where = config.home_dir ? shown_path(*config.home_dir + "\\" + name) : shown_path(name);
  if (!where.starts_with('/')) where = host::current_directory() + "/" + where;
  if (!config.home_dir) {
    return strprintf("%s: %s (the %s is looked for in the current directory and in the directory the "
                     "environment variable MIRLET names; set MIRLET to the folder that holds it)",
                     where.c_str(), error.c_str(), what);
  }
  return strprintf("%s: %s (nor is it in the current directory)", where.c_str(), error.c_str());
}

// Which of the control file's addresses cannot be used, as the line that
// names it would be put right.
std::string address_problem(const RunConfig& config) {
  const struct {
    const char* keyword;
    const std::string& value;
    bool used;
  } addresses[] = {
      {"address", config.address, true},
      {"bossnode", config.bossnode, true},
      {"fakenet", config.fakenet, config.fakenet_set},
  };
  for (const auto& a : addresses) {
    NetAddress parsed;
    if (!a.used || parse_address(a.value, parsed)) continue;
    if (a.value.empty()) return strprintf("no %s line", a.keyword);
    return strprintf("the %s \"%s\" is not a FidoNet address (zone:net/node or zone:net/node.point)", a.keyword,
                     shown_name(a.value).c_str());
  }
  return "the addresses cannot be used";
}

// Stops the run before it changes anything when a directory it works in is
// missing or no directory: the netmail folder (toss and scan), the inbound
// directory (toss), the outbound directory (scan).  Said as what it is,
// where, and the keyword that names it, with the error of that work.
void require_directories(const RunConfig& config) {
  const struct {
    const char* what;
    const char* keyword;
    const std::string& dir;
    bool needed;
    FatalError error;
  } dirs[] = {
      {"the netmail folder", "netmail", config.netmail, config.command != Command::pack, FatalError::write_netmail},
      {"the inbound directory", "inbound", config.inbound, config.command == Command::toss, FatalError::open_packet},
      {"the outbound directory", "outbound", config.outbound, config.command == Command::scan,
       FatalError::create_packet},
  };
  for (const auto& d : dirs) {
    if (!d.needed || d.dir.empty()) continue;
    const host::PathKind kind = host::path_kind(d.dir);
    if (kind == host::PathKind::directory) continue;
    const std::string why = kind == host::PathKind::missing ? host::last_error_text() : std::string("not a directory");
    fatal_error_at(d.error, strprintf("%s: %s (%s, the %s line of the control file)", shown_path(d.dir).c_str(),
                                      why.c_str(), d.what, d.keyword));
  }
}

// Adds the run's counters to the history and saves it, when history is kept.
void save_history(std::optional<History>& history, RunState& run, TrafficDirection direction) {
  if (!history) return;
  history_follow_areas(*history, run);
  history_add_run(*history, run, direction);
  if (!history_save(*history, run.config.history_path)) note_later_error(run, FatalError::write_history);
}

// How much of board `board` a pack keeps: the keep line of its area (the
// last such line), else the -k and -m options, else the `keep *` line, each
// limit on its own; else everything.
KeepRule keep_rule_of(const RunState& run, int board) {
  const RunConfig& config = run.config;
  std::optional<KeepRule> all;
  for (auto line = config.keep_lines.rbegin(); line != config.keep_lines.rend(); ++line) {
    if (line->tag == "*") {
      if (!all) all = KeepRule{line->days, line->count};
    } else if (find_base_board(run.areas, line->tag) == board) {
      return KeepRule{line->days, line->count};
    }
  }
  KeepRule rule = all.value_or(KeepRule{});
  if (config.keep_days) rule.days = *config.keep_days;
  if (config.keep_count) rule.count = *config.keep_count;
  return rule;
}

// The processes of `holders` for a line: "1234 (golded), 5678 (vi)".
std::string holder_list(const std::vector<host::FileHolder>& holders) {
  std::string text;
  for (const host::FileHolder& h : holders) {
    if (!text.empty()) text += ", ";
    text += strprintf("%d (%s)", h.pid, h.name.empty() ? "?" : h.name.c_str());
  }
  return text;
}

// Packs the base by the keep rules and reports each board and the bytes freed.
// `holders` are the other processes that have the base open.
void pack_step(RunState& run, const std::vector<host::FileHolder>& holders) {
  console_print("\n  Packing message base ...\n");
  log_event("Packing message base");
  // The pack rewrites the files in place, which is safe for a program that
  // has them open; but an editor keeps message numbers and last-read
  // pointers in memory, and those are the old numbers afterwards.
  if (!holders.empty()) {
    const std::string list = holder_list(holders);
    console_print("\n  Warning: the message base is open in another program: %s\n"
                  "  Its open files stay valid, but the messages are numbered anew: restart it after the pack\n",
                  list.c_str());
    log_problem("Packing while the message base is open in another program: %s; restart it after the pack",
                list.c_str());
  }
  const PackResult result =
      pack_base(run.config.hudson, [&](int board) { return keep_rule_of(run, board); }, host::now_seconds(),
                run.config.wait_seconds);
  int kept = 0;
  for (const BoardPacked& b : result.boards) {
    const std::optional<AreaEntry> area = find_area_by_board(run.areas, b.board);
    const std::string name = area ? shown_name(area->tag) : strprintf("board %d", b.board);
    const int after = b.before - b.purged;
    kept += after;
    console_print("    %s: %d message(s), %d purged, %d kept\n", name.c_str(), b.before, b.purged, after);
    log_event("Packed %s: %d message(s), %d purged, %d kept", name.c_str(), b.before, b.purged, after);
  }
  const unsigned long long freed = result.bytes_freed;
  console_print("\n  %d message(s) kept, numbered from 1; %llu bytes freed\n", kept, freed);
  log_event("%d message(s) kept, %llu bytes freed", kept, freed);
}

// With `autopack`, a base past 90% of a ceiling is packed before the toss,
// unless another program has it open: an editor would go on with the old
// message numbers, so the pack waits for a run without one.
void pack_when_nearly_full(RunState& run) {
  if (!run.config.autopack) return;
  std::optional<MessageBase> base = base_open(run.config.hudson);
  if (!base) fatal_error(FatalError::open_base);
  const bool nearly_full = base_nearly_full(*base);
  if (!base_close(*base)) fatal_error(FatalError::close_base);
  if (!nearly_full) return;
  console_print("\n  The message base is nearly full\n");
  log_event("Message base nearly full");
  const std::vector<host::FileHolder> holders = base_holders(run.config.hudson);
  if (!holders.empty()) {
    const std::string list = holder_list(holders);
    console_print("\n  Not packed: the message base is open in another program: %s\n", list.c_str());
    log_event("Autopack skipped: the message base is open in another program: %s", list.c_str());
    return;
  }
  pack_step(run, holders);
}

void run_toss(RunState& run, std::optional<History>& history) {
  log_event("Toss");
  pack_when_nearly_full(run);
  const int packets = toss_inbound(run);
  if (run.config.write_tossed_log && packets > 0) {
    if (!write_tossed_list(run.config.tossed_log, run.areas, run.traffic)) {
      note_later_error(run, FatalError::write_tossed_list);
    }
  }
  save_history(history, run, TrafficDirection::inbound);
}

// Takes the point's lock for the whole run: MIRLET.LCK in the home
// directory (or the current one).  A run that still finds it held after the
// wait ends with fatal error 24, having changed nothing.
host::FileLock take_run_lock(const RunConfig& config) {
  const std::string path = run_lock_path(config);
  const double wait = config.wait_seconds;
  host::LockResult result = host::lock_file(path, 0);
  if (result.outcome == host::LockOutcome::busy && wait > 0) {
    console_print("\n  Waiting for another MIRLET run to end ...\n");
    result = host::lock_file(path, wait);
  }
  if (result.outcome == host::LockOutcome::locked) return std::move(*result.lock);
  if (result.outcome == host::LockOutcome::failed) {
    // No other run holds it: its file cannot be made where MIRLET keeps it.
    const std::string why = host::last_error_text();
    const char* hint = config.home_dir ? "the folder the environment variable MIRLET names must exist and be writable"
                                       : "the current directory must be writable, or MIRLET must name the point's folder";
    fatal_error_at(FatalError::run_lock, shown_path(path) + ": " + why + " (" + hint + ")");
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
  // Through a BSO mailer the user's netmail goes out with the scan too.
  if (run.config.mailer == MailerMode::bso) export_netmail(run);
  save_history(history, run, TrafficDirection::outbound);
}

}  // namespace

void run_mirlet(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  RunState run;
  RunConfig& config = run.config;
  config.home_dir = host::env_entry_value(env, kHomeVariable);

  if (std::optional<InfoRequest> request = asks_help_of_the_boss(args) ? std::nullopt : info_request(args)) {
    if (*request == InfoRequest::help) print_help();
    if (*request == InfoRequest::version) print_version();
    return;
  }

  // The news server speaks its protocol on standard output: no banner.
  if (is_nntp_request(args)) {
    run_nntp(config, args);
    return;
  }

  // `mirlet` alone shows the usage; anything it does not understand is a
  // usage error.  post and areafix read their arguments by rules of their own.
  std::optional<ComposeCommand> compose;
  std::string compose_problem;
  const bool understood = is_compose_command(args)
                              ? (compose = parse_compose_arguments(config, args, compose_problem)).has_value()
                              : apply_arguments(config, args) && config.command != Command::none;
  console_set_quiet(understood && config.quiet);
  // The console speaks again once the run is over, however it ends.
  struct QuietUntilTheEnd {
    ~QuietUntilTheEnd() { console_set_quiet(false); }
  } quiet_until_the_end;
  print_banner();
  if (args.empty()) usage_exit();
  if (!understood) {
    if (!compose_problem.empty()) console_error("\n  %s\n", compose_problem.c_str());
    usage_error_exit();
  }

  // The check reads what a run reads and writes nothing: it takes no lock
  // and leaves what an interrupted run left to the next run.
  if (config.command == Command::check) {
    run_check(config);
    return;
  }

  // One run at a time on a point: the lock is held until the run ends, and
  // the kernel lets go of it whichever way the process ends.
  if (std::optional<std::string> text = host::env_entry_value(env, "MIRLET_LOCK_WAIT")) {
    config.wait_seconds = std::max(0, decimal_prefix_i32(*text));
  }
  run.lock = take_run_lock(config);

  config.control_file = host::upper_case(config.control_file);
  if (!read_control_file(config, config.control_file)) {
    log_problem("Error reading control file");
    fatal_error_at(FatalError::open_control_file, not_found_text(config, config.control_file, "control file"));
  }

  config.areas_file = host::upper_case(config.areas_file);
  config.area_count = read_areas_file(config, config.areas_file, run.areas, &config.areas_path);
  if (config.area_count == 0) {
    log_problem("Areas file is missing or empty");
    if (config.areas_path.empty()) {
      fatal_error_at(FatalError::no_areas, not_found_text(config, config.areas_file, "areas file"));
    }
    fatal_error_at(FatalError::no_areas, shown_path(config.areas_path) + ": no area line");
  }

  if (!resolve_addresses(config)) {
    log_problem("Unable to parse addresses in control file");
    fatal_error_at(FatalError::parse_addresses, shown_path(config.control_path) + ": " + address_problem(config));
  }

  if (config.check_free_space) free_space_guard(config.min_free_kb);

  // Two spellings of a base file mean two programs using two bases: the run
  // stops before it writes anything to either.
  if (std::optional<std::string> both = base_spelling_conflict(config.hudson)) {
    console_error("\n  The message base directory %s holds both %s\n", shown_path(config.hudson).c_str(), both->c_str());
    log_problem("The message base directory %s holds both %s", shown_path(config.hudson).c_str(), both->c_str());
    fatal_error(FatalError::open_base);
  }

  require_directories(config);

  // Whatever an interrupted run left half-done is finished or undone first.
  recover_interrupted_run(run);

  // A message of the user's alone takes no bundles and no history; with
  // --scan the scan of `mirlet scan` follows, under the same lock.
  if (compose) run_compose_command(run, *compose);
  if (config.command == Command::pack) {
    // A pack touches only the base: no bundles, no history.
    log_event("Pack");
    pack_step(run, base_holders(config.hudson));
  } else if (!compose || compose->scan) {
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
  }

  // The run did all it could; a failure it went on past decides its end.
  if (log_write_failed()) note_later_error(run, FatalError::write_log);
  if (run.later_error) {
    if (run.later_where) fatal_error_at(*run.later_error, *run.later_where);
    // Whatever failed last in the run's work since is not why it ends.
    host::restore_last_failure(host::FailureRecord{});
    fatal_error(*run.later_error);
  }
}

std::string run_lock_path(const RunConfig& config) {
  return config.home_dir ? *config.home_dir + "\\MIRLET.LCK" : std::string("MIRLET.LCK");
}

void recover_interrupted_run(RunState& run) {
  recover_interrupted_pack(run.config.hudson, run.config.wait_seconds);
  recover_interrupted_unpack(run);
  recover_interrupted_toss(run);
  recover_interrupted_scan(run);
  recover_interrupted_netmail_export(run);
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
