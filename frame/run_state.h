// The state that belongs to one run of MIRLET and lives until it ends: the
// settings, the area table and the traffic counters.
#pragma once

#include "frame/areas.h"
#include "frame/run_config.h"
#include "frame/traffic.h"

struct RunState {
  RunConfig config;
  AreaTable areas;
  TrafficTable traffic;
};
