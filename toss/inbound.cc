#include "toss/inbound.h"

#include "frame/run_state.h"

int toss_inbound(RunState& /*run*/) { return 0; }
