/*
 * Hands bundles to the mailer by one of two routes, which each call picks anew from config.mailer.
 * Outside BSO mode the work passes to the attach-message functions; in BSO mode it is done here on
 * the boss's flow files. Those are matched and written by absolute host path, so configured paths
 * are resolved first. A caller takes the hold, looks for a waiting bundle, announces a new one and
 * then releases the hold.
 */
#include "mailer/mailer.h"

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/path.h"
#include "mailer/attach.h"
#include "mailer/bundle_name.h"
#include "msgbase/netmail.h"

namespace {

// The directory part and the last component of a host path.
std::pair<std::string, std::string> split_host_path(const std::string& path) {
  // The slash goes to neither part: "/out/00000000.MO0" gives "/out" and "00000000.MO0". The
  // comparison in waiting_bundle relies on that spelling of the directory.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

void MailerHold::release() {
  if (!flag) return;
  if (!flag->release()) {
    console_error("\n  Unable to remove the busy flag: %s\n", host::last_error_text().c_str());
    fatal_error(FatalError::release_busy_flag);
  }
  // Emptying the flag makes a second call return at the top.
  flag.reset();
}

MailerHold hold_mailer(const RunConfig& config, const NetAddress& boss) {
  MailerHold hold;
  if (config.mailer != MailerMode::bso) return hold;
  hold.flag = take_busy_flag(config, boss, config.wait_seconds);
  if (hold.flag) return hold;
  // The error text is fetched before the path calls below, which might change the last error.
  const std::string error = host::last_error_text();
  const std::string flag = shown_path(bso_base_path(config, boss) + ".bsy");
  console_error("\n  The busy flag %s is held (%s)\n", flag.c_str(), error.c_str());
  log_problem("The busy flag %s is held, nothing is handed to the mailer", flag.c_str());
  fatal_error(FatalError::mailer_busy);
}

std::optional<std::string> waiting_bundle(const RunConfig& config, const NetAddress& own, const NetAddress& boss) {
  if (config.mailer != MailerMode::bso) return find_bundle_attach(config, boss);
  std::optional<std::string> outbound = host::absolute_host_path(config.outbound);
  if (!outbound) return std::nullopt;
  const std::string base = bundle_base_name(own, boss);
  for (const std::string& path : pending_flow_paths(config, boss)) {
    const auto [dir, name] = split_host_path(path);
    // A flow file can list other files too, so both directory and name must fit. The base holds no
    // weekday: a bundle started on Saturday is still found on Monday. The first match wins.
    if (dir == *outbound && parse_bundle_name(name, base)) return path;
  }
  return std::nullopt;
}

bool bundle_waits(const RunConfig& config, const std::string& path) {
  if (config.mailer != MailerMode::bso) return bundle_attach_status(config, path);
  std::optional<std::string> host_path = host::absolute_host_path(path);
  if (!host_path) return false;
  const NetAddress boss = boss_address(config);
  // The first pending line found decides, so the status is printed once: a bundle listed under
  // both normal and hold is reported as waiting to be sent.
  for (Flavour flavour : {Flavour::normal, Flavour::crash, Flavour::hold}) {
    std::optional<std::vector<FlowLine>> lines = read_flow_file(flow_file_path(config, boss, flavour));
    if (!lines) continue;
    for (const FlowLine& line : *lines) {
      // A line that is no longer pending does not make its bundle wait, even when the path
      // matches.
      if (!line.pending || line.path != *host_path) continue;
      const char* state = flavour == Flavour::hold ? "being held for pickup" : "waiting to be sent";
      const std::string name = split_host_path(*host_path).second;
      console_print("    ARCmail %s for %u/%u %s\n", name.c_str(), unsigned{boss.net}, unsigned{boss.node}, state);
      log_event("ARCmail %s for %u/%u %s", name.c_str(), unsigned{boss.net}, unsigned{boss.node}, state);
      return true;
    }
  }
  return false;
}

void announce_bundle(const RunConfig& config, const NetAddress& own, const NetAddress& boss, const std::string& name) {
  if (config.mailer != MailerMode::bso) {
    NetmailFolder folder{config.netmail, std::nullopt, {}, std::nullopt, {}};
    write_attach_netmail(config, folder, own, boss, name);
    return;
  }
  const std::string flow = flow_file_path(config, boss, flavour_of(config));
  // The name is appended as it stands, so config.outbound must end in its separator, as "OUT\"
  // does.
  std::optional<std::string> host_path = host::absolute_host_path(config.outbound + name);
  // The "#" prefix asks a BSO mailer to truncate the bundle to zero length once it is sent. A path
  // that cannot be resolved leaves the flow file untouched.
  if (!host_path || !add_flow_line(flow, "#", *host_path)) {
    console_error("\n  Unable to write flow file %s: %s\n", shown_path(flow).c_str(), host::last_error_text().c_str());
    fatal_error(FatalError::write_flow_file);
  }
  log_event("Listing %s in %s", host_path->c_str(), shown_path(flow).c_str());
}
