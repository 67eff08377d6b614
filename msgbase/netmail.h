// The netmail folder: one stored message per file, named by its number
// ("12.MSG"), in the netmail directory.
//
// A new message gets the largest number in the folder plus one.  The folder is
// listed once, when the first number is needed; after that the numbers the run
// has used are remembered, so writing n messages costs one listing, not n.
// Files are created exclusively: a number that another program has taken in
// the meantime is passed over for the next one, and no stored message is ever
// replaced.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/address.h"

struct RunConfig;
struct StoredMsgHeader;
struct PackedMsgHeader;

struct NetmailFolder {
  std::string dir;                        // directory prefix, upper case, ending in "\" (or empty)
  std::optional<std::uint32_t> highest;   // highest number known; none until the folder is listed
};

// The number of a stored-message file name: all of its leading decimal digits
// ("0042.MSG" is 42, "10000.MSG" is 10000); 0 when it begins with none.
std::uint32_t stored_message_number(std::string_view name);

// The number for the next stored message: 1 for an empty folder, else the
// largest number in the folder (or used by this run) plus one.  0 when the
// numbers are used up.
std::uint32_t next_msg_number(NetmailFolder& folder);

// Writes an inbound netmail message: a header with the names, subject and date
// of `current` and the addresses, attribute and cost of `packed`, followed by
// `text`.  Returns the new message's number, 0 when no file could be created.
// Errors while writing the file are not reported.
std::uint32_t write_netmail(NetmailFolder& folder, const StoredMsgHeader& current, const PackedMsgHeader& packed,
                            std::string_view text);

// Writes the file-attach message for the new bundle `bundle_name` (a file name
// in the outbound directory), from `origin` to `dest`: from "ARCmail" to
// "Sysop", private, file attached, kill when sent and local, with crash (-c)
// and hold (-h) as set, dated now.  Without a fakenet its text is the FMPT and
// FLAGS TFS kludge lines.  Logs "Generating netmail [n.MSG]".  A file that
// cannot be created, or a bundle path too long for the subject, is fatal
// error 9.
void write_attach_netmail(const RunConfig& config, NetmailFolder& folder, const NetAddress& origin,
                          const NetAddress& dest, std::string_view bundle_name);
