// Outbound housekeeping: tidying the ARCmail bundles of earlier runs.
//
// The mailer sends a bundle by its attach message, truncates the sent bundle
// to length 0 and deletes the attach message.  So a bundle that no attach
// message names any more has been sent: one named with another weekday is
// deleted, a non-empty one named with today's weekday is truncated (it then
// counts as sent, and the next bundle of the day takes the next number).  A
// bundle that an attach message names is left alone and reported.
#pragma once

#include <string>
#include <string_view>

struct RunState;
struct RunConfig;

// Kills, truncates or reports the bundles for the boss node in the outbound
// directory.  A bundle that cannot be opened is fatal error 15; one whose
// length cannot be learned fatal error 16; one that cannot be truncated fatal
// error 17.
void examine_bundles(const RunState& run);

// True when an attach message in the netmail folder names the bundle `path`
// (its subject equals the path, letter case ignored); then prints and logs
// the message's status line: dated when, for which net/node, held for pickup
// or waiting to be sent.  A stored message that cannot be opened or read ends
// the run (fatal errors 2 and 3).
bool bundle_attach_status(const RunConfig& config, const std::string& path);

// The date of an attach message as day-month-year: the first nine characters
// of `date_time` with the third and the seventh made hyphens ("05-Dec-91").
std::string attach_date_text(std::string_view date_time);
