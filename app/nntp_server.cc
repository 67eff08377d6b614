#include "app/nntp_server.h"

#include <algorithm>

#include "app/run.h"
#include "frame/address.h"
#include "frame/areas.h"
#include "frame/command_line.h"
#include "frame/console.h"
#include "frame/control_file.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_config.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/connection.h"
#include "host/error.h"
#include "nntp/session.h"

namespace {

// Serves one reader until QUIT, the idle time, or the end of the
// connection; returns the exit code of its process.
int serve_reader(host::Connection& connection, NewsBase& news) {
  log_event("NNTP connection from %s", connection.peer().c_str());
  NntpSession session;
  if (!connection.write(nntp_greeting(news))) return 0;
  std::string line;
  bool gone = false;
  NntpReply out;
  // A long response goes out in pieces as it is made.
  out.drain = [&](std::string& text) {
    gone = gone || !connection.write(text);
    text.clear();
  };
  while (!session.quit && !gone) {
    const host::LineRead read = connection.read_line(line, nntp_posting(session) ? kMaxArticleLine : kMaxCommandLine,
                                                     news.settings.idle_seconds);
    out.text.clear();
    if (read == host::LineRead::closed) break;
    if (read == host::LineRead::idle) {
      connection.write("400 Idle for too long, closing\r\n");
      log_event("NNTP %s idle for %d seconds: closed", connection.peer().c_str(), news.settings.idle_seconds);
      break;
    }
    if (read == host::LineRead::too_long) {
      nntp_overlong_line(session, out);
    } else {
      const NntpUser* before = session.user;
      nntp_command(session, news, line, host::now_seconds(), out);
      // Who logged in, or failed to, is logged; the password never.
      if (session.user != before) log_event("NNTP %s logged in as %s", connection.peer().c_str(), session.user->login.c_str());
      if (!session.failed_login.empty()) {
        log_problem("NNTP %s: login as %s failed", connection.peer().c_str(), shown_name(session.failed_login).c_str());
        session.failed_login.clear();
      }
      if (out.text.starts_with("403 ")) log_problem("NNTP: %s", out.text.substr(4, out.text.size() - 6).c_str());
    }
    if (!connection.write(out.text)) break;
  }
  log_event("NNTP connection from %s closed", connection.peer().c_str());
  return 0;
}

// The reader of one connection, a fatal error ending only its connection.
int serve_guarded(host::Connection& connection, NewsBase& news) {
  try {
    return serve_reader(connection, news);
  } catch (const RunExit& exit) {
    connection.write("400 The server cannot go on, closing\r\n");
    return exit.code;
  }
}

}  // namespace

bool is_nntp_request(const std::vector<std::string>& args) {
  return !args.empty() && host::equal_ignoring_case(args[0], "nntp");
}

void run_nntp(RunConfig& config, const std::vector<std::string>& args) {
  // The protocol alone goes to standard output.
  console_set_quiet(true);
  bool inetd = false;
  std::vector<std::string> options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (host::equal_ignoring_case(args[i], "--inetd")) {
      inetd = true;
    } else {
      options.push_back(args[i]);
    }
  }
  if (!apply_arguments(config, options) || config.command != Command::none) usage_error_exit();

  config.control_file = host::upper_case(config.control_file);
  if (!read_control_file(config, config.control_file)) {
    fatal_error_at(FatalError::open_control_file, shown_path(config.control_file) + ": " + host::last_error_text());
  }
  config.areas_file = host::upper_case(config.areas_file);
  AreaTable areas;
  config.area_count = read_areas_file(config, config.areas_file, areas, &config.areas_path);
  if (config.area_count == 0) fatal_error(FatalError::no_areas);

  NewsBase news;
  news.hudson_dir = config.hudson;
  news.netmail_dir = config.netmail;
  news.map_path = (config.home_dir ? *config.home_dir + "\\" : config.hudson) + std::string(kArticleMapName);
  news.overview_cache = true;
  for (const std::string& line : config.nntp_lines) {
    if (std::optional<std::string> problem = apply_nntp_line(news.settings, line)) {
      // Only the line's first two words: a user line holds a password.
      const std::vector<std::string_view> words = split_words(line);
      log_problem("Control file line 'nntp %s ...' passed over: %s",
                  words.size() > 1 ? shown_name(words[1]).c_str() : "", problem->c_str());
    }
  }
  news.groups = news_groups(areas, !news.netmail_dir.empty());
  // Posting is offered when someone may log in to post and the point's
  // addresses read.  Before each post the recoveries of a run go over what
  // an interrupted run left (`run`: the run's state they work in).
  RunState run;
  if (!news.settings.users.empty()) {
    if (resolve_addresses(config)) {
      run.config = config;
      // The recoveries before a post wait for the base no longer than the
      // post itself does.
      run.config.wait_seconds = std::min(config.wait_seconds, kPostLockWaitSeconds);
      run.areas = areas;
      news.post_config = &config;
      news.post_areas = &areas;
      news.point_lock = run_lock_path(config);
      news.before_post = [&run] { recover_interrupted_run(run); };
    } else {
      log_problem("NNTP: the control file's addresses do not read: posting is not offered");
    }
  }

  if (inetd) {
    host::Connection connection = host::Connection::standard();
    serve_guarded(connection, news);
    return;
  }
  log_event("NNTP server listening on %s:%d", news.settings.listen_host.c_str(), news.settings.listen_port);
  console_error("  mirlet nntp: listening on %s:%d\n", news.settings.listen_host.c_str(), news.settings.listen_port);
  const bool served = host::serve_connections(
      news.settings.listen_host, news.settings.listen_port, news.settings.max_connections,
      "400 Too many readers at once, try again later\r\n",
      [&news](host::Connection& connection) { return serve_guarded(connection, news); },
      [](const std::string& text) { log_event("NNTP %s", text.c_str()); });
  if (!served) {
    fatal_error_at(FatalError::nntp_listen,
                   strprintf("cannot listen on %s:%d: %s", news.settings.listen_host.c_str(),
                             news.settings.listen_port, host::last_error_text().c_str()));
  }
}
