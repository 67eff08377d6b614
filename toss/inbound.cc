#include "toss/inbound.h"

#include <set>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/dir.h"
#include "host/file.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "toss/stray.h"
#include "toss/toss_packet.h"

namespace {

constexpr int kMaxRefusedName = 999;  // BADPASSW.001 .. BADPASSW.999

// The first packet of the inbound directory that this run has not set aside,
// by a fresh search.
std::optional<std::string> next_packet(const std::string& pattern, const std::set<std::string>& passed_over) {
  host::DirSearch search = host::dir_search(pattern);
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    if (!passed_over.contains(found->name)) return found->name;
  }
  return std::nullopt;
}

}  // namespace

int toss_inbound(RunState& run) {
  const RunConfig& config = run.config;
  std::optional<MessageBase> base = base_open(config.hudson);
  if (!base) fatal_error(FatalError::open_base);
  if (!config.skip_netmail_import) collect_stray_echomail(run, *base);

  console_print("  Scanning inbound directory for packets ...");
  log_event("Looking for packets ...");

  NetmailFolder folder{config.netmail, std::nullopt};
  int packets = 0;
  int messages = 0;
  int refused = 0;
  // Packets this run must not take again: tossed ones that could not be
  // deleted, and refused ones for which no BADPASSW name was free.
  std::set<std::string> passed_over;
  const std::string pattern = config.inbound + "*.PKT";
  while (std::optional<std::string> name = next_packet(pattern, passed_over)) {
    const std::string path = config.inbound + *name;
    if (packets == 0) console_print("\n");
    const TossResult result = toss_packet(run, *base, folder, path);
    if (!result.refused) {
      messages += result.messages;
      ++packets;
      if (!host::delete_file(path)) {
        console_error("    Unable to delete tossed packet %s\n", path.c_str());
        log_problem("Unable to delete tossed packet %s", path.c_str());
        passed_over.insert(*name);
      }
      continue;
    }
    ++refused;
    if (refused > kMaxRefusedName) {
      log_problem("No BADPASSW name is free for %s, left in place", path.c_str());
      passed_over.insert(*name);
      continue;
    }
    // A name that is taken leaves the packet where it is: the next search
    // finds it again and the next number is tried.
    host::rename_file(path, strprintf("%sBADPASSW.%03d", config.inbound.c_str(), refused));
  }

  if (packets == 0) {
    console_print("\n    No packets to process\n");
    log_event("No packets to process");
  } else {
    console_print("\n  %d packets processed, %d messages tossed\n", packets, messages);
    log_event("%d packets processed, %d messages tossed", packets, messages);
  }
  if (!base_close(*base)) fatal_error(FatalError::close_base);
  return packets;
}
