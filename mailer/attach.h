// Handing bundles to a mailer by file-attach messages ("mailer attach", the
// default).
//
// A bundle waiting to be sent has a file-attach message in the netmail
// folder, from "ARCmail" to the boss, whose subject names the bundle; the
// mailer sends it by that message, truncates the sent bundle to length 0 and
// deletes the message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frame/address.h"

struct RunConfig;

// The longest subject of a stored message, which names a bundle path.
inline constexpr std::size_t kBundlePathMax = 71;

// Fatal error 12, with a line saying why, when a bundle path in the outbound
// directory could not be named in the 71-character subject of its attach
// message.  The scans call it before they mark any message.
void check_outbound_fits(const RunConfig& config);

// The subject of the first attach message for the boss in the netmail folder:
// from "ARCmail", to the boss's net and node, naming a bundle of this point
// for the boss in the outbound directory.  A message that cannot be opened is
// fatal error 2, a header that cannot be read fatal error 3.
std::optional<std::string> find_bundle_attach(const RunConfig& config, const NetAddress& boss);

// True when an attach message in the netmail folder names the bundle `path`
// (its subject equals the path, letter case ignored); then prints and logs
// the message's status line: dated when, for which net/node, held for pickup
// or waiting to be sent.  A stored message that cannot be opened or read ends
// the run (fatal errors 2 and 3).
bool bundle_attach_status(const RunConfig& config, const std::string& path);

// The date of an attach message as day-month-year: the first nine characters
// of `date_time` with the third and the seventh made hyphens ("05-Dec-91").
std::string attach_date_text(std::string_view date_time);
