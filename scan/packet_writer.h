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

// The message numbers a scan hands to the packet writer, in export order.
using ExportList = std::vector<std::int16_t>;

// The name of a new outbound file: the calendar time in seconds as eight
// upper-case hex digits, a point and `extension` ("6769A2F1.PKT").
std::string packet_file_name(std::string_view extension);

// The 19-character packet date ("05 Dec 91  13:45:00") of a base header's
// post_date ("12-05-91") and post_time ("13:45").  A month outside 1..12
// keeps its two characters; missing characters count as blanks.
std::string packet_date_text(std::string_view post_time, std::string_view post_date);

// Writes the messages `list` of `base` into a new packet in the
// outbound directory, counts them in the traffic table, bundles the packet
// and, for a new bundle, writes its attach message.  A packet that cannot be
// created or written, or a message text that cannot be read, is fatal error
// 12; a header that cannot be read fatal error 11.
void write_packet(RunState& run, MessageBase& base, const ExportList& list);
