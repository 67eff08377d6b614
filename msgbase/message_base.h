// The Hudson message base: five fixed-record files in one directory.
//
// A MessageBase is the open base: it owns the five files, the info record
// and the in-memory index, and whoever reads or writes the base is handed it.
// base_open returns one; its files close when it goes away, and base_close
// closes them earlier with their errors reported.  Messages are addressed by
// position (the index of their record in MSGHDR.BBS) or by message number.
// Headers are read and written one record at a time, with one positioned read
// or write each.
//
// The base is shared with the user's message editor, which may write it at
// any moment.  Every change is made under the base's lock (kBaseLockOffset),
// taken by base_lock or a BaseLockHold, and what the base derives from its
// files (the info record, the index, the number of headers, the length of
// the text) is read afresh each time the lock is taken, so that a message
// the editor saved meanwhile is never overwritten.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/background_sync.h"
#include "host/file.h"
#include "msgbase/hudson_records.h"

// The state of an open base.  Its fields belong to the operations of this
// folder; everyone else uses the functions below.
struct MessageBase {
  std::string dir;   // the directory prefix the base was opened in
  host::File idx;    // MSGIDX.BBS
  host::File info;   // MSGINFO.BBS
  host::File hdr;    // MSGHDR.BBS
  host::File txt;    // MSGTXT.BBS
  host::File toidx;  // MSGTOIDX.BBS
  InfoRecord info_record;
  std::vector<IndexRecord> index;  // one per header record, in position order
  std::uint64_t txt_length = 0;    // the length of MSGTXT.BBS, kept as it grows
  // How far the host has been asked to start writing the appended text and
  // headers to the disk (see base_append), so that the sync that ends a
  // batch has little left to wait for.
  std::uint64_t txt_written_back = 0;
  std::uint64_t hdr_written_back = 0;
  // Has the text and headers synced in the background as they grow, so that
  // the disk keeps them piece by piece rather than all at the batch's sync.
  // Declared after the files: it stops before they close.
  host::BackgroundSync background_sync;
  std::vector<std::uint8_t> text_blocks;  // the text blocks of the message being added, reused
  // Message number -> its first position in the index (-1: none), so that
  // finding a message costs no pass over the index; one entry for each
  // number up to the highest in the index.  Made by the first look for a
  // number (base_find), kept up to date by appends from then on; empty
  // before.
  mutable std::vector<std::int32_t> first_position;
  // The base's lock: how long a run waits for it (MIRLET_LOCK_WAIT), how
  // often it is held now (takes nest), and since when.
  double lock_wait_seconds = 60;
  int lock_depth = 0;
  double locked_since = 0;
  double unlock_request_checked = 0;  // when MBUNLOCK.NOW was last looked for
};

// Opens the base in the directory prefix `hudson_dir` (upper case, ending in
// "\"; empty: the current directory): the five files, each created empty when
// missing, then the info record and the index.  A missing or short info record
// reads as zeros; a short MSGIDX.BBS leaves the missing index records zero.
// The message count is the length of MSGHDR.BBS divided by 187.  None when a
// file cannot be opened or holds more records than a base can; then `why`,
// when given, says which, in words for the user.
std::optional<MessageBase> base_open(const std::string& hudson_dir, std::string* why = nullptr);

// As base_open, except that the index is not read: the first base_lock reads
// it, as it reads it afresh anyway.  For a caller that takes the lock at once,
// so that opening costs one read of the index, not two.
std::optional<MessageBase> base_open_to_lock(const std::string& hudson_dir, std::string* why = nullptr);

// When the directory `hudson_dir` holds one of the base's files (or
// ECHOMAIL.BBS) in two spellings, the two names ("MSGHDR.BBS and
// msghdr.bbs"): two programs would then be using two bases.  None when each
// file has one name at most.
std::optional<std::string> base_spelling_conflict(const std::string& hudson_dir);

// A base whose five files are the in-memory files `files` (in the order
// MSGIDX, MSGINFO, MSGHDR, MSGTXT, MSGTOIDX), opened as base_open opens files
// on disk.  For fuzz targets and tests.
std::optional<MessageBase> base_open_files(std::array<host::File, 5> files, std::string* why = nullptr);

// Closes the files of `base`.  False when a file reported an error on
// closing.  The base reads and writes nothing afterwards.
bool base_close(MessageBase& base);

// The info record as last read or written.
const InfoRecord& base_info(const MessageBase& base);

// The number of messages (header records) in the base.
int base_count(const MessageBase& base);

// The position of the first message numbered `msg_num`, or -1.  Numbers
// outside low_msg..high_msg are not looked for.  The index is held in memory,
// so finding costs no file access.
int base_find(const MessageBase& base, std::uint16_t msg_num);

// The list of the local echomail waiting to be sent, ECHOMAIL.BBS, of the
// base in the directory prefix `hudson_dir`: the positions of its messages,
// as message editors write them.
inline std::string echomail_list_path(const std::string& hudson_dir) { return hudson_dir + "ECHOMAIL.BBS"; }

// Reads the header of the message numbered `msg_num` / at `position`.
bool base_read_header(MessageBase& base, std::uint16_t msg_num, HeaderRecord& header);
bool base_read_header_at(MessageBase& base, int position, HeaderRecord& header);
// Reads the `count` headers from `position` on with one read, for readers
// of many headers in a row.
bool base_read_headers_at(MessageBase& base, int position, int count, std::vector<HeaderRecord>& headers);

// Rewrites the header record of the message `header.msg_num`.
bool base_write_header(MessageBase& base, const HeaderRecord& header);

// Writes `msg_attr` as the attribute byte of the header record at
// `position`, and nothing else of it: a change that another program made to
// the record meanwhile stays.
bool base_write_attribute(MessageBase& base, int position, std::uint8_t msg_attr);

// The text of the message `header` describes, assembled from its text blocks;
// none when the blocks cannot be read.
std::optional<std::string> base_read_text(MessageBase& base, const HeaderRecord& header);

// The text blocks of the message `header` describes as they are in
// MSGTXT.BBS (each block's length byte and its 255 characters), into
// `blocks`; false when they cannot be read.  text_of_blocks assembles the
// text base_read_text gives from them.
bool base_read_text_blocks(MessageBase& base, const HeaderRecord& header, std::vector<std::uint8_t>& blocks);
std::string text_of_blocks(std::span<const std::uint8_t> blocks);

// Takes the lock of `base` (waiting up to its lock_wait_seconds while
// another program holds it), then reads afresh the info record, the number
// of headers, the length of the text and the index.  Takes nest: only the
// first takes the lock and reads, and the lock goes with the last
// base_unlock.  The lock still held by another program after the wait is
// fatal error 35, with a line that says so; a lock the host refuses, or
// files that cannot be read afresh, fatal error 7.
void base_lock(MessageBase& base);

// Gives back one take of the lock of `base`.  Releasing the lock itself
// cannot fail in a way that matters: it goes with the file at the latest.
void base_unlock(MessageBase& base);

// True while `base` holds its lock.
bool base_locked(const MessageBase& base);

// Has the base's files gather the writes of the messages added (host's
// WriteGathering): a batch of messages costs five writes of the host in all
// rather than five each.  What is gathered is written when the lock is
// released, before any read, length or sync of the files, and at their
// close; until then another process sees none of it, and a process that
// dies loses it (as if it had died before writing it: a batch's journal
// undoes the rest).  A failed write fails every later use of the files.
// For work that a journal guards and that syncs the base before it counts
// as done: the toss.
void base_gather_writes(MessageBase& base);

// Holds the lock of `base` for as long as it lives.
class BaseLockHold {
 public:
  explicit BaseLockHold(MessageBase& base) : base_(base) { base_lock(base_); }
  ~BaseLockHold() { base_unlock(base_); }
  BaseLockHold(const BaseLockHold&) = delete;
  BaseLockHold& operator=(const BaseLockHold&) = delete;

 private:
  MessageBase& base_;
};

// Called between two messages of a long batch that holds the lock of `base`
// once: when the lock has been held for a tenth of a second, or a message
// editor asked for it (by creating MBUNLOCK.NOW in the base directory), lets
// it go so that the editor can save its message, takes it again and reads
// the base afresh, as base_lock does (waiting at least ten seconds for it,
// whatever the run's wait: ending the run there would leave the batch to be
// undone).  Costs no host call otherwise.
void base_make_way(MessageBase& base);

// Appends `record` to the in-memory index of `base`.
void index_append(MessageBase& base, const IndexRecord& record);

// Cuts the in-memory index of `base` to its first `count` records; the
// numbers of the others are no longer found.
void index_cut(MessageBase& base, std::size_t count);

// `text` padded with blanks to `width` characters, or cut to them.
std::string pad_to_width(std::string_view text, std::size_t width);
