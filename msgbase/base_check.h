// Checking the Hudson base against its headers, and repairing it from them.
//
// The headers (MSGHDR.BBS) are the base's truth: the index files and the info
// record only summarise them.  A run that ends half-way through adding a
// message, or another program's fault, can leave them disagreeing: an index
// record missing or naming another message, an info record counting a
// message that has no header, a header record cut short.  The check finds
// such faults; the repair rewrites the summaries from the headers, changing
// no header and no text.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "msgbase/message_base.h"

// The ways in which the index files and the info record of `base` disagree
// with its headers, each in words for the log (empty: none).  With `repair`,
// each is also mended and the in-memory index follows.  None, with the last
// error set, when a file cannot be read or a repair cannot be written.
//
// An index record of a deleted header may carry the number 65535 (-1), as message
// editors mark deletions, and a deleted header counts as no active message.
// MSGTOIDX.BBS is checked for its length only: editors keep names there in
// forms of their own.  A high_msg below the highest number of a header is
// raised to it; one above it is a harmless gap and stays.
std::optional<std::vector<std::string>> base_check(MessageBase& base, bool repair);

// Whether the summaries of `base` agree with its headers as far as can be
// seen without reading every header: the lengths of the files (whole header
// records, one index and one to-index record for each), the counts and the
// highest number of the info record against the index (an index record of
// 65535 counting as a deleted message), and the last header against its
// index record.  What it cannot see (an index record in the middle naming
// the wrong message, a deleted header whose index record keeps its number)
// only base_check finds.  None, with the last error set, when a file cannot
// be read.
std::optional<bool> base_summaries_agree(MessageBase& base);

// Runs base_check with repair on `base`, whose lock is held, logging each
// repair; a base that cannot be read or repaired is fatal error 7.
void repair_base_from_headers(MessageBase& base);

// How much of the base open_checked_base reads to check it.
enum class BaseCheck {
  summaries,     // base_summaries_agree, and base_check only when it finds a disagreement
  every_header,  // base_check, whatever the summaries say
};

// Opens the base in `hudson_dir` and, under its lock (waiting up to
// `lock_wait_seconds` for it, as base_lock does), checks it as `depth` says
// and repairs its summaries from its headers, logging each repair; the lock
// is given back before it returns.  The cheap check costs the same for a
// base of any size, so a run with little to do does not read every header.
// None when it cannot be opened (the reason, if any, printed and logged); a
// repair that cannot be written is fatal error 7.
std::optional<MessageBase> open_checked_base(const std::string& hudson_dir, double lock_wait_seconds,
                                             BaseCheck depth = BaseCheck::summaries);
