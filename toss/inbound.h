// The inbound run: everything a "toss" does once the settings are read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct RunState;

// Opens the base (fatal error 5 when it cannot be opened), imports stray
// echomail from the netmail folder unless -i was given, unpacks the ARCmail
// bundles of the inbound directory (bundles.h), then tosses the
// packets of the inbound directory one at a time, each found by a fresh
// search and each stored completely or not at all (toss_journal.h): a tossed
// packet is deleted, one refused for its password is renamed to the next free
// BADPASSW.nnn, a damaged one (no type-2 packet) to NAME.BAD, as is one that
// ended inside a message once the messages before the cut are stored (the
// commit sets it aside); after either the run goes on and ends with exit
// code 4.  Reports the totals and closes the
// base (fatal error 6 when it cannot be closed).  Returns the number of
// packets tossed.
int toss_inbound(RunState& run);

// Renames the damaged file `name` of the inbound directory `inbound` to
// STEM.BAD (or STEM.B01 .. STEM.B99 when that is taken), keeping it whole.
// The new name, or none when no name was free (the last error is then
// EEXIST) or the rename failed.
std::optional<std::string> set_damaged_aside(const std::string& inbound, const std::string& name,
                                             std::string_view stem);
