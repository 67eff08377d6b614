// Outbound housekeeping: tidying the ARCmail bundles of earlier runs.
//
// The mailer sends a bundle by its attach message (or the line of a flow file
// that names it), truncates the sent bundle to length 0 and deletes the
// attach message (or marks the line sent).  So a bundle that the mailer no
// longer has to send has been sent: one named with another weekday is
// deleted, a non-empty one named with today's weekday is truncated (it then
// counts as sent, and the next bundle of the day takes the next number).  A
// bundle still waiting is left alone and reported.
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
