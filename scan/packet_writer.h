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

#include <array>
#include <optional>

#include "frame/address.h"
#include "msgbase/hudson_records.h"
#include "packet/packet_file.h"
#include "packet/packet_format.h"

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

// The name of an outbound file made at the calendar time `seconds`: eight
// upper-case hex digits, a point and `extension` ("6769A2F1.PKT").
std::string packet_file_name(std::uint32_t seconds, std::string_view extension);

// The name for a new outbound packet: packet_file_name's, unless that time
// (or a later one) named a packet of this point already, which the run's
// lock file remembers, or a file of that name lies in the outbound
// directory: then the next free time.  Two scans within one second so never
// name their packets alike.  A name the lock file cannot be made to keep is
// fatal error 12, before any packet has it.
std::string unique_packet_name(RunState& run);

// The 19-character packet date ("05 Dec 91  13:45:00") of a base header's
// post_date ("12-05-91") and post_time ("13:45").  A month outside 1..12
// keeps its two characters; missing characters count as blanks.
std::string packet_date_text(std::string_view post_time, std::string_view post_date);

// The packet of one scan, written as the scan finds its messages: each
// header is read once, by the scan, and its message goes into the packet
// file (made under a staging name with the first message) at once, in large
// writes.
class PacketInProgress {
 public:
  PacketInProgress(RunState& run, MessageBase& base);

  // Adds the message of `header`, read at `position` of the base, and counts
  // it in the traffic table.  A packet that cannot be created or written, or
  // a message text that cannot be read, is fatal error 12.
  void add(const HeaderRecord& header, int position);

  bool empty() const { return list_.empty(); }

  // Ends the packet, written through to the disk, and sends it to the boss
  // node exactly once: the packet gets its name in the outbound directory,
  // is bundled, the bundle announced to the mailer and the messages marked
  // as sent, in the order that scan_journal.h describes.  Ends the run as
  // send_packet does.  Nothing when no message was added.
  void send();

 private:
  void start();

  RunState& run_;
  MessageBase& base_;
  NetAddress own_;
  NetAddress boss_;
  bool pid_wanted_ = false;
  bool rewrite_ = false;
  std::string seen_by_;
  std::string name_;
  std::array<std::uint8_t, kPackedMsgHeaderSize> packed_{};
  std::optional<PacketFile> file_;
  ExportList list_;
};

// Sends the messages `list` of `base` as one packet, as PacketInProgress
// does, reading each header at its position: a header that cannot be read,
// or that no longer carries its number, is fatal error 11.
void write_packet(RunState& run, MessageBase& base, const ExportList& list);
