#include "msgbase/message_base.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "host/clock.h"
#include "host/error.h"
#include "host/lock.h"
#include "host/path.h"

namespace {

bool read_exact(host::File& file, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::optional<std::size_t> got = file.read_at(offset, out.data(), out.size());
  return got && *got == out.size();
}

// Notes that the message numbered `msg_num` is at `position`, unless an
// earlier position holds that number.
void note_first_position(const MessageBase& base, std::uint16_t msg_num, std::size_t position) {
  if (msg_num >= base.first_position.size()) {
    // Grown by halves at least, so that numbers noted in order cost no more
    // than a copy or two of the table.
    const std::size_t wanted = std::size_t{msg_num} + 1;
    base.first_position.resize(std::max(wanted, base.first_position.size() + base.first_position.size() / 2), -1);
  }
  std::int32_t& first = base.first_position[msg_num];
  if (first < 0) first = static_cast<std::int32_t>(position);
}

}  // namespace

void index_append(MessageBase& base, const IndexRecord& record) {
  if (!base.first_position.empty()) note_first_position(base, record.msg_num, base.index.size());
  base.index.push_back(record);
}

void index_cut(MessageBase& base, std::size_t count) {
  if (count >= base.index.size()) return;
  base.index.resize(count);
  base.first_position.clear();
}

namespace {

// Reads the info record, the lengths of the header and text files and (with
// `with_index`) the index of `base`, whose files are open, into its memory.
// False when a file cannot be read or holds more records than a base can;
// then `why`, when given, says which.
bool read_state(MessageBase& base, std::string* why, bool with_index = true) {
  std::array<std::uint8_t, kInfoRecordSize> info_bytes{};
  // A short record leaves the rest zero; a failed read leaves no base.
  if (!base.info.read_at(0, info_bytes.data(), info_bytes.size())) return false;
  base.info_record = decode_info(info_bytes);

  std::optional<std::uint64_t> header_bytes = base.hdr.length();
  std::optional<std::uint64_t> text_bytes = base.txt.length();
  if (!header_bytes || !text_bytes) return false;
  // The lengths are checked before anything is loaded: a damaged (or sparse)
  // file must not make the index take the memory of its claimed size.
  if (*header_bytes / kHeaderRecordSize > kMaxHeaderRecords) {
    if (why) {
      *why = "MSGHDR.BBS holds " + std::to_string(*header_bytes / kHeaderRecordSize) +
             " header records, more than the " + std::to_string(kMaxHeaderRecords) + " a message base can hold";
    }
    host::set_last_error(EFBIG);
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(*header_bytes / kHeaderRecordSize);
  base.txt_length = *text_bytes;
  // What was handed to the disk stays so; a file another program cut
  // shorter starts again from its new end.
  base.txt_written_back = std::min(base.txt_written_back, *text_bytes);
  base.hdr_written_back = std::min<std::uint64_t>(base.hdr_written_back, count * kHeaderRecordSize);
  if (!with_index) return true;

  base.index.clear();
  base.first_position.clear();
  base.index.reserve(count + 1);
  // Read a piece at a time: a run that only looks at the base touches no
  // more memory than the index itself.
  constexpr std::size_t kPieceRecords = 16384;
  std::array<std::uint8_t, kPieceRecords * kIndexRecordSize> piece;
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min(kPieceRecords, count - done);
    // A short index leaves the missing records zero; a failed read, no base.
    piece.fill(0);
    if (!base.idx.read_at(done * kIndexRecordSize, piece.data(), n * kIndexRecordSize)) return false;
    for (std::size_t p = 0; p < n; ++p) {
      base.index.push_back(decode_index(
          std::span<const std::uint8_t, kIndexRecordSize>(piece.data() + p * kIndexRecordSize, kIndexRecordSize)));
    }
    done += n;
  }
  return true;
}

// Loads the info record and (with `with_index`) the index of `base`, whose
// files are open.
std::optional<MessageBase> load(MessageBase base, std::string* why, bool with_index = true) {
  base.txt_written_back = UINT64_MAX;
  base.hdr_written_back = UINT64_MAX;
  if (!read_state(base, why, with_index)) return std::nullopt;
  return base;
}

// What the base's files may hold gathered in memory before it is written.
constexpr std::size_t kGatheredBytes = 256 * 1024;

// Holding the lock longer than this keeps a message editor waiting too long.
constexpr double kLockHoldSeconds = 0.1;
// How often a batch looks whether an editor asked for the lock.
constexpr double kUnlockRequestInterval = 0.05;
// Between two holds, the lock stays free this long, so that a program
// waiting for it gets it; or, when an editor asked, until that editor has
// had it, at most for kUnlockRequestWait.
constexpr double kLockGap = 0.002;
constexpr double kUnlockRequestWait = 1.0;

std::string unlock_request_path(const MessageBase& base) { return base.dir + "MBUNLOCK.NOW"; }

bool unlock_requested(const MessageBase& base) {
  // Only a base on disk has an editor to ask.
  return base.info.memory_bytes() == nullptr && host::resolve_existing(unlock_request_path(base)).has_value();
}

// In the middle of a batch the lock is waited for at least this long,
// whatever the run's wait: giving up there leaves the batch for the next
// run to undo, which costs more than waiting out an editor's save.
constexpr double kMidBatchLockWait = 10;

// Takes the lock of `base` and reads it afresh; ends the run when it cannot.
// `mid_batch`: the lock was let go in the middle of a batch, which is then
// left for the next run to undo.
void take_lock(MessageBase& base, bool mid_batch) {
  const double wait = mid_batch ? std::max(base.lock_wait_seconds, kMidBatchLockWait) : base.lock_wait_seconds;
  const host::LockOutcome outcome = host::lock_record(base.info, kBaseLockOffset, kBaseLockLength, 0);
  host::LockOutcome waited = outcome;
  if (outcome == host::LockOutcome::busy && wait > 0) {
    waited = host::lock_record(base.info, kBaseLockOffset, kBaseLockLength, wait);
  }
  if (waited == host::LockOutcome::busy) {
    console_error("\n  The message base %s is locked by another program (a message editor?) for more than %g seconds\n",
                  base.dir.empty() ? "in the current directory" : base.dir.c_str(), wait);
    if (mid_batch) {
      log_problem("The message base is locked by another program; the work under way is undone by the next run");
    } else {
      log_problem("The message base is locked by another program; the run stopped before changing it further");
    }
    fatal_error(FatalError::base_locked);
  }
  if (waited == host::LockOutcome::failed) fatal_error(FatalError::base_access);
  base.locked_since = host::monotonic_seconds();
  base.unlock_request_checked = base.locked_since;
  if (!read_state(base, nullptr)) fatal_error(FatalError::base_access);
}

// The writes gathered under the lock (base_gather_writes) go to the files
// before another program may have it: unlock_record writes them.  Should
// they fail, every later use of the base's files fails with that error, and
// the run ends at the next (a sync, a read, the next lock), before it can
// take them for written.
void release_lock(MessageBase& base) { host::unlock_record(base.info, kBaseLockOffset, kBaseLockLength); }

// What another program's save changes: the info record and the length of
// the headers.
struct SaveMark {
  std::array<std::uint8_t, kInfoRecordSize> info{};
  std::optional<std::uint64_t> headers;
  bool operator==(const SaveMark&) const = default;
};

SaveMark save_mark(MessageBase& base) {
  SaveMark mark;
  base.info.read_at(0, mark.info.data(), mark.info.size());
  mark.headers = base.hdr.length();
  return mark;
}

// Waits, with the lock free, until another program has had it: it was seen
// holding it and gave it back, or the base shows its save, or the request
// MBUNLOCK.NOW is gone; at most kUnlockRequestWait.
void wait_for_editor(MessageBase& base) {
  const double start = host::monotonic_seconds();
  const SaveMark before = save_mark(base);
  bool seen = false;
  for (int round = 0; host::monotonic_seconds() - start < kUnlockRequestWait; ++round) {
    const bool held = host::record_lock_holder(base.info, kBaseLockOffset, kBaseLockLength).has_value();
    if (held) seen = true;
    if (!held && (seen || !(save_mark(base) == before))) return;
    if (!held && round % 8 == 7 && !unlock_requested(base)) return;
    host::pause_for(kLockGap);
  }
}

}  // namespace

void base_lock(MessageBase& base) {
  if (base.lock_depth++ > 0) return;
  take_lock(base, false);
}

void base_unlock(MessageBase& base) {
  if (base.lock_depth == 0 || --base.lock_depth > 0) return;
  release_lock(base);
}

bool base_locked(const MessageBase& base) { return base.lock_depth > 0; }

void base_gather_writes(MessageBase& base) {
  // A message's five records are written in this order (see base_append):
  // the header still lands after its text.
  auto gathering = std::make_shared<host::WriteGathering>(kGatheredBytes);
  for (host::File* file : {&base.toidx, &base.info, &base.idx, &base.txt, &base.hdr}) file->gather_into(gathering);
}

void base_make_way(MessageBase& base) {
  if (base.lock_depth != 1) return;
  const double now = host::monotonic_seconds();
  bool asked = false;
  if (now - base.locked_since < kLockHoldSeconds) {
    if (now - base.unlock_request_checked < kUnlockRequestInterval) return;
    base.unlock_request_checked = now;
    asked = unlock_requested(base);
    if (!asked) return;
  } else {
    base.unlock_request_checked = now;
    asked = base.info.memory_bytes() == nullptr && unlock_requested(base);
  }
  release_lock(base);
  if (asked) {
    wait_for_editor(base);
  } else if (base.info.memory_bytes() == nullptr) {
    host::pause_for(kLockGap);
  }
  take_lock(base, true);
}

namespace {

std::optional<MessageBase> open_base_files(const std::string& hudson_dir, std::string* why, bool with_index) {
  MessageBase base;
  base.dir = hudson_dir;
  struct Slot {
    const char* name;
    host::File* file;
  };
  const Slot slots[] = {{"MSGIDX.BBS", &base.idx},
                        {"MSGINFO.BBS", &base.info},
                        {"MSGHDR.BBS", &base.hdr},
                        {"MSGTXT.BBS", &base.txt},
                        {"MSGTOIDX.BBS", &base.toidx}};
  for (const Slot& slot : slots) {
    std::optional<host::File> file = host::open_file(hudson_dir + slot.name, host::OpenMode::read_write_create);
    if (!file) return std::nullopt;
    *slot.file = std::move(*file);
  }
  return load(std::move(base), why, with_index);
}

}  // namespace

std::optional<MessageBase> base_open(const std::string& hudson_dir, std::string* why) {
  return open_base_files(hudson_dir, why, true);
}

std::optional<MessageBase> base_open_to_lock(const std::string& hudson_dir, std::string* why) {
  return open_base_files(hudson_dir, why, false);
}

std::optional<std::string> base_spelling_conflict(const std::string& hudson_dir) {
  for (const char* name : {"MSGIDX.BBS", "MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS", "ECHOMAIL.BBS"}) {
    const std::vector<std::string> spellings = host::spellings_of(hudson_dir + name);
    if (spellings.size() >= 2) return spellings[0] + " and " + spellings[1];
  }
  return std::nullopt;
}

std::optional<MessageBase> base_open_files(std::array<host::File, 5> files, std::string* why) {
  MessageBase base;
  base.idx = std::move(files[0]);
  base.info = std::move(files[1]);
  base.hdr = std::move(files[2]);
  base.txt = std::move(files[3]);
  base.toidx = std::move(files[4]);
  return load(std::move(base), why);
}

bool base_close(MessageBase& base) {
  base.background_sync.stop();
  // Closing MSGINFO.BBS releases the lock with it.
  base.lock_depth = 0;
  bool ok = true;
  for (host::File* file : {&base.idx, &base.info, &base.hdr, &base.txt, &base.toidx}) {
    if (!file->close()) ok = false;
  }
  return ok;
}

const InfoRecord& base_info(const MessageBase& base) { return base.info_record; }

int base_count(const MessageBase& base) { return static_cast<int>(base.index.size()); }

int base_find(const MessageBase& base, std::uint16_t msg_num) {
  if (msg_num > base.info_record.high_msg || msg_num < base.info_record.low_msg) return -1;
  if (base.first_position.empty()) {
    // Built at the first look for a number, not for every run that opens
    // the base.
    for (std::size_t p = 0; p < base.index.size(); ++p) note_first_position(base, base.index[p].msg_num, p);
  }
  if (msg_num >= base.first_position.size()) return -1;
  return base.first_position[msg_num];
}

bool base_read_header_at(MessageBase& base, int position, HeaderRecord& header) {
  if (position < 0) return false;
  std::array<std::uint8_t, kHeaderRecordSize> bytes{};
  if (!read_exact(base.hdr, static_cast<std::uint64_t>(position) * kHeaderRecordSize, bytes)) return false;
  header = decode_header(bytes);
  return true;
}

bool base_read_headers_at(MessageBase& base, int position, int count, std::vector<HeaderRecord>& headers) {
  headers.clear();
  if (position < 0 || count < 0) return false;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * kHeaderRecordSize);
  if (!read_exact(base.hdr, static_cast<std::uint64_t>(position) * kHeaderRecordSize, bytes)) return false;
  headers.reserve(static_cast<std::size_t>(count));
  for (std::size_t at = 0; at < bytes.size(); at += kHeaderRecordSize) {
    headers.push_back(decode_header(std::span<const std::uint8_t, kHeaderRecordSize>(bytes.data() + at, kHeaderRecordSize)));
  }
  return true;
}

bool base_read_header(MessageBase& base, std::uint16_t msg_num, HeaderRecord& header) {
  const int position = base_find(base, msg_num);
  return position >= 0 && base_read_header_at(base, position, header);
}

bool base_write_header(MessageBase& base, const HeaderRecord& header) {
  const int position = base_find(base, header.msg_num);
  if (position < 0) return false;
  const std::array<std::uint8_t, kHeaderRecordSize> bytes = encode_header(header);
  return base.hdr.write_at(static_cast<std::uint64_t>(position) * kHeaderRecordSize, bytes.data(), bytes.size());
}

bool base_write_attribute(MessageBase& base, int position, std::uint8_t msg_attr) {
  constexpr std::uint64_t kAttributeOffset = 24;
  if (position < 0 || static_cast<std::size_t>(position) >= base.index.size()) return false;
  return base.hdr.write_at(static_cast<std::uint64_t>(position) * kHeaderRecordSize + kAttributeOffset, &msg_attr, 1);
}

bool base_read_text_blocks(MessageBase& base, const HeaderRecord& header, std::vector<std::uint8_t>& blocks) {
  if (header.num_blocks < 0) return false;
  blocks.resize(static_cast<std::size_t>(header.num_blocks) * kTextBlockSize);
  return blocks.empty() || read_exact(base.txt, std::uint64_t{header.start_block} * kTextBlockSize, blocks);
}

std::string text_of_blocks(std::span<const std::uint8_t> blocks) {
  const std::size_t count = blocks.size() / kTextBlockSize;
  std::string text;
  text.reserve(count * kTextBlockChars);
  for (std::size_t b = 0; b < count; ++b) {
    text.append(text_block_chars(std::span<const std::uint8_t, kTextBlockSize>(blocks.data() + b * kTextBlockSize,
                                                                                kTextBlockSize)));
  }
  return text;
}

std::optional<std::string> base_read_text(MessageBase& base, const HeaderRecord& header) {
  std::vector<std::uint8_t> blocks;
  if (!base_read_text_blocks(base, header, blocks)) return std::nullopt;
  return text_of_blocks(blocks);
}

std::string pad_to_width(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, width));
  out.resize(width, ' ');
  return out;
}
