// The scans: finding the local echomail that is still to be sent.
#pragma once

struct RunState;

// Scans the messages listed in ECHOMAIL.BBS.  Returns -1 when the list is
// missing, empty or unreadable, 1 when messages were exported, 0 when none
// were.  Not built yet: exports nothing and returns 0.
int scan_echomail_list(RunState& run);

// Scans every message of the base.  Returns 1 when messages were exported, 0
// when none were.  Not built yet: exports nothing and returns 0.
int scan_base(RunState& run);
