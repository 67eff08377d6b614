// The scans: finding the local echomail that is still to be sent.
//
// A message qualifies when it was entered here (msg_attr 0x40) and is not yet
// exported (0x20).  It is exported once for each area of the area table with
// its board: its number goes into the export list, and its 0x20 bit is
// cleared on disk once the packet that holds it is in a bundle (the order is
// in scan_journal.h).  A message whose board has no area stays unmarked and
// is found again by the next scan.
#pragma once

struct RunState;

// Both scans open the base themselves and end the run when it cannot be
// opened (fatal error 5) or closed (6), when a header cannot be rewritten
// (19), and as write_packet does.

// Scans the messages listed in ECHOMAIL.BBS (positions in the base, 16 bits
// each), then deletes the list.  Returns -1 when the list is missing, empty
// or unreadable (nothing changed), 1 when messages were exported, 0 when none
// were.
int scan_echomail_list(RunState& run);

// Scans every message of the base, passing over deleted ones.  Returns 1 when
// messages were exported, 0 when none were.
int scan_base(RunState& run);
