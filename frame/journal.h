// The journal of a run: what an interrupted run leaves for the next one to
// finish or to undo.
//
// A journal is a file of records appended one after the other.  A record is
// written through to the disk before the step it announces begins, so after
// a crash the last whole record tells where the run stood.  Each record is
//   u32 length of the payload, u8 kind, the payload, u32 CRC-32
// (the CRC over the length, the kind and the payload, little-endian).
// Reading stops at the first record that is cut short or fails its check:
// that is where the crashed run was writing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"

struct JournalRecord {
  std::uint8_t kind = 0;
  std::vector<std::uint8_t> payload;
};

class Journal {
 public:
  explicit Journal(host::File file) : file_(std::move(file)) {}

  // Appends a record and writes it through to the disk.  False when either
  // failed; the record may then be missing or cut short, which a reader
  // takes as the end of the journal.
  bool append(std::uint8_t kind, std::span<const std::uint8_t> payload);

  // Closes the journal's file; false when the host reports an error.  Its
  // records were written through when they were appended.
  bool close() { return file_.close(); }

 private:
  friend std::optional<Journal> journal_continue(std::string_view dos_path);
  host::File file_;
  std::uint64_t end_ = 0;
};

// Starts an empty journal at `dos_path`, replacing any there, its name
// written through to the disk with its directory.  None when it cannot be
// created or its directory not written through.
std::optional<Journal> journal_start(std::string_view dos_path);

// Opens the journal at `dos_path` to append to its whole records; whatever
// follows the last of them (a record cut short) is cut off first.  None when
// it cannot be opened, read or cut.
std::optional<Journal> journal_continue(std::string_view dos_path);

// The whole records of the journal at `dos_path`, in order; none when there
// is no journal.  A journal that cannot be read gives none too, with the
// last error set; the caller tells the two apart by journal_exists.
std::optional<std::vector<JournalRecord>> journal_read(std::string_view dos_path);

// True when a journal file exists at `dos_path`.
bool journal_exists(std::string_view dos_path);

// Removes the journal at `dos_path`.  True when it is gone (or was never
// there).
bool journal_remove(std::string_view dos_path);

// The CRC-32 (zip's, the one the records carry) of `crc`'s bytes followed
// by `bytes`; start with 0.  For files whose contents a journal vouches for.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// Ends the run because the journal at `dos_path` failed a check: says on
// the console and in the log which journal and `what` is wrong with it, and
// that nothing was changed, then fatal error 36.  The journal stays for the
// user to look at.
[[noreturn]] void journal_damaged(std::string_view dos_path, std::string_view what);

// The records of `bytes`, as journal_read finds them in a file.
std::vector<JournalRecord> journal_records(std::span<const std::uint8_t> bytes);
