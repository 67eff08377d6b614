// The traffic history file: per-area running totals of inbound and outbound
// echomail, kept across runs.
#pragma once

struct RunState;

enum class TrafficDirection { inbound, outbound };

// Loads the history file and merges it with the area table.  Not built yet:
// does nothing.
void history_load(RunState& run);

// Adds this run's traffic counters to the history.  Not built yet: does
// nothing.
void history_add_run(RunState& run, TrafficDirection direction);

// Writes the history file.  Not built yet: does nothing.
void history_save(RunState& run);
