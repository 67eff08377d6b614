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
// The pack works in place, under the base's lock from the first read to the
// end of the switch.  The new contents are first written beside the old
// files under hidden names (.MIRLET.PACK.<name>) and through to the disk;
// then the journal PACK.JNL in the base directory records the switch (each
// new file's name, length and CRC-32), and each new file's contents are
// copied into the base file of its name, which is cut to the new length and
// synced.  The base files keep their inodes, modes, owners and groups, and
// the descriptors a message editor holds of them stay valid: what it writes
// afterwards lands in the base.  A run that fails before the switch record
// leaves the old base whole; a step of the switch that fails is tried again
// within the run, so that a run that fails there too ends with the new base,
// unless the failure persists: the run then ends keeping the journal and the
// new files, and the next run copies the switch through.  A run killed
// before the switch record leaves the old base (its next run deletes the new
// files), one killed after it the journal; a base is so the old one or the
// new one once the next run has begun.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/holders.h"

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
// at the time `now` (calendar seconds; message dates are local times),
// waiting up to `lock_wait_seconds` for the base's lock.  Ends the run when
// the base cannot be opened (fatal error 5), its lock stays held by another
// program (35), a program wrote to the base without the lock while the pack
// read it (33; the base stays as it was), or the new files cannot be written
// or switched (7): before the switch record the old base then stays whole;
// after it, the switch is finished by the next run.
PackResult pack_base(const std::string& hudson_dir, const std::function<KeepRule(int board)>& rule_of,
                     std::int64_t now, double lock_wait_seconds);

// Under the base's lock (waiting as pack_base does), carries through a switch
// an interrupted pack left in its journal, or deletes the new files of one
// that ended before its switch began.  Changes nothing and ends the run with
// fatal error 7 when the journal or the new files are not as a pack leaves
// them (a file named that is no base file, a length no such file can have, a
// new file missing or other than recorded), and with fatal error 7 keeping
// the journal when a step of the switch still fails after its retries.
// Costs no more than looking for the journal and the new files when there
// is none.
void recover_interrupted_pack(const std::string& hudson_dir, double lock_wait_seconds);

// What keeps recover_interrupted_pack from finishing the pack journal in
// `hudson_dir` (its switch record damaged, a new file missing or other than
// recorded), or none when there is no journal or nothing wrong with it.
// Reads without the lock and changes nothing.
std::optional<std::string> pack_journal_problem(const std::string& hudson_dir);

// The other processes that hold a file of the base in `hudson_dir` open (a
// message editor, most likely), as host::processes_holding sees them.
std::vector<host::FileHolder> base_holders(const std::string& hudson_dir);

// The calendar time of a header's post_date ("03-05-91") and post_time
// ("14:02") as a local time; none when they do not read as a date.  Years
// 80..99 are 19xx, 00..79 20xx.
std::optional<std::int64_t> header_time(const std::string& post_date, const std::string& post_time);
