// Outbound housekeeping: tidying the ARCmail bundles of earlier runs.
#pragma once

struct RunState;

// Kills, truncates or reports the bundles for the boss node in the outbound
// directory.  Not built yet: does nothing.
void examine_bundles(const RunState& run);
