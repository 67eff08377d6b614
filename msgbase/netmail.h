// The netmail folder: one stored message per file, named by its number
// ("12.MSG"), in the netmail directory.
//
// A new message gets the largest number in the folder plus one.  The folder is
// listed once, when the first number is needed; after that the numbers the run
// has used are remembered, so writing n messages costs one listing, not n.
// Files are created exclusively: a number that another program has taken in
// the meantime is passed over for the next one, and no stored message is ever
// replaced.
//
// A message is first written whole under a staging name that no program
// lists (".MIRLET.<n>.NEW", a hidden name), then put in place as n.MSG by a
// rename: other programs never see a message half written, and the toss puts
// a packet's netmail in place only once the packet is safely stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/address.h"
#include "host/background_sync.h"
#include "host/dir.h"
#include "host/folder.h"

struct RunConfig;
struct StoredMsgHeader;
struct PackedMsgHeader;

struct NetmailFolder {
  std::string dir;                        // directory prefix, upper case, ending in "\" (or empty)
  std::optional<std::uint32_t> highest;   // highest number known; none until the folder is listed
  std::vector<std::uint32_t> staged;      // numbers written under staging names, not yet in place
  // The directory, held open once the first message is staged, so that each
  // further message costs no walk of its path.
  std::optional<host::Folder> open;
  // Has the staged files written through in the background while more are
  // staged, so that the sync of the commit finds little left.  Declared
  // after the folder: it stops before the folder closes.
  host::BackgroundSync background_sync;
};

// The folder's directory, held open from the first call on; null, with the
// last error set, when it cannot be opened.
host::Folder* netmail_directory(NetmailFolder& folder);

// Logs each symbolic link that `search`, a search of the folder `dir`,
// passed over: "<dir><name> is a symbolic link: passed over".  A link in a
// mail folder is never read nor written (it may lead out of the folder); it
// is left where it is, for the user to see to.
void log_links_passed_over(const host::DirSearch& search, std::string_view dir);

// The staging name of message `number` in the folder `dir`.
std::string staged_message_path(const std::string& dir, std::uint32_t number);

// The numbers of the staged messages that lie in the folder `dir` (left by
// an interrupted run), in directory order.
std::vector<std::uint32_t> staged_messages_in(const std::string& dir);

// The number of a stored-message file name: all of its leading decimal digits
// ("0042.MSG" is 42, "10000.MSG" is 10000); 0 when it begins with none.
std::uint32_t stored_message_number(std::string_view name);

// The number for the next stored message: 1 for an empty folder, else the
// largest number in the folder (or used by this run) plus one.  0 when the
// numbers are used up.
std::uint32_t next_msg_number(NetmailFolder& folder);

// Stages an inbound netmail message: a header with the names, subject and
// date of `current` and the addresses, attribute and cost of `packed`,
// followed by `text`, under the staging name of the next free number, which
// it returns (and adds to `folder.staged`).  0, with the last error set, when
// the message could not be written whole.
std::uint32_t stage_netmail(NetmailFolder& folder, const StoredMsgHeader& current, const PackedMsgHeader& packed,
                            std::string_view text);

// Writes the messages staged so far (folder.staged) and their names
// through to the disk (host::sync_files_in).  False, with the last error
// set, when a sync failed.
bool sync_staged(NetmailFolder& folder);

// Puts staged message `number` in place: n.MSG, or the next free number when
// another program has taken n meanwhile.  Returns the number it took; none,
// with the last error set, when the rename failed.  A staged file that is no
// longer there (put in place before a crash) is taken as done: `number`.
std::optional<std::uint32_t> publish_staged(NetmailFolder& folder, std::uint32_t number);

// Puts every message of `folder.staged` in place, in order, and empties the
// list.  False when one could not be put in place; the rest stay staged.
// Each message that had to take another number than it was staged under is
// logged.
bool publish_all_staged(NetmailFolder& folder);

// Stages and at once puts in place an inbound netmail message, as
// stage_netmail describes.  Returns its number, 0 when it could not be
// written.
std::uint32_t write_netmail(NetmailFolder& folder, const StoredMsgHeader& current, const PackedMsgHeader& packed,
                            std::string_view text);

// Writes a message of the point's user, `header` as it is and `text`, as
// the next free n.MSG, as a message editor saves one: whole under its
// staging name and written through to the disk, then put in place and the
// folder's entries written through.  Returns n; none, with the last error
// set, when it could not be written (a staged file left by a run stopped
// half-way is removed by the next run's recovery).
std::optional<std::uint32_t> write_stored_message(NetmailFolder& folder, const StoredMsgHeader& header,
                                                  std::string_view text);

// Writes the file-attach message for the new bundle `bundle_name` (a file name
// in the outbound directory), from `origin` to `dest`: from "ARCmail" to
// "Sysop", private, file attached, kill when sent and local, with crash (-c)
// and hold (-h) as set, dated now.  Without a fakenet its text is the FMPT and
// FLAGS TFS kludge lines.  Logs "Generating netmail [n.MSG]".  The message is
// written through to the disk, and in place, before this returns.  A file
// that cannot be created or written, or a bundle path too long for the
// subject, is fatal error 9.
void write_attach_netmail(const RunConfig& config, NetmailFolder& folder, const NetAddress& origin,
                          const NetAddress& dest, std::string_view bundle_name);
