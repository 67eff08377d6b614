// The duplicate check of the toss: the messages stored before, by their keys.
//
// A message with a MSGID kludge is known by its MSGID and its area (none for
// netmail), one without by a digest of its area, sender, addressee, subject,
// date and text; a key is the 64-bit XXH3 hash of that.  A message whose key
// was stored before is a duplicate, and the toss passes over it.
//
// The keys live in DUPES.DAT in the base directory, eight bytes each (little
// endian), oldest first.  It follows the toss journal's batches: the file
// only grows inside a batch, its length before the batch is in the batch's
// beginning, the batch's keys are written through to the disk before its
// commit, and undoing the batch cuts the file back to that length (so that a
// killed toss never leaves a message marked as seen that was not stored).
// A run knows the last `dupes <count>` keys of the file.  The file may hold
// up to a quarter more (the oldest, which no run reads any more) and what
// the run adds; one that holds more, or ends inside a key, is rewritten
// whole with the last `count` keys (a new file that replaces the old one)
// when a run first opens it, before any batch begins and after an
// interrupted one was finished or undone.
//
// In memory the keys the run read are one open-addressing table of 64-bit
// words, loaded once and at most four fifths full: 10 bytes for each key
// kept (800 KB for the 80,000 of the default).  The keys the run adds go
// into a second table of their own that grows with them (8 to 20 bytes
// each), so that a full file does not make the big one grow.  The file
// stays open from the first batch that writes it to the end of the run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"

struct RunConfig;
struct StoredMsgHeader;

// The path of the duplicate file of `config`.
std::string dupes_path(const RunConfig& config);

// The length of the duplicate file of `config` now; 0 when there is none.
std::uint64_t dupes_file_length(const RunConfig& config);

// Cuts the duplicate file of `config` back to `length` bytes and writes it
// through to the disk: undoing a batch.  A file that is no longer than that
// stays as it is.  False, with the last error set, when that fails.
bool dupes_cut_back(const RunConfig& config, std::uint64_t length);

// The MSGID of a packed message's text `text`: what follows "\x01MSGID:" on
// a line of its own up to the line's end, without the blanks around it; none
// when there is no such line or it is empty.
std::optional<std::string_view> find_msgid(std::string_view text);

// The key of a message of area `area` (empty for netmail) with the header
// strings of `header` and the text `text`.
std::uint64_t message_key(std::string_view area, const StoredMsgHeader& header, std::string_view text);

// The keys of one run.
class DupeCheck {
 public:
  // The check of `config`; one that is turned off (`dupes off`) knows no key
  // and changes no file.  The duplicate file is read (and trimmed) when the
  // check is first asked, so that a run with nothing to toss never reads
  // it; one that cannot be read or rewritten is fatal error 7.
  explicit DupeCheck(const RunConfig& config);

  bool enabled() const { return enabled_; }

  // Whether `key` was stored before, in an earlier batch or this one.
  bool seen(std::uint64_t key);

  // Notes `key` as stored by the batch in flight.  The keys go to the
  // file a thousand at a time (a batch's keys may be in it before its
  // commit: undoing the batch cuts them off); one that cannot be written is
  // fatal error 7.
  void add(std::uint64_t key);

  // The length of the duplicate file with what was written of it.
  std::uint64_t length();

  // Appends the keys of the batch in flight to the file and hands them to
  // the disk; sync_batch then waits until they are on it.  Both come before
  // the batch's commit; in between the caller may write its other files
  // through, so that their writing overlaps.  False, with the last error
  // set, when that fails.
  bool write_batch();
  bool sync_batch();

 private:
  // An open-addressing table of keys, 0 standing for an empty slot: each
  // key at its home slot (picked by its high bits, in the keys' order) or
  // after it, and the keys in increasing order, so that a look for a key not
  // there ends at the first greater one.
  struct KeyTable {
    std::vector<std::uint64_t> slots;
    std::size_t homes = 0;  // the slots a key may have as its home; the rest are for runs past the last
    std::size_t used = 0;

    explicit KeyTable(std::size_t home_slots);
    std::size_t home_of(std::uint64_t key) const;
    bool contains(std::uint64_t key) const;
    // Adds `key`; the table grows when it would be more than four fifths
    // full.
    void insert(std::uint64_t key);
  };

  // Reads the duplicate file, the first time only.
  void load();

  // Writes the pending keys at the file's end.
  bool write_pending();

  std::string path_;
  std::string dir_;
  bool enabled_ = false;
  int count_ = 0;                     // how many keys the file keeps
  bool loaded_ = false;               // the file was read
  std::uint64_t length_ = 0;
  std::optional<host::File> file_;    // open once a batch wrote to it
  bool created_ = false;              // the run made the file: its name still to sync
  bool unsynced_ = false;             // keys written and not yet synced
  KeyTable read_{0};                  // the keys read from the file
  KeyTable added_{0};                 // the keys the run added
  // The keys of the batch in flight not yet written, as the file holds
  // them; written when full, so a batch of any size takes this much.
  std::array<std::uint8_t, 8192> pending_{};
  std::size_t pending_bytes_ = 0;
  std::uint64_t batch_start_ = 0;     // the file's length when the batch's first key went out
  bool batch_written_ = false;        // keys of the batch in flight went out
};
