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
// The file is kept to the last `dupes <count>` keys by rewriting it whole
// (a new file that replaces the old one) when a run first opens it, before
// any batch begins and after an interrupted one was finished or undone; in
// between it holds those and what the run adds.
//
// In memory the keys are one open-addressing table of 64-bit words, loaded
// once per run: 8 to 16 bytes for each key.
#pragma once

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
  // and changes no file.  Reads (and trims) the duplicate file; one that
  // cannot be read or rewritten is fatal error 7.
  explicit DupeCheck(const RunConfig& config);

  bool enabled() const { return enabled_; }

  // Whether `key` was stored before, in an earlier batch or this one.
  bool seen(std::uint64_t key) const;

  // Notes `key` as stored by the batch in flight.
  void add(std::uint64_t key);

  // The length of the duplicate file with what was written of it.
  std::uint64_t length() const { return length_; }

  // Appends the keys of the batch in flight to the file and writes it
  // through to the disk; called before the batch's commit.  False, with the
  // last error set, when that fails.
  bool write_batch();

 private:
  void insert(std::uint64_t key);
  bool contains(std::uint64_t key) const;

  std::string path_;
  std::string dir_;
  bool enabled_ = false;
  std::uint64_t length_ = 0;
  std::vector<std::uint64_t> table_;  // 0 stands for an empty slot
  std::size_t used_ = 0;
  std::vector<std::uint64_t> batch_;  // the keys of the batch in flight
};
