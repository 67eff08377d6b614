#include "mailer/attach.h"

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/run_config.h"
#include "host/ascii.h"
#include "mailer/bundle_name.h"
#include "msgbase/stored_headers.h"
#include "msgbase/stored_message.h"

void check_outbound_fits(const RunConfig& config) {
  // A bundle name has twelve characters ("00000000.MO0").
  if (config.outbound.size() + 12 <= kBundlePathMax) return;
  console_error("\n  The outbound directory %s is too long to name a bundle in an attach message\n",
                config.outbound.c_str());
  log_problem("Outbound directory %s is too long for a bundle path", config.outbound.c_str());
  fatal_error(FatalError::create_packet);
}

std::optional<std::string> find_bundle_attach(const RunConfig& config, const NetAddress& boss) {
  const NetAddress own = own_address(config);
  const std::string base = bundle_base_name(own, boss);
  std::optional<std::string> found;
  for_each_stored_header(config.netmail, [&](const std::string&, const StoredMsgHeader& h) {
    if (!host::equal_ignoring_case(h.from_name, "ARCmail") || h.dest_net != boss.net || h.dest_node != boss.node) {
      return true;
    }
    // The subject becomes an argument of the archiver: only a bundle path of
    // this point for the boss, in the outbound directory, is taken.
    const std::string_view subject = h.subject;
    if (subject.size() <= config.outbound.size() ||
        !host::equal_ignoring_case(subject.substr(0, config.outbound.size()), config.outbound) ||
        !parse_bundle_name(subject.substr(config.outbound.size()), base)) {
      return true;
    }
    found = h.subject;
    return false;
  });
  return found;
}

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
