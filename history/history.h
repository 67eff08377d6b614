// The traffic history: per-area running totals of inbound and outbound
// echomail, kept across runs in MIRLET.HIS when the control file says
// `history`.
//
// Each such run loads the file and brings it into line with the area table:
// an area keeps the first record of its tag (letter case ignored), and the
// area table takes that record's board number; an area without a record gets
// a new one dated today, at the end; a record whose area is gone is dropped
// at the next save.  After the toss or the scan the run's traffic counters are
// added and the file is saved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/history_record.h"

struct RunState;

enum class TrafficDirection { inbound, outbound };

// The history of one run, or none when the file could not be read whole (the
// run then keeps no history, so the file is never rewritten with records
// missing).
using History = std::vector<HistoryRecord>;

// Loads the history file `path` (missing: an empty history) and merges it
// with the area table of `run`, whose board numbers it may change.  A file
// that cannot be read whole gives none, with a problem log line.
std::optional<History> history_load(RunState& run, const std::string& path);

// Brings the history into line with the area table again, as the load
// does: for areas the run added to it (a new record each, dated today).
void history_follow_areas(History& history, RunState& run);

// Adds the run's traffic counters to the records of their boards.
void history_add_run(History& history, const RunState& run, TrafficDirection direction);

// Writes every record not dropped as the new contents of `path`: into a new
// file beside it, written through to the disk, which then takes the old
// file's place; a file that holds them already is left as it is.  A save that fails leaves the old file as it was and
// returns false, with a line on standard error and in the log.
bool history_save(const History& history, const std::string& path);
