// Tossing one inbound packet.
//
// Each packed message goes where its text says: echomail whose area tag is in
// the area table (with a board of 1..200) into that board of the open Hudson
// base, counted in the traffic table; netmail, and echomail of an area the
// point does not carry, into the netmail folder as a stored message.
#pragma once

#include <string>

#include "host/file.h"

class DupeCheck;
struct MessageBase;
struct RunState;
struct NetmailFolder;

struct TossResult {
  bool refused = false;  // the packet's password did not match; nothing was tossed
  bool damaged = false;  // not a type-2 packet, or too short for a header; nothing was tossed
  int messages = 0;      // packed messages processed, of every kind
  int duplicates = 0;    // of them, duplicates passed over
  // The base had no room for the next message: the packet's messages from
  // the one at offset `rest_offset` on were not tossed.
  bool full = false;
  std::uint64_t rest_offset = 0;
  // The packet ended inside this message (counting from 1; 0 when it did
  // not): a header, one of its four strings or its text was cut short.  The
  // messages before it were tossed, it and nothing after it.
  int cut_message = 0;
};

// Tosses the packet at `path` (the inbound directory and the file name) into
// `base` and `folder`: echomail is added to the base, netmail staged in the
// folder (the caller puts it in place once the packet is stored).  The toss
// stops before an echomail message the base has no room for, and says where
// in the packet it stopped.  A packet
// that is not of type 2, or too short for a packet header, is logged and
// reported damaged.  With a duplicate check `dupes`, a message it has seen
// is logged and passed over, and the key of each one stored noted in it.  A
// packet that cannot be opened is fatal error 2, a read error fatal error
// 3; a stored message that cannot be written is fatal error 9.
TossResult toss_packet(RunState& run, MessageBase& base, NetmailFolder& folder, const std::string& path,
                       DupeCheck* dupes = nullptr);

// Tosses the packet that `file` holds (open for reading, at its start; a file
// held in memory serves as well), as toss_packet does; `path` names it in
// the console and log lines.
TossResult toss_packet_file(RunState& run, MessageBase& base, NetmailFolder& folder, host::File& file,
                            const std::string& path, DupeCheck* dupes = nullptr);
