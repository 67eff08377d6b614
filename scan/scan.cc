#include "scan/scan.h"

#include "frame/run_state.h"

int scan_echomail_list(RunState& /*run*/) { return 0; }

int scan_base(RunState& /*run*/) { return 0; }
