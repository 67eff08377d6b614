#include "scan/housekeeping.h"

#include "frame/address.h"
#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/dir.h"
#include "host/file.h"
#include "msgbase/stored_message.h"
#include "scan/bundle.h"
#include "msgbase/stored_headers.h"

std::string attach_date_text(std::string_view date_time) {
  std::string text(date_time.substr(0, 9));
  text.resize(9, ' ');
  text[2] = '-';
  text[6] = '-';
  return text;
}

bool bundle_attach_status(const RunConfig& config, const std::string& path) {
  bool found = false;
  for_each_stored_header(config.netmail, [&](const std::string&, const StoredMsgHeader& h) {
    if (!host::equal_ignoring_case(h.subject, path)) return true;
    const std::string date = attach_date_text(h.date_time);
    const char* state = (h.attribute & kMsgHold) ? "being held for pickup" : "waiting to be sent";
    console_print("    ARCmail dated %s for %u/%u %s\n", date.c_str(), unsigned{h.dest_net}, unsigned{h.dest_node},
                  state);
    log_event("ARCmail dated %s for %u/%u %s", date.c_str(), unsigned{h.dest_net}, unsigned{h.dest_node}, state);
    found = true;
    return false;
  });
  return found;
}

void examine_bundles(const RunState& run) {
  const RunConfig& config = run.config;
  const std::string base = bundle_base_name(own_address(config), boss_address(config));
  const std::string today = today_day_code();
  bool announced = false;
  for (const char* day : kDayCodes) {
    // Any number of sequence digits: the tenth bundle of a day is ...MO10.
    host::DirSearch search = host::dir_search(config.outbound + base + "." + day + "*");
    while (std::optional<host::FoundFile> found = host::dir_next(search)) {
      if (!parse_bundle_name(found->name, base)) continue;
      const std::string path = config.outbound + found->name;
      if (!announced) {
        console_print("\n  Examining existing ARCmail bundle(s) ...\n");
        log_event("Examining existing ARCmail bundle(s) ...");
        announced = true;
      }
      std::optional<host::File> bundle = host::open_file(path, host::OpenMode::read_write);
      if (!bundle) fatal_error(FatalError::open_bundle);
      if (day != today && !bundle_attach_status(config, path)) {
        console_print("    Killing %s ...\n", path.c_str());
        log_event("Killing %s", path.c_str());
        bundle.reset();
        host::delete_file(path);
        continue;
      }
      std::optional<std::uint64_t> length = bundle->length();
      if (!length) fatal_error(FatalError::bundle_length);
      if (*length != 0 && !bundle_attach_status(config, path)) {
        console_print("    Truncating %s ...\n", path.c_str());
        log_event("Truncating %s", path.c_str());
        if (!bundle->truncate(0)) fatal_error(FatalError::truncate_bundle);
      }
    }
  }
}
