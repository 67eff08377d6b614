#include "msgbase/pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/journal.h"
#include "frame/log.h"
#include "frame/text.h"
#include "host/clock.h"
#include "host/codec.h"
#include "host/error.h"
#include "host/file.h"
#include "host/path.h"
#include "msgbase/base_check.h"
#include "msgbase/hudson_records.h"
#include "msgbase/message_base.h"

namespace {

// The files a pack makes anew.  The first five always exist after
// base_open; the last two only when another program keeps them.
constexpr std::array<const char*, 7> kPackedFiles = {"MSGINFO.BBS",  "MSGIDX.BBS",   "MSGHDR.BBS",  "MSGTXT.BBS",
                                                     "MSGTOIDX.BBS", "ECHOMAIL.BBS", "LASTREAD.BBS"};
constexpr std::size_t kBaseFiles = 5;

// Journal records.  The switch names each new file with its length and
// CRC-32: its contents go into the base file of that name.  Copied says that
// every base file holds its new contents; only the clean-up is left.
constexpr std::uint8_t kSwitch = 'S';
constexpr std::uint8_t kCopied = 'C';

// A step of the switch that fails is tried this often within the run,
// this long apart, before the run ends and leaves the switch to the next.
constexpr int kSwitchAttempts = 3;
constexpr double kRetryPause = 0.05;

// A user's record of LASTREAD.BBS: one message number per board.
constexpr std::size_t kLastReadRecordSize = 2 * kBoardCount;
// No point has this many users; a longer LASTREAD.BBS in a journal is damage.
constexpr std::uint64_t kMaxLastReadLength = std::uint64_t{1} << 26;

// Headers read from MSGHDR.BBS at a time.
constexpr std::size_t kHeadersPerRead = 256;

// Bytes gathered before a write to a new file, and copied at a time.
constexpr std::size_t kWriteChunk = 1 << 20;

std::string new_file_path(const std::string& dir, std::string_view name) {
  return dir + ".MIRLET.PACK." + std::string(name);
}

std::string pack_journal_path(const std::string& dir) { return dir + "PACK.JNL"; }

// The pack runs the CRC over the new files three times (writing them,
// checking them, copying them).
std::uint32_t crc_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t n) {
  return crc32_update(crc, std::span<const std::uint8_t>(bytes, n));
}

// A new file as the switch record names it.
struct NewFile {
  std::string name;
  std::uint64_t length = 0;
  std::uint32_t crc = 0;
};

// A new file written in large pieces.
class Output {
 public:
  Output(std::string name, host::File file) : name_(std::move(name)), file_(std::move(file)) {}

  bool put(const std::uint8_t* bytes, std::size_t n) {
    buffer_.insert(buffer_.end(), bytes, bytes + n);
    written_ += n;
    crc_ = crc_update(crc_, bytes, n);
    return buffer_.size() < kWriteChunk || flush();
  }
  template <std::size_t N>
  bool put(const std::array<std::uint8_t, N>& bytes) {
    return put(bytes.data(), N);
  }
  bool flush() {
    if (buffer_.empty()) return true;
    const bool ok = file_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  // Writes the rest, syncs and closes the file.
  bool finish() { return flush() && file_.sync() && file_.close(); }
  std::uint64_t written() const { return written_; }
  NewFile record() const { return NewFile{name_, written_, crc_}; }

 private:
  std::string name_;
  host::File file_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = 0;
};

// Reads a file that is mostly read forward, a record or a message's text
// blocks at a time: a read that goes on from the one before (or skips less
// than kReadAheadBytes past it) and is not in the piece read last reads the
// next kReadAheadBytes, so that one host read serves many records; any other
// reads only what it asks for.  A read is answered as the file's own would
// be, short at its end.
class ReadAhead {
 public:
  explicit ReadAhead(host::File& file) : file_(file) {}

  // Copies up to `size` bytes from `offset` into `out`; the number copied,
  // or none when the file cannot be read.
  std::optional<std::size_t> read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) {
    const bool forward = !last_end_ || (offset >= *last_end_ && offset - *last_end_ < kReadAheadBytes);
    last_end_ = offset + size;
    if (offset < start_ || offset + size > start_ + length_) {
      if (size > kReadAheadBytes || !forward) return file_.read_at(offset, out, size);
      buffer_.resize(kReadAheadBytes);
      std::optional<std::size_t> got = file_.read_at(offset, buffer_.data(), buffer_.size());
      if (!got) return std::nullopt;
      start_ = offset;
      length_ = *got;
    }
    const std::size_t from = static_cast<std::size_t>(offset - start_);
    const std::size_t n = std::min(size, length_ - from);
    std::copy_n(buffer_.data() + from, n, out);
    return n;
  }

 private:
  static constexpr std::size_t kReadAheadBytes = 64 * 1024;
  host::File& file_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;  // the piece read last
  std::size_t length_ = 0;
  std::optional<std::uint64_t> last_end_;  // where the read before ended
};

// What the first pass learns of one header.
struct Seen {
  std::uint16_t msg_num = 0;
  std::uint8_t board = 0;
  bool deleted = false;
  bool waiting = false;                 // local echomail the scan has still to send
  std::optional<std::int64_t> written;  // when the message was written
};

// The headers of `base` in position order, read a chunk at a time and handed
// to `each(position, header)`.  False when MSGHDR.BBS cannot be read.
template <typename Each>
bool for_each_header(MessageBase& base, Each each) {
  const std::size_t count = base.index.size();
  std::vector<std::uint8_t> chunk(kHeadersPerRead * kHeaderRecordSize);
  for (std::size_t first = 0; first < count; first += kHeadersPerRead) {
    const std::size_t n = std::min(kHeadersPerRead, count - first);
    std::optional<std::size_t> got = base.hdr.read_at(first * kHeaderRecordSize, chunk.data(), n * kHeaderRecordSize);
    if (!got) return false;
    for (std::size_t i = 0; i < n && (i + 1) * kHeaderRecordSize <= *got; ++i) {
      const std::span<const std::uint8_t, kHeaderRecordSize> bytes(chunk.data() + i * kHeaderRecordSize,
                                                                   kHeaderRecordSize);
      if (!each(first + i, decode_header(bytes))) return false;
    }
  }
  return true;
}

// Which positions of the base a pack keeps, by the rules of each board.
std::vector<bool> choose_kept(const std::vector<Seen>& seen, const std::function<KeepRule(int board)>& rule_of,
                              std::int64_t now, std::vector<BoardPacked>& boards) {
  std::vector<bool> kept(seen.size(), false);
  std::array<std::optional<KeepRule>, 256> rules;
  std::array<int, 256> newer{};  // undeleted messages of the board behind the one looked at
  for (std::size_t p = seen.size(); p-- > 0;) {
    const Seen& s = seen[p];
    if (s.deleted) continue;
    if (!rules[s.board]) rules[s.board] = rule_of(s.board);
    const KeepRule& rule = *rules[s.board];
    const bool too_many = rule.count > 0 && newer[s.board] >= rule.count;
    const bool too_old =
        rule.days > 0 && s.written && *s.written < now - static_cast<std::int64_t>(rule.days) * 24 * 60 * 60;
    kept[p] = s.waiting || (!too_many && !too_old);
    ++newer[s.board];
  }
  std::array<BoardPacked, 256> packed{};
  for (std::size_t p = 0; p < seen.size(); ++p) {
    BoardPacked& b = packed[seen[p].board];
    ++b.before;
    if (!kept[p]) ++b.purged;
  }
  for (int board = 0; board < 256; ++board) {
    if (packed[board].before == 0) continue;
    packed[board].board = board;
    boards.push_back(packed[board]);
  }
  return kept;
}

// The new number of a message numbered `old` before the pack on a board
// whose kept messages had the old numbers and have the new numbers of
// `numbers` (sorted by old number): the new number of the last kept message
// at or below `old`, 0 when there is none.  A last-read pointer so mapped
// marks read what it marked read before.
std::uint16_t map_last_read(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& numbers, std::uint16_t old) {
  auto after = std::upper_bound(numbers.begin(), numbers.end(), old,
                                [](std::uint16_t value, const auto& entry) { return value < entry.first; });
  if (after == numbers.begin()) return 0;
  return std::prev(after)->second;
}

// The length of the file at `path`, 0 when it does not exist.
std::uint64_t file_length(const std::string& path) { return host::file_length(path).value_or(0); }

// The bytes of the file at `path`; none when it does not exist.  A file that
// exists and cannot be read is fatal error 7.
std::optional<std::vector<std::uint8_t>> read_optional_file(const std::string& path) {
  std::optional<host::File> file = host::open_file(path, host::OpenMode::read);
  if (!file) {
    if (!host::resolve_existing(path)) return std::nullopt;
    fatal_error(FatalError::base_access);
  }
  std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
  if (!bytes) fatal_error(FatalError::base_access);
  return bytes;
}

// Whether the new file `name` exists; none when that cannot be learned.
std::optional<bool> new_file_exists(const std::string& dir, std::string_view name) {
  if (host::resolve_existing(new_file_path(dir, name))) return true;
  if (host::last_error() != ENOENT) return std::nullopt;
  return false;
}

// Deletes the new files, those there are.  False when one exists and cannot
// be deleted.
bool delete_new_files(const std::string& dir) {
  bool ok = true;
  for (const char* name : kPackedFiles) {
    const std::string path = new_file_path(dir, name);
    if (host::resolve_existing(path) && !host::delete_file(path)) ok = false;
  }
  return ok;
}

// Ends the run with fatal error 7, keeping the last error, after `text` on
// the console and in the log.
[[noreturn]] void stop_pack(const std::string& text) {
  const int why = host::last_error();
  console_error("\n  %s\n", text.c_str());
  log_problem("%s", text.c_str());
  host::set_last_error(why);
  fatal_error(FatalError::base_access);
}

// Ends a pack that did not reach its switch with fatal error 7, the old base
// left as it was: the journal goes first (its switch record, if any was
// written, must not outlive the new files), then the new files.  When the
// journal cannot be removed, the new files stay with it and the next run
// finishes the switch.
[[noreturn]] void abandon_pack(const std::string& dir) {
  const int why = host::last_error();
  const std::string journal = pack_journal_path(dir);
  if ((!journal_exists(journal) || (journal_remove(journal) && host::sync_directory(dir))) && !delete_new_files(dir)) {
    log_problem("Unable to delete the new files of the abandoned pack; the next run deletes them");
  }
  host::set_last_error(why);
  fatal_error(FatalError::base_access);
}

// Runs `step` until it succeeds, at most kSwitchAttempts times, logging
// each failure that is tried again.  False when the last attempt failed too.
template <typename Step>
bool with_retries(const char* what, const std::string& name, Step step) {
  for (int attempt = 1;; ++attempt) {
    if (step()) return true;
    if (attempt == kSwitchAttempts) return false;
    const int why = host::last_error();
    log_problem("Pack: %s %s failed (%s); trying again", what, name.c_str(), host::last_error_text().c_str());
    host::pause_for(kRetryPause);
    host::set_last_error(why);
  }
}

// Reads the new file `file` names from its start, `kWriteChunk` bytes at a
// time, handing each piece to `each(offset, bytes, n)`.  False when it
// cannot be read, `each` fails, or its length or CRC differs from the
// record's (then with the last error EBADMSG).
template <typename Each>
bool read_new_file(const std::string& dir, const NewFile& file, Each each) {
  std::optional<host::File> in = host::open_file(new_file_path(dir, file.name), host::OpenMode::read);
  if (!in) return false;
  std::vector<std::uint8_t> chunk(kWriteChunk);
  std::uint64_t at = 0;
  std::uint32_t crc = 0;
  for (;;) {
    std::optional<std::size_t> got = in->read_at(at, chunk.data(), chunk.size());
    if (!got) return false;
    if (*got == 0) break;
    if (at + *got > file.length) break;  // longer than recorded
    crc = crc_update(crc, chunk.data(), *got);
    if (!each(at, chunk.data(), *got)) return false;
    at += *got;
  }
  if (at != file.length || crc != file.crc) {
    host::set_last_error(EBADMSG);
    return false;
  }
  return true;
}

// Copies the new file `file` into `target` from its start, cuts `target` to
// the new length and syncs it: the base file keeps its inode, its mode, its
// owner and its group, and the descriptors other programs hold of it.  Can
// be repeated.
bool copy_into(const std::string& dir, const NewFile& file, host::File& target) {
  return read_new_file(dir, file,
                       [&](std::uint64_t at, const std::uint8_t* bytes, std::size_t n) {
                         return target.write_at(at, bytes, n);
                       }) &&
         target.truncate(file.length) && target.sync();
}

// The longest a new file `name` can be, and the size of its records.
struct Shape {
  std::uint64_t max_length;
  std::uint64_t record;
};
Shape shape_of(std::string_view name) {
  if (name == "MSGINFO.BBS") return {kInfoRecordSize, kInfoRecordSize};
  if (name == "MSGIDX.BBS") return {kMaxHeaderRecords * kIndexRecordSize, kIndexRecordSize};
  if (name == "MSGHDR.BBS") return {kMaxHeaderRecords * kHeaderRecordSize, kHeaderRecordSize};
  if (name == "MSGTXT.BBS") return {kMaxTextBlocks * kTextBlockSize, kTextBlockSize};
  if (name == "MSGTOIDX.BBS") return {kMaxHeaderRecords * kToIndexRecordSize, kToIndexRecordSize};
  if (name == "ECHOMAIL.BBS") return {kMaxHeaderRecords * 2, 2};
  return {kMaxLastReadLength, 1};  // LASTREAD.BBS: a user's record may be cut short
}

std::vector<std::uint8_t> encode_switch(const std::vector<NewFile>& files) {
  host::ByteAppender out;
  for (const NewFile& f : files) {
    out.put_string(f.name);
    out.put_u64(f.length);
    out.put_u32(f.crc);
  }
  return out.bytes();
}

// The new files a switch record names; none, with `why` saying what is
// wrong, when it names a file that is not a base file, one twice, lacks one
// of the five, gives a length no such file can have, or lengths of the three
// files of one record a message that disagree.
std::optional<std::vector<NewFile>> decode_switch(std::span<const std::uint8_t> payload, std::string& why) {
  host::ByteReader in(payload);
  std::vector<NewFile> files;
  while (in.remaining() > 0) {
    if (in.remaining() < 2) {
      why = "its switch record is cut short";
      return std::nullopt;
    }
    const std::uint16_t name_length = in.get_u16();
    if (in.remaining() < std::size_t{name_length} + 8 + 4) {
      why = "its switch record is cut short";
      return std::nullopt;
    }
    const std::span<const std::uint8_t> name_bytes = in.get_bytes(name_length);
    NewFile f;
    f.name.assign(name_bytes.begin(), name_bytes.end());
    f.length = in.get_u64();
    f.crc = in.get_u32();
    if (std::find(kPackedFiles.begin(), kPackedFiles.end(), f.name) == kPackedFiles.end()) {
      why = "its switch record names a file that is no base file";
      return std::nullopt;
    }
    for (const NewFile& other : files) {
      if (other.name == f.name) {
        why = "its switch record names " + f.name + " twice";
        return std::nullopt;
      }
    }
    const Shape shape = shape_of(f.name);
    if (f.length > shape.max_length || f.length % shape.record != 0) {
      why = "its switch record gives " + f.name + " a length of " + std::to_string(f.length) + " bytes";
      return std::nullopt;
    }
    files.push_back(std::move(f));
  }
  const auto length_of = [&](std::string_view name) -> std::optional<std::uint64_t> {
    for (const NewFile& f : files) {
      if (f.name == name) return f.length;
    }
    return std::nullopt;
  };
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    if (!length_of(kPackedFiles[i])) {
      why = std::string("its switch record does not name ") + kPackedFiles[i];
      return std::nullopt;
    }
  }
  const std::uint64_t headers = *length_of("MSGHDR.BBS") / kHeaderRecordSize;
  if (*length_of("MSGIDX.BBS") != headers * kIndexRecordSize ||
      *length_of("MSGTOIDX.BBS") != headers * kToIndexRecordSize || *length_of("MSGINFO.BBS") != kInfoRecordSize) {
    why = "the lengths its switch record gives do not fit one another";
    return std::nullopt;
  }
  return files;
}

// The open base file `name` of `base`; the lists are opened here, into
// `extra`.  Null when a list that is to be switched is gone (its program
// removed it) or cannot be opened (then with the last error other than
// ENOENT).
host::File* target_file(MessageBase& base, const std::string& name, std::optional<host::File>& extra) {
  if (name == "MSGINFO.BBS") return &base.info;
  if (name == "MSGIDX.BBS") return &base.idx;
  if (name == "MSGHDR.BBS") return &base.hdr;
  if (name == "MSGTXT.BBS") return &base.txt;
  if (name == "MSGTOIDX.BBS") return &base.toidx;
  extra = host::open_file(base.dir + name, host::OpenMode::read_write);
  return extra ? &*extra : nullptr;
}

// Removes what the switch leaves: the new files, then the journal.
void clean_up(const std::string& dir) {
  for (const char* name : kPackedFiles) {
    const std::string path = new_file_path(dir, name);
    const bool gone = with_retries("deleting", path, [&] {
      return !host::resolve_existing(path) ? host::last_error() == ENOENT : host::delete_file(path);
    });
    if (!gone) stop_pack("The pack cannot delete " + path + "; the next run of MIRLET deletes it");
  }
  const std::string journal = pack_journal_path(dir);
  if (!with_retries("writing the directory of", journal, [&] { return host::sync_directory(dir); }) ||
      !with_retries("deleting", journal, [&] { return journal_remove(journal); })) {
    stop_pack("The pack cannot delete " + journal + "; the next run of MIRLET deletes it");
  }
}

// The switch, from its record on: copies each new file into its base file,
// records that in `journal`, and cleans up.  A step that still fails after
// its retries ends the run with fatal error 7, the journal kept for the next
// run to carry the switch through.
void carry_out_switch(MessageBase& base, const std::vector<NewFile>& files, Journal& journal) {
  const std::string& dir = base.dir;
  const auto failed = [&](const std::string& what) {
    stop_pack("The pack could not " + what +
              ".  The message base is half switched: do not use it before the next run of MIRLET, which "
              "finishes the pack");
  };
  for (const NewFile& f : files) {
    std::optional<host::File> extra;
    bool gone = false;
    const bool copied = with_retries("copying the new contents of", f.name, [&] {
      host::File* target = target_file(base, f.name, extra);
      if (target == nullptr) {
        gone = host::last_error() == ENOENT;
        return gone;
      }
      return copy_into(dir, f, *target);
    });
    if (!copied) failed("write the new contents of " + dir + f.name);
    if (gone) log_problem("Pack: %s went during the pack; it is not made anew", shown_path(dir + f.name).c_str());
    if (extra && !extra->close()) failed("close " + dir + f.name);
  }
  if (!with_retries("recording the switch in", pack_journal_path(dir),
                    [&] { return journal.append(kCopied, std::span<const std::uint8_t>()); })) {
    failed("record the end of the switch in " + pack_journal_path(dir));
  }
  clean_up(dir);
}

// Ends a recovery that finds the journal or the new files of an interrupted
// pack not as a pack leaves them, changing nothing.
[[noreturn]] void refuse_recovery(const std::string& dir, const std::string& why) {
  journal_damaged(pack_journal_path(dir), why + " (the .MIRLET.PACK.* files stay there for a look)");
}

// The pack itself, with the lock of `base` held.
PackResult pack_locked(MessageBase& base, const std::function<KeepRule(int board)>& rule_of, std::int64_t now) {
  const std::string& dir = base.dir;
  std::array<std::uint64_t, kBaseFiles> old_lengths{};
  for (std::size_t i = 0; i < kBaseFiles; ++i) old_lengths[i] = file_length(dir + kPackedFiles[i]);
  const std::array<std::uint8_t, kInfoRecordSize> old_info = encode_info(base.info_record);

  // First pass: what each message is.
  std::vector<Seen> seen;
  seen.reserve(base.index.size());
  if (!for_each_header(base, [&](std::size_t, const HeaderRecord& h) {
        Seen s;
        s.msg_num = h.msg_num;
        s.board = h.board;
        s.deleted = (h.msg_attr & kAttrDeleted) != 0;
        s.waiting = (h.msg_attr & kAttrLocal) != 0 && (h.msg_attr & kAttrUnexported) != 0;
        s.written = header_time(h.post_date, h.post_time);
        seen.push_back(s);
        return true;
      })) {
    fatal_error(FatalError::base_access);
  }

  PackResult result;
  const std::vector<bool> kept = choose_kept(seen, rule_of, now, result.boards);

  // The new numbers: kept messages 1..n in position order.
  std::vector<std::uint16_t> new_number(seen.size(), 0);
  std::unordered_map<std::uint16_t, std::uint16_t> renumbered;  // old number -> new, for reply links
  std::array<std::vector<std::pair<std::uint16_t, std::uint16_t>>, 256> board_numbers;
  std::uint16_t next = 0;
  for (std::size_t p = 0; p < seen.size(); ++p) {
    if (!kept[p]) continue;
    new_number[p] = ++next;
    renumbered.emplace(seen[p].msg_num, next);
    board_numbers[seen[p].board].emplace_back(seen[p].msg_num, next);
  }
  for (auto& numbers : board_numbers) {
    std::stable_sort(numbers.begin(), numbers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // Second pass: the new headers, indexes and texts, into the new files.
  if (!delete_new_files(dir)) fatal_error(FatalError::base_access);
  const auto create = [&](const char* name) {
    std::optional<host::File> file = host::open_file(new_file_path(dir, name), host::OpenMode::create);
    if (!file) abandon_pack(dir);
    return Output(name, std::move(*file));
  };
  std::vector<Output> out;
  for (std::size_t i = 0; i < kBaseFiles; ++i) out.push_back(create(kPackedFiles[i]));
  Output& info_out = out[0];
  Output& idx_out = out[1];
  Output& hdr_out = out[2];
  Output& txt_out = out[3];
  Output& toidx_out = out[4];

  InfoRecord info;
  const std::uint64_t old_blocks = base.txt_length / kTextBlockSize;
  std::uint64_t blocks = 0;
  std::vector<std::uint8_t> text;
  std::vector<std::uint8_t> to_index(kToIndexRecordSize);
  // Kept texts and addressee records come in increasing position: both files
  // are read ahead.
  ReadAhead txt_in(base.txt);
  ReadAhead toidx_in(base.toidx);
  const bool written = for_each_header(base, [&](std::size_t p, HeaderRecord h) {
    if (!kept[p]) return true;
    // The text blocks, as they are.
    std::uint64_t first = h.start_block;
    std::uint64_t n = h.num_blocks > 0 ? static_cast<std::uint64_t>(h.num_blocks) : 0;
    if (first >= old_blocks) n = 0;
    n = std::min(n, old_blocks - std::min(first, old_blocks));
    text.resize(n * kTextBlockSize);
    if (n > 0) {
      std::optional<std::size_t> got = txt_in.read_at(first * kTextBlockSize, text.data(), text.size());
      if (!got) return false;
      text.resize(*got / kTextBlockSize * kTextBlockSize);
      n = *got / kTextBlockSize;
    }
    h.msg_num = new_number[p];
    h.start_block = static_cast<std::uint16_t>(blocks);
    h.num_blocks = static_cast<std::int16_t>(n);
    for (std::int16_t* link : {&h.prev_reply, &h.next_reply}) {
      if (*link == 0) continue;
      auto found = renumbered.find(static_cast<std::uint16_t>(*link));
      *link = found == renumbered.end() ? 0 : static_cast<std::int16_t>(found->second);
    }
    blocks += n;
    // The addressee's record as the editor left it, when there is one.
    std::optional<std::size_t> got = toidx_in.read_at(p * kToIndexRecordSize, to_index.data(), kToIndexRecordSize);
    if (!got) return false;
    if (*got != kToIndexRecordSize) {
      const auto fresh = encode_to_index(h.to_name);
      std::copy(fresh.begin(), fresh.end(), to_index.begin());
    }
    ++info.total_active;
    if (h.board >= 1 && h.board <= kBoardCount) ++info.active[h.board - 1];
    return txt_out.put(text.data(), text.size()) && hdr_out.put(encode_header(h)) &&
           idx_out.put(encode_index(IndexRecord{h.msg_num, h.board})) &&
           toidx_out.put(to_index.data(), to_index.size());
  });
  if (!written) abandon_pack(dir);
  info.low_msg = next > 0 ? 1 : 0;
  info.high_msg = next;
  if (!info_out.put(encode_info(info))) abandon_pack(dir);
  for (Output& o : out) {
    if (!o.finish()) abandon_pack(dir);
  }

  // ECHOMAIL.BBS lists header positions, LASTREAD.BBS message numbers.
  std::vector<NewFile> switched;
  for (const Output& o : out) switched.push_back(o.record());
  const auto write_list = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
    Output o = create(name);
    if (!o.put(bytes.data(), bytes.size()) || !o.finish()) abandon_pack(dir);
    switched.push_back(o.record());
  };
  // A kept message's new position is its new number less one.
  std::optional<std::vector<std::uint8_t>> old_list = read_optional_file(dir + "ECHOMAIL.BBS");
  if (old_list) {
    std::vector<std::uint16_t> positions;
    for (std::uint16_t position : decode_number_list(*old_list)) {
      if (position >= new_number.size() || new_number[position] == 0) continue;
      positions.push_back(static_cast<std::uint16_t>(new_number[position] - 1));
    }
    write_list("ECHOMAIL.BBS", encode_number_list(positions));
  }
  std::optional<std::vector<std::uint8_t>> last_read = read_optional_file(dir + "LASTREAD.BBS");
  if (last_read) {
    // Whole user records are mapped; a record cut short stays as it is.
    const std::size_t whole = last_read->size() / kLastReadRecordSize * kLastReadRecordSize;
    std::vector<std::uint16_t> pointers =
        decode_number_list(std::span<const std::uint8_t>(last_read->data(), whole));
    for (std::size_t i = 0; i < pointers.size(); ++i) {
      const int board = static_cast<int>(i % kBoardCount) + 1;
      pointers[i] = map_last_read(board_numbers[board], pointers[i]);
    }
    std::vector<std::uint8_t> mapped = encode_number_list(pointers);
    mapped.insert(mapped.end(), last_read->begin() + static_cast<std::ptrdiff_t>(whole), last_read->end());
    write_list("LASTREAD.BBS", mapped);
  }

  // The base must not have changed meanwhile: a program that wrote to it
  // without taking the lock would lose what it wrote with the switch.
  std::array<std::uint8_t, kInfoRecordSize> info_now{};
  std::optional<std::size_t> got = base.info.read_at(0, info_now.data(), info_now.size());
  if (!got) abandon_pack(dir);
  if ((*got == info_now.size() && info_now != old_info) ||
      file_length(dir + "MSGHDR.BBS") != old_lengths[2] || file_length(dir + "MSGTXT.BBS") != old_lengths[3]) {
    if (!delete_new_files(dir)) log_problem("Unable to delete the new files of the pack; the next run deletes them");
    fatal_error(FatalError::base_changed);
  }
  // What is switched is what the record says, read back from the disk.
  for (const NewFile& f : switched) {
    if (!read_new_file(dir, f, [](std::uint64_t, const std::uint8_t*, std::size_t) { return true; })) {
      abandon_pack(dir);
    }
  }

  std::uint64_t new_total = 0;
  for (std::size_t i = 0; i < kBaseFiles; ++i) new_total += out[i].written();
  std::uint64_t old_total = 0;
  for (std::uint64_t length : old_lengths) old_total += length;
  result.bytes_freed = old_total > new_total ? old_total - new_total : 0;

  // The switch: recorded first, so that a run ending half-way through it is
  // finished by the next.  Starting the journal writes the directory through,
  // so the new files' names are on the disk before the switch is recorded.
  std::optional<Journal> journal = journal_start(pack_journal_path(dir));
  if (!journal || !journal->append(kSwitch, encode_switch(switched))) abandon_pack(dir);
  carry_out_switch(base, switched, *journal);
  return result;
}

// Reads two digits of `text` at `at`; none when they are no digits.
std::optional<int> two_digits(const std::string& text, std::size_t at) {
  if (text.size() < at + 2) return std::nullopt;
  const char a = text[at];
  const char b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

std::optional<std::int64_t> header_time(const std::string& post_date, const std::string& post_time) {
  const std::optional<int> month = two_digits(post_date, 0);
  const std::optional<int> day = two_digits(post_date, 3);
  const std::optional<int> year = two_digits(post_date, 6);
  if (!month || !day || !year || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  int hour = 0;
  int minute = 0;
  const std::optional<int> h = two_digits(post_time, 0);
  const std::optional<int> m = two_digits(post_time, 3);
  if (h && m && *h < 24 && *m < 60) {
    hour = *h;
    minute = *m;
  }
  const int full_year = *year >= 80 ? 1900 + *year : 2000 + *year;
  return host::local_calendar_time(full_year, *month, *day, hour, minute);
}

PackResult pack_base(const std::string& hudson_dir, const std::function<KeepRule(int board)>& rule_of,
                     std::int64_t now, double lock_wait_seconds) {
  // The pack reads every header anyway, and builds the new base from the
  // summaries: they are checked against every header first.
  std::optional<MessageBase> opened = open_checked_base(hudson_dir, lock_wait_seconds, BaseCheck::every_header);
  if (!opened) fatal_error(FatalError::open_base);
  MessageBase& base = *opened;
  PackResult result;
  {
    // From here to the end of the switch no program that keeps to the lock
    // changes the base; taking it reads the base afresh.
    BaseLockHold hold(base);
    result = pack_locked(base, rule_of, now);
  }
  if (!base_close(base)) fatal_error(FatalError::close_base);
  return result;
}

void recover_interrupted_pack(const std::string& hudson_dir, double lock_wait_seconds) {
  const std::string& dir = hudson_dir;
  const std::string path = pack_journal_path(dir);
  bool any_new = false;
  for (const char* name : kPackedFiles) {
    const std::optional<bool> exists = new_file_exists(dir, name);
    if (!exists) fatal_error(FatalError::base_access);
    any_new = any_new || *exists;
  }
  if (!any_new && !journal_exists(path)) return;

  std::string why;
  std::optional<MessageBase> opened = base_open(dir, &why);
  if (!opened) {
    if (!why.empty()) {
      console_error("\n  %s\n", why.c_str());
      log_problem("%s", why.c_str());
    }
    fatal_error(FatalError::open_base);
  }
  MessageBase& base = *opened;
  base.lock_wait_seconds = lock_wait_seconds;
  bool switched = false;
  {
    BaseLockHold hold(base);
    // Read under the lock: the state is the one the pack left.
    std::optional<std::vector<JournalRecord>> records = journal_read(path);
    if (!records && journal_exists(path)) fatal_error(FatalError::base_access);
    const JournalRecord* switch_record = nullptr;
    bool copied = false;
    if (records) {
      for (const JournalRecord& record : *records) {
        if (record.kind == kSwitch && switch_record == nullptr) switch_record = &record;
        if (record.kind == kCopied && switch_record != nullptr) copied = true;
      }
    }
    if (switch_record != nullptr && !copied) {
      // Every new file is checked before the first is copied: a switch is
      // carried through whole, or not begun.
      std::string bad;
      const std::optional<std::vector<NewFile>> files = decode_switch(switch_record->payload, bad);
      if (!files) refuse_recovery(dir, bad);
      for (const NewFile& f : *files) {
        const std::optional<bool> exists = new_file_exists(dir, f.name);
        if (!exists) fatal_error(FatalError::base_access);
        if (!*exists) refuse_recovery(dir, "its new file " + new_file_path(dir, f.name) + " is missing");
        if (!read_new_file(dir, f, [](std::uint64_t, const std::uint8_t*, std::size_t) { return true; })) {
          if (host::last_error() != EBADMSG) fatal_error(FatalError::base_access);
          refuse_recovery(dir, "its new file " + new_file_path(dir, f.name) + " is not as PACK.JNL records it");
        }
      }
      std::optional<Journal> journal = journal_continue(path);
      if (!journal) fatal_error(FatalError::base_access);
      log_event("Finishing the pack of the message base that an earlier run began");
      carry_out_switch(base, *files, *journal);
      switched = true;
    } else {
      // A switch copied whole, or none begun: what is left is clearing up;
      // without a switch the new files belong to a pack that left the old
      // base whole.
      clean_up(dir);
    }
  }
  if (switched) {
    // The base the switch left is checked against every header, as the base
    // after any recovery is; the lock taken afresh reads it as it now stands.
    BaseLockHold hold(base);
    repair_base_from_headers(base);
  }
  if (!base_close(base)) fatal_error(FatalError::close_base);
}

std::vector<host::FileHolder> base_holders(const std::string& hudson_dir) {
  std::vector<std::string> paths;
  for (const char* name : kPackedFiles) paths.push_back(hudson_dir + name);
  return host::processes_holding(paths);
}

std::optional<std::string> pack_journal_problem(const std::string& hudson_dir) {
  const std::string path = pack_journal_path(hudson_dir);
  if (!journal_exists(path)) return std::nullopt;
  const std::optional<std::vector<JournalRecord>> records = journal_read(path);
  if (!records) return "it cannot be read: " + host::last_error_text();
  const JournalRecord* switch_record = nullptr;
  for (const JournalRecord& record : *records) {
    if (record.kind == kSwitch && switch_record == nullptr) switch_record = &record;
    // A switch copied whole leaves nothing to check: what is left is clearing up.
    if (record.kind == kCopied && switch_record != nullptr) return std::nullopt;
  }
  if (switch_record == nullptr) return std::nullopt;
  std::string bad;
  const std::optional<std::vector<NewFile>> files = decode_switch(switch_record->payload, bad);
  if (!files) return bad;
  for (const NewFile& f : *files) {
    const std::optional<bool> exists = new_file_exists(hudson_dir, f.name);
    if (!exists) return "its new file " + new_file_path(hudson_dir, f.name) + " cannot be looked for";
    if (!*exists) return "its new file " + new_file_path(hudson_dir, f.name) + " is missing";
    if (!read_new_file(hudson_dir, f, [](std::uint64_t, const std::uint8_t*, std::size_t) { return true; })) {
      return "its new file " + new_file_path(hudson_dir, f.name) + " is not as the journal records it";
    }
  }
  return std::nullopt;
}
