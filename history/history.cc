#include "history/history.h"

#include "frame/run_state.h"

void history_load(RunState& /*run*/) {}

void history_add_run(RunState& /*run*/, TrafficDirection /*direction*/) {}

void history_save(RunState& /*run*/) {}
