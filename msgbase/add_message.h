// Adding an echomail message to the open Hudson base.
#pragma once

#include <string>
#include <string_view>

#include "msgbase/hudson_records.h"

struct MessageBase;
struct StoredMsgHeader;

// The base's date and time fields made from a packet-form date text
// ("05 Mar 91  14:02:33" gives post_date "03-05-91" and post_time "14:02").
// Fields are taken by character position only; a month name that is not one
// of the twelve keeps its three characters.
struct HudsonDate {
  std::string post_date;
  std::string post_time;
};
HudsonDate hudson_date_fields(std::string_view date_time);

// Appends the message `header` with `text` to `base` at the next position:
// its text in new blocks behind the end of MSGTXT.BBS (start_block and
// num_blocks are set here), the info record counting it (high_msg raised to
// its number; total and board counts raised unless it is deleted), and its
// index records.  The five files are written in the order MSGTOIDX, MSGINFO,
// MSGIDX, MSGTXT, MSGHDR, each record at its final place.  False (with the
// last error set) when a write fails; what was written before it stays.
bool base_append(MessageBase& base, HeaderRecord header, std::string_view text);

// True when a message with `text` fits into `base`: its number stays within
// 32767, its header within 65,535 records and its text within the last text
// block.  A toss asks before it adds a message, so that a full base stops it
// before anything of the message is written.
bool base_has_room(const MessageBase& base, std::string_view text);

// True when a message with `text` fits even an empty base: false for a text
// of more text blocks than a base can number, which no pack makes room for.
bool base_can_ever_hold(std::string_view text);

// True when `base` has used more than 90% of its message numbers, header
// records or text blocks.
bool base_nearly_full(const MessageBase& base);

// The header of a new message of board `board`: the names, subject and date
// of `current`, everything else zero (its number, text blocks, addresses
// and attributes are the caller's to set).
HeaderRecord new_base_header(int board, const StoredMsgHeader& current);

// Appends one message to board `board` of `base`: the next message
// number, a header from the names, subject and date of `current`, and `text`
// stored byte for byte in new text blocks.  The five files are written in the
// order MSGTOIDX, MSGINFO, MSGIDX, MSGTXT, MSGHDR, each record at its final
// place.  Any failed write is fatal error 7 with the system's error text;
// what was written before it stays.  A base whose numbers or text blocks are
// used up (message number 32767, 65,535 headers, block number 65535) takes no
// more messages: nothing is written and the run ends with fatal error 7.
// Callers that can stop cleanly ask base_has_room first.
void add_message(MessageBase& base, int board, const StoredMsgHeader& current, std::string_view text);
