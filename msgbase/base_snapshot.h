// Where the Hudson base stands, and going back there.
//
// Adding messages only appends to the five files (and rewrites the info
// record), so the lengths of the files before a batch of messages are all it
// takes to undo the batch: cut the files back to those lengths and bring the
// info record into line with the headers that remain.  The toss records a
// snapshot (written through to the disk) before each packet; after a crash
// the next run cuts the base back to it before the packet is tossed again,
// so no message of the packet is stored twice.
//
// A message editor may have added messages to the base after the crash and
// before that run.  Its messages (those marked local) beyond the snapshot are
// kept: their headers move down to follow the cut, keeping their numbers and
// their texts where they are, and ECHOMAIL.BBS is made to list their new
// positions.  Since such a move cannot be undone half-way, what it will do is
// worked out first (a plan, which the toss writes into its journal) and then
// carried out in a way that can be repeated from the plan after a crash.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "msgbase/hudson_records.h"

struct MessageBase;

struct BaseSnapshot {
  std::uint64_t headers = 0;     // header records
  std::uint64_t text_bytes = 0;  // length of MSGTXT.BBS
  std::uint16_t high_msg = 0;    // the highest message number given out
};

// The snapshot of `base` as it stands.
BaseSnapshot base_snapshot(const MessageBase& base);

// What going back to a snapshot does.
struct RollBackPlan {
  BaseSnapshot snapshot;
  std::uint64_t dropped = 0;  // header records beyond the snapshot that go
  // The headers of a message editor's messages beyond the snapshot, in
  // position order, each to stand at the next position behind the cut.
  std::vector<std::array<std::uint8_t, kHeaderRecordSize>> kept;
  // ECHOMAIL.BBS as it is to be afterwards, when the move changes it.
  std::optional<std::vector<std::uint8_t>> echomail_list;
};

// Works out the plan of going back to `snapshot`.  None, with the last error
// set, when the base cannot be read.  A base with fewer headers than the
// snapshot (not the base the snapshot was taken of) gives a plan that drops
// nothing.
std::optional<RollBackPlan> plan_roll_back(MessageBase& base, const BaseSnapshot& snapshot);

// Carries out `plan`: the kept headers move down, the files are cut, the
// summaries are repaired from the headers, ECHOMAIL.BBS is rewritten when the
// plan says so, and the five files are written through to the disk.  Carrying
// out the same plan again, after a crash half-way, finishes the work.  False,
// with the last error set, when a write failed.
bool carry_out_roll_back(MessageBase& base, const RollBackPlan& plan);

// Whether `base` as it stands is one that a batch begun at `snapshot` can
// have left: a batch only adds to the base, so the snapshot holds no more
// headers, text or message numbers than the base holds now, and every
// header it keeps has its text inside the text it keeps.  True with
// `problem` empty when it is; true with `problem` saying, in words for the
// user, what does not fit when it is not; false, with the last error set,
// when the headers cannot be read.
bool check_snapshot(MessageBase& base, const BaseSnapshot& snapshot, std::string& problem);

// Whether `plan` is one that plan_roll_back made of `base` as it stands, or
// of the base it left when carrying out the plan was cut short: its
// snapshot fits the base (check_snapshot), the base holds the headers the
// plan began from or the ones it leaves, every kept header is a message
// written on this system whose text lies inside the base's text and which
// the base still holds at its place or at the one it moves to, and the new
// ECHOMAIL.BBS lists only positions that remain.  Answers as check_snapshot
// does.
bool check_plan(MessageBase& base, const RollBackPlan& plan, std::string& problem);

// The bytes of a snapshot and of a plan for a journal record, and back (none
// when damaged).
std::vector<std::uint8_t> encode_snapshot(const BaseSnapshot& snapshot);
std::optional<BaseSnapshot> decode_snapshot(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_roll_back_plan(const RollBackPlan& plan);
std::optional<RollBackPlan> decode_roll_back_plan(std::span<const std::uint8_t> bytes);

// Writes the five files of `base` through to the disk.
bool base_sync(MessageBase& base);
