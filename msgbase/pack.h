// Packing the Hudson base: purging, renumbering and compacting it.
//
// A Hudson base has two hard ceilings: message number 32,767 (for MIRLET)
// and 65,536 text blocks of 256 bytes.  A pack frees both:
//   - purge: messages marked deleted always go; per board, messages older
//     than a number of days and beyond a number of messages (the newest
//     stay) go; local messages not yet sent always stay;
//   - renumber: the kept messages are numbered 1..n in their order;
//   - compact: their texts follow one another in a new MSGTXT.BBS, and the
//     index files and the info record are made anew from the headers.
// What other programs keep on the base stays true: the reply links of the
// headers follow the new numbers (or are cleared when their message went),
// ECHOMAIL.BBS the new positions, and the last-read pointers of LASTREAD.BBS
// (one message number per board for each user) the new numbers.
//
// The new files are written beside the old ones under hidden names and
// through to the disk; then the journal PACK.JNL in the base directory
// records the switch, and each new file takes its old one's place.  A run
// that ends before the record leaves the old base whole (its next run
// deletes the new files); one that ends after it leaves the journal, and the
// next run finishes the switch, so a base is only ever the old one or the
// new one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How much of a board a pack keeps; 0 is no limit.
struct KeepRule {
  int days = 0;   // messages of the last `days` days
  int count = 0;  // at most `count` messages, the newest
};

// What one board held and what of it a pack purged.
struct BoardPacked {
  int board = 0;
  int before = 0;
  int purged = 0;
};

struct PackResult {
  std::vector<BoardPacked> boards;  // the boards that held messages, in board order
  std::uint64_t bytes_freed = 0;    // by the five base files
};

// Packs the base in `hudson_dir` by the rule `rule_of` gives for each board,
// at the time `now` (calendar seconds; message dates are local times).  Ends
// the run when the base cannot be read (fatal error 5) or the new files
// cannot be written or switched (fatal error 7); the old base then stays
// whole, or the switch is finished by the next run.
PackResult pack_base(const std::string& hudson_dir, const std::function<KeepRule(int board)>& rule_of,
                     std::int64_t now, double lock_wait_seconds);

// Finishes a switch an interrupted pack left in its journal, or deletes the
// new files of one that ended before its switch began.  Fatal error 7 when a
// file cannot be renamed or deleted; the journal then stays.
void recover_interrupted_pack(const std::string& hudson_dir);

// The calendar time of a header's post_date ("03-05-91") and post_time
// ("14:02") as a local time; none when they do not read as a date.  Years
// 80..99 are 19xx, 00..79 20xx.
std::optional<std::int64_t> header_time(const std::string& post_date, const std::string& post_time);
