// Fatal ends of a run.
//
// A run ends early in one way only: end_run throws RunExit carrying the exit
// code, and the program entry catches it, closes the log and exits with that
// code.  Only the news server catches it besides, to refuse one post or end
// one reader's connection; nothing is rolled back: files stand as far as they
// were written.  fatal_error prints the numbered message first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The fatal errors of MIRLET.  The number of each is its exit code; the
// message texts stand in one table in fatal.cc.  Numbers 8 and 13 are not
// used, and 16 and 17 have no message of their own ("Unspecified fatal
// error").  Numbers from 24 on are the failures that a run reports instead
// of passing over them: another run at work, files that could not be
// written or removed, a full message base; and the end of a check that
// found problems.
enum class FatalError : int {
  memory = 1,                 // "Memory allocation failure"
  open_packet = 2,            // "Unable to open packet": a packet or stored message cannot be opened
  unpack_packet = 3,          // "Unable to unpack packet": a packet or stored message cannot be read
  not_type2 = 4,              // "Packet not FTSC type-2"
  open_base = 5,              // "Unable to open messagebase"
  close_base = 6,             // "Unable to close messagebase"
  base_access = 7,            // "Messagebase access failure", with the system's error text
  write_netmail = 9,          // "Unable to write netmail"
  open_control_file = 10,     // "Unable to open control file"
  read_message_header = 11,   // "Unable to read message header"
  create_packet = 12,         // "Unable to create packet"
  no_areas = 14,              // "Areas file is empty"
  open_bundle = 15,           // "Unable to read packet": a bundle cannot be opened
  bundle_length = 16,         // a bundle's length cannot be learned
  truncate_bundle = 17,       // a bundle cannot be truncated
  disk_full = 18,             // "Disk too full"
  write_message_header = 19,  // "Unable to write message header"
  parse_addresses = 20,       // "Unable to parse network addresses from control file"
  open_tossed_list = 21,      // "Unable to open tosslog file"
  open_log = 22,              // "Unable to open logfile"
  compress_template = 23,     // "Unable to parse 'compression' arguments"
  locked = 24,                // "Another MIRLET run is working on this point"
  write_log = 25,             // "Unable to write logfile"
  write_tossed_list = 26,     // "Unable to write tosslog file"
  write_history = 27,         // "Unable to write history file"
  remove_tossed = 28,         // "Unable to remove tossed file": a stored packet or stray message stays
  mailer_busy = 29,           // "Mailer busy": the boss's busy flag stays held
  write_flow_file = 30,       // "Unable to write flow file"
  release_busy_flag = 31,     // "Unable to remove busy flag"
  base_full = 32,             // the toss stopped before the base's message numbers or text blocks run out
  base_changed = 33,          // another program wrote to the base during a pack, which then left it as it was
  check_findings = 34,        // "Check found problems in the set-up": `mirlet check` listed what it found
  base_locked = 35,           // another program held the message base's lock past the wait; nothing was changed
  damaged_journal = 36,       // "Damaged journal": a run journal failed its checks; nothing was changed
  write_areas = 37,           // "Unable to write areas file": autoadd could not add an area
  msgid_serial = 38,          // "Unable to give out a MSGID": the serial file is damaged or cannot be written
  run_lock = 39,              // "Unable to take the run lock": its file cannot be made or opened
  nntp_listen = 40,           // "Unable to listen for news readers": `mirlet nntp` cannot take its address
};

// Thrown by end_run; caught only by the program entry.
struct RunExit {
  int code;
};

// Ends the run with exit code `code`.  Every open file is flushed and closed by
// the program entry.
[[noreturn]] void end_run(int code);

// The message of `error`; "Unspecified fatal error" for errors without a
// message of their own.
const char* fatal_message(FatalError error);

// Writes `error` on standard error (a line end and two blanks, the message, a
// line end) and ends the run with its number as exit code.  base_access
// carries the system's text for the last failed operation after its message;
// memory is also logged as an event.
[[noreturn]] void fatal_error(FatalError error);

// What and where of the latest failure of the host, as the line after a
// fatal error's message shows it ("/home/fido/base/msgtxt.bbs: No space
// left on device"); none when the host's latest word was no failure on a
// file or directory.
std::optional<std::string> failure_where();

// fatal_error with a line of its own after the message that says what and
// where: `where` (the path shown and the system's reason, e.g.
// "/home/fido/mirlet.ctl: No such file or directory"), also in the log.
[[noreturn]] void fatal_error_at(FatalError error, const std::string& where);

// A zeroed block of `n` + 1 bytes (a string of length `n`), for the copy of a
// text.  When the memory cannot be obtained: "Error: Out of memory." on
// standard error and the run ends with exit code 2.
std::string alloc_or_stop(std::size_t n);
