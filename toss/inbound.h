// The inbound run: everything a "toss" does once the settings are read.
#pragma once

struct RunState;

// Tosses the packets of the inbound directory into the message stores and
// returns the number of packets tossed.  Not built yet: tosses nothing and
// returns 0.
int toss_inbound(RunState& run);
