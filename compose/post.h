// Writing the messages of the point's user.
//
// Echomail goes into the Hudson base as a message editor saves it: marked as
// entered here and not yet sent, its position listed in ECHOMAIL.BBS, so that
// the next scan sends it.  Netmail goes into the netmail folder as the next
// n.MSG, marked local, for the mailer (or, with `mailer bso`, the scan) to
// send.  Both carry a MSGID of the point's address and a serial never used
// before (compose/msgid_serial.h), a PID and the CHRS kludge of their
// character set; echomail ends with a tear line and an origin line, netmail
// begins with the INTL, FMPT and TOPT kludges its routing needs.
//
// Whatever moment a run is stopped at, a message is in its store whole or
// not at all: the base takes it with its header written last (an earlier end
// leaves summaries the next run repairs from the headers, and no message),
// and ECHOMAIL.BBS lists its position, written through to the disk, before
// the header is written (a listed position without a message is passed over
// by the scan); a netmail is staged under a name no program lists and put in
// place whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compose/charset.h"
#include "frame/address.h"
#include "frame/areas.h"

struct RunConfig;
struct MessageBase;
struct NetmailFolder;

// A message to write, as the user gives it: every text in UTF-8.
struct PostRequest {
  std::string area;                      // echomail: the area's tag; empty for netmail
  std::optional<NetAddress> to_address;  // netmail: where it goes
  std::string from_name;
  std::string to_name;
  std::string subject;
  std::string body;  // lines ended by LF or CR LF
  Charset charset = Charset::cp437;
  std::string reply_to;  // the MSGID of the message answered ("2:250/10 1a2b3c4d"), empty for none
  std::string origin;    // echomail: the text of the origin line
  // netmail: attributes besides Local and Private (kMsgCrash, kMsgHold,
  // kMsgKillSent; msgbase/stored_message.h).
  std::uint16_t netmail_attributes = 0;
  // False for a request to an area manager, which reads every line of the
  // text as a request: a tear line would be one for an area named "---".
  bool tear_line = true;
};

// What was written.
struct PostResult {
  int board = 0;                     // echomail: its board, else 0
  std::uint16_t msg_num = 0;         // echomail: its number in the base
  std::uint32_t netmail_number = 0;  // netmail: n of n.MSG
  std::string msgid;                 // the MSGID's value, "2:250/10.5 1a2b3c4d"
  int approximated = 0;              // characters the character set lacks, written otherwise
};

// The fields of a message to store, in its character set: the names and the
// subject cut to their fields, and the text with CR line ends.
struct ComposedMessage {
  std::string from_name;  // at most 35 characters
  std::string to_name;    // at most 35 characters
  std::string subject;    // at most 71 characters
  std::string date_time;  // "25 Dec 26  17:40:00"
  std::string text;
  std::string msgid;
  int approximated = 0;
};

// What a message takes from the run besides the request.
struct ComposeContext {
  NetAddress own;          // the point's address (its fakenet address when it has one)
  std::uint32_t serial = 0;  // of the MSGID
  std::string date_time;   // "25 Dec 26  17:40:00"
  std::string utc_offset;  // of the local time the date is in: "+0100", "-0500"; empty when not known
  std::string tear_text;   // what follows "---", ended by CR (RunConfig::tear_text)
};

// The longest origin line, its " * Origin: " and address included.
inline constexpr std::size_t kOriginLineMax = 79;

// The text of the origin line of echomail from `from_name` when the user
// names none: the control file's origin line, the one the areas file begins
// with ("My point ! Sysop"), else the sender's name.
std::string default_origin(const RunConfig& config, const std::string& from_name);

// Makes the message of `request`: its fields and text in the request's
// character set.  The text is the kludges (INTL, FMPT and TOPT for netmail;
// MSGID, REPLY when answering, PID, CHRS, TZUTC with the offset of the local
// time of its date), the body with CR line ends, ended
// by a line end, then the tear line (unless the request has none) and, for
// echomail, the origin line with
// the own address, its text cut so that the line keeps to 79 characters.
ComposedMessage compose_message(const PostRequest& request, const ComposeContext& context);

// What keeps `request` from being written, in words for the user, or none:
// an area not carried in the base, a netmail without address, a name or
// the subject left empty (or blank), an echomail whose text, as composed with the
// run's settings, is longer than one message of the base holds.
std::optional<std::string> post_problem(const RunConfig& config, const AreaTable& areas, const PostRequest& request);

// Writes `message` into board `board` of `base` (whose files are open), from
// `own`, under the base's lock, and lists it in ECHOMAIL.BBS, as said
// above; returns its number.  A base that is full or cannot be written ends
// the run (fatal errors 32 and 7).
std::uint16_t write_local_echomail(MessageBase& base, int board, const ComposedMessage& message, const NetAddress& own);

// Writes `message` into the netmail folder as the next n.MSG, from `own` to
// `to`, Local and Private with `attributes` besides; returns n.  A message
// that cannot be written is fatal error 9.
std::uint32_t write_local_netmail(NetmailFolder& folder, const ComposedMessage& message, const NetAddress& own,
                                  const NetAddress& to, std::uint16_t attributes);

// Writes the message of `request`, which post_problem found nothing against,
// with a new MSGID serial: the serial file that cannot give one is fatal error
// 38.  Logs what was written.  The caller holds the point's lock (the serial
// file has one writer at a time) and has finished what an interrupted run
// left.  `msgid`, when given, is set to the message's MSGID before anything
// is written, so that a caller whose post ended in a fatal error can look
// for the message.
PostResult post_message(const RunConfig& config, const AreaTable& areas, const PostRequest& request,
                        std::string* msgid = nullptr);
