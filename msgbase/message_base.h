// The open Hudson message base.
//
// At most one base is open at a time; its state (the five open files, the
// info record and the in-memory index) is process-wide.  The inbound run opens
// it once for a whole toss, each scan for its own pass.  Messages are
// addressed by position (the index of their record in MSGHDR.BBS) or by
// message number.  Headers are read and written one record at a time, with
// one positioned read or write each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "msgbase/hudson_records.h"

// Opens the base in the directory prefix `hudson_dir` (upper case, ending in
// "\"; empty: the current directory): the five files, each created empty when
// missing, then the info record and the index.  A missing or short info record
// reads as zeros; a short MSGIDX.BBS leaves the missing index records zero.
// The message count is the length of MSGHDR.BBS divided by 187.  False when a
// file cannot be opened.
bool base_open(const std::string& hudson_dir);

// Closes the base.  False when a file reported an error on closing.
bool base_close();

// True while the base is open.
bool base_is_open();

// The info record as last read or written.
const InfoRecord& base_info();

// The number of messages (header records) in the base.
int base_count();

// The position of the first message numbered `msg_num`, or -1.  Numbers
// outside low_msg..high_msg are not looked for.  The index is held in memory,
// so finding costs no file access.
int base_find(std::int16_t msg_num);

// Reads the header of the message numbered `msg_num` / at `position`.
bool base_read_header(std::int16_t msg_num, HeaderRecord& header);
bool base_read_header_at(int position, HeaderRecord& header);

// Rewrites the header record of the message `header.msg_num`.
bool base_write_header(const HeaderRecord& header);

// The text of the message `header` describes, assembled from its text blocks;
// none when the blocks cannot be read.
std::optional<std::string> base_read_text(const HeaderRecord& header);

// `text` padded with blanks to `width` characters, or cut to them.
std::string pad_to_width(std::string_view text, std::size_t width);
