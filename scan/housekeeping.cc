#include "scan/housekeeping.h"

#include "frame/run_state.h"

void examine_bundles(const RunState& /*run*/) {}
