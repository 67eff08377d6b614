// The packet writer: the outbound echomail of one scan as one type-2 packet
// for the boss node, put into an ARCmail bundle.
//
// Each message goes in packed form: the packed-message header, the date, the
// names and the subject, an AREA line, a PID line (unless the text has one),
// the text (its tear and origin lines rewritten with -t or a `tearline`), and
// a SEEN-BY line, which always begins a line of its own.  The headers and the texts are written byte for byte; in
// everything else the writer adds, each LF is written as CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MessageBase;
struct RunState;

// A message a scan hands to the packet writer: where its header stands in
// the base (it is read and marked there, never looked up by number again),
// its number, and its attribute byte as the scan found it.
struct ExportItem {
  int position = 0;
  std::uint16_t msg_num = 0;
  std::uint8_t msg_attr = 0;
};

// The messages of one packet, in export order; a message of a board of two
// areas stands in it twice.
using ExportList = std::vector<ExportItem>;

// The name of a new outbound file: the calendar time in seconds as eight
// upper-case hex digits, a point and `extension` ("6769A2F1.PKT").
std::string packet_file_name(std::string_view extension);

// The name for a new outbound packet: packet_file_name's, unless that time
// (or a later one) named a packet of this point already, which the run's
// lock file remembers, or a file of that name lies in the outbound
// directory: then the next free time.  Two scans within one second so never
// name their packets alike.
std::string unique_packet_name(RunState& run);

// The 19-character packet date ("05 Dec 91  13:45:00") of a base header's
// post_date ("12-05-91") and post_time ("13:45").  A month outside 1..12
// keeps its two characters; missing characters count as blanks.
std::string packet_date_text(std::string_view post_time, std::string_view post_date);

// Writes the messages `list` of `base` into the new packet file `path`,
// written through to the disk, and counts them in the traffic table.  A
// packet that cannot be created or written, or a message text that cannot be
// read, is fatal error 12; a header that cannot be read, or that no longer
// carries its number, fatal error 11.
void write_packet_file(RunState& run, MessageBase& base, const ExportList& list, const std::string& path);

// Sends the messages `list` of `base` to the boss node exactly once: writes
// them into a new packet in the outbound directory, bundles the packet, has
// the bundle announced to the mailer and marks the messages as sent, in the
// order that scan_journal.h describes.  Ends the run as write_packet_file and
// send_packet do.
void write_packet(RunState& run, MessageBase& base, const ExportList& list);
