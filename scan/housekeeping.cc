/*
 * Gathers this point's bundles for the boss from one directory search, then settles each in
 * weekday order. A bundle named with another day goes if no attach waits for it; whatever stays is
 * emptied when it has data and nothing waits. bundle_waits both answers and prints the report, so
 * each call made can add a line.
 */
#include "scan/housekeeping.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/address.h"
#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/dir.h"
#include "host/error.h"
#include "host/file.h"
#include "mailer/bundle_name.h"
#include "mailer/mailer.h"
#include "msgbase/stored_message.h"

void examine_bundles(const RunState& run) {
  const RunConfig& config = run.config;
  const std::string base = bundle_base_name(own_address(config), boss_address(config));
  const std::string today = today_day_code();
  // One look at the outbound directory finds the bundles of every day (any
  // number of sequence digits: the tenth bundle of a day is ...MO10); they
  // are gone through day by day, each day's in the directory's order.
  std::vector<std::pair<std::string, std::string>> bundles;  // day code, name
  host::DirSearch search = host::dir_search(config.outbound + base + ".*", false, host::SearchFor::names);
  while (std::optional<host::FoundFile> found = host::dir_next(search)) {
    // The search pattern also lets through names such as 00000000.MOX; the parse drops them, so
    // they are never opened or deleted.
    if (std::optional<BundleName> name = parse_bundle_name(found->name, base)) {
      bundles.emplace_back(name->day_code, std::move(found->name));
    }
  }
  bool announced = false;
  for (const char* day : kDayCodes) {
    for (const auto& [day_code, name] : bundles) {
      if (day_code != day) continue;
      const std::string path = config.outbound + name;
      if (!announced) {
        console_print("\n  Examining existing ARCmail bundle(s) ...\n");
        log_event("Examining existing ARCmail bundle(s) ...");
        announced = true;
      }
      std::optional<host::File> bundle = host::open_file(path, host::OpenMode::read_write);
      if (!bundle) fatal_error(FatalError::open_bundle);
      // On a Tuesday, MO1 with no attach is deleted here. MO3 with data and an attach is reported
      // here, falls through, and is reported again by the length check below.
      if (day != today && !bundle_waits(config, path)) {
        console_print("    Killing %s ...\n", shown_path(path).c_str());
        log_event("Killing %s", shown_path(path).c_str());
        // The handle is closed before the file is deleted. A failed deletion is only logged, and
        // the loop goes on.
        bundle.reset();
        if (!host::delete_file(path)) {
          log_problem("Unable to delete %s: %s", shown_path(path).c_str(), host::last_error_text().c_str());
        }
        continue;
      }
      std::optional<std::uint64_t> length = bundle->length();
      if (!length) fatal_error(FatalError::bundle_length);
      // The length is tested first, so an empty bundle of today is neither reported nor truncated,
      // even with an attach.
      if (*length != 0 && !bundle_waits(config, path)) {
        console_print("    Truncating %s ...\n", shown_path(path).c_str());
        log_event("Truncating %s", shown_path(path).c_str());
        if (!bundle->truncate(0)) fatal_error(FatalError::truncate_bundle);
      }
    }
  }
}
