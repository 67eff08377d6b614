#include "msgbase/pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_map>
#include <utility>

#include "frame/fatal.h"
#include "frame/journal.h"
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

constexpr std::uint8_t kSwitch = 'S';  // journal record: the new files are whole; put them in place

// A user's record of LASTREAD.BBS: one message number per board.
constexpr std::size_t kLastReadRecordSize = 2 * kBoardCount;

// Headers read from MSGHDR.BBS at a time.
constexpr std::size_t kHeadersPerRead = 256;

// Bytes gathered before a write to a new file.
constexpr std::size_t kWriteChunk = 1 << 20;

std::string new_file_path(const std::string& dir, const char* name) { return dir + ".MIRLET.PACK." + name; }

std::string pack_journal_path(const std::string& dir) { return dir + "PACK.JNL"; }

// A new file written in large pieces.
class Output {
 public:
  explicit Output(host::File file) : file_(std::move(file)) {}

  bool put(const std::uint8_t* bytes, std::size_t n) {
    buffer_.insert(buffer_.end(), bytes, bytes + n);
    written_ += n;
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

 private:
  host::File file_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t written_ = 0;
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

// Deletes the new files of a pack that did not reach its switch.  False when
// one exists and cannot be deleted.
bool delete_new_files(const std::string& dir) {
  bool ok = true;
  for (const char* name : kPackedFiles) {
    const std::string path = new_file_path(dir, name);
    if (host::resolve_existing(path) && !host::delete_file(path)) ok = false;
  }
  return ok;
}

// Deletes the new files and ends the run with fatal error 7, the old base
// left as it was.
[[noreturn]] void abandon_pack(const std::string& dir) {
  const int why = host::last_error();
  delete_new_files(dir);
  journal_remove(pack_journal_path(dir));
  host::set_last_error(why);
  fatal_error(FatalError::base_access);
}

// Puts the new files named in the switch record `payload` in place of the
// old ones, then removes the journal.  Each step can be repeated: a new file
// already in place is no longer there under its new name.
void carry_out_switch(const std::string& dir, std::span<const std::uint8_t> payload) {
  host::ByteReader in(payload);
  while (in.remaining() >= 2) {
    const std::string name = in.get_string();
    if (std::find(kPackedFiles.begin(), kPackedFiles.end(), name) == kPackedFiles.end()) continue;
    const std::string from = new_file_path(dir, name.c_str());
    // A new file that is gone took its place before a crash; one that cannot
    // be looked at stops the switch, the journal kept.
    if (!host::resolve_existing(from)) {
      if (host::last_error() != ENOENT) fatal_error(FatalError::base_access);
      continue;
    }
    if (!host::replace_file(from, dir + name)) fatal_error(FatalError::base_access);
  }
  if (!host::sync_directory(dir) || !journal_remove(pack_journal_path(dir))) fatal_error(FatalError::base_access);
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
  std::optional<MessageBase> opened = open_checked_base(hudson_dir, lock_wait_seconds);
  if (!opened) fatal_error(FatalError::open_base);
  MessageBase& base = *opened;
  const std::string& dir = hudson_dir;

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

  // Second pass: the new headers, indexes and texts.
  if (!delete_new_files(dir)) fatal_error(FatalError::base_access);
  std::vector<Output> out;
  for (std::size_t i = 0; i < kBaseFiles; ++i) {
    std::optional<host::File> file = host::open_file(new_file_path(dir, kPackedFiles[i]), host::OpenMode::create);
    if (!file) abandon_pack(dir);
    out.emplace_back(std::move(*file));
  }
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
  const bool written = for_each_header(base, [&](std::size_t p, HeaderRecord h) {
    if (!kept[p]) return true;
    // The text blocks, as they are.
    std::uint64_t first = h.start_block;
    std::uint64_t n = h.num_blocks > 0 ? static_cast<std::uint64_t>(h.num_blocks) : 0;
    if (first >= old_blocks) n = 0;
    n = std::min(n, old_blocks - std::min(first, old_blocks));
    text.resize(n * kTextBlockSize);
    if (n > 0) {
      std::optional<std::size_t> got = base.txt.read_at(first * kTextBlockSize, text.data(), text.size());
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
    std::optional<std::size_t> got = base.toidx.read_at(p * kToIndexRecordSize, to_index.data(), kToIndexRecordSize);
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
  std::vector<const char*> switched(kPackedFiles.begin(), kPackedFiles.begin() + kBaseFiles);
  // A kept message's new position is its new number less one.
  const std::string echomail_path = dir + "ECHOMAIL.BBS";
  std::optional<std::vector<std::uint8_t>> old_list = read_optional_file(echomail_path);
  if (old_list) {
    std::vector<std::uint16_t> positions;
    for (std::uint16_t position : decode_number_list(*old_list)) {
      if (position >= new_number.size() || new_number[position] == 0) continue;
      positions.push_back(static_cast<std::uint16_t>(new_number[position] - 1));
    }
    const std::vector<std::uint8_t> list = encode_number_list(positions);
    std::optional<host::File> file = host::open_file(new_file_path(dir, "ECHOMAIL.BBS"), host::OpenMode::create);
    if (!file) abandon_pack(dir);
    Output o(std::move(*file));
    if (!o.put(list.data(), list.size()) || !o.finish()) abandon_pack(dir);
    switched.push_back("ECHOMAIL.BBS");
  }
  const std::string last_read_path = dir + "LASTREAD.BBS";
  std::optional<std::vector<std::uint8_t>> last_read = read_optional_file(last_read_path);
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
    std::optional<host::File> file = host::open_file(new_file_path(dir, "LASTREAD.BBS"), host::OpenMode::create);
    if (!file) abandon_pack(dir);
    Output o(std::move(*file));
    if (!o.put(mapped.data(), mapped.size()) || !o.finish()) abandon_pack(dir);
    switched.push_back("LASTREAD.BBS");
  }

  // The base must not have changed meanwhile: a message editor that added a
  // message would lose it with the switch.
  std::array<std::uint8_t, kInfoRecordSize> info_now{};
  std::optional<std::size_t> got = base.info.read_at(0, info_now.data(), info_now.size());
  if (!got) abandon_pack(dir);
  if ((*got == info_now.size() && info_now != old_info) ||
      file_length(dir + "MSGHDR.BBS") != old_lengths[2] || file_length(dir + "MSGTXT.BBS") != old_lengths[3]) {
    delete_new_files(dir);
    fatal_error(FatalError::base_changed);
  }

  std::uint64_t new_total = 0;
  for (std::size_t i = 0; i < kBaseFiles; ++i) new_total += out[i].written();
  std::uint64_t old_total = 0;
  for (std::uint64_t length : old_lengths) old_total += length;
  result.bytes_freed = old_total > new_total ? old_total - new_total : 0;
  if (!base_close(base)) abandon_pack(dir);

  // The switch: recorded first, so that a run ending half-way through it is
  // finished by the next.  Starting the journal writes the directory through,
  // so the new files' names are on the disk before the switch is recorded.
  host::ByteAppender names;
  for (const char* name : switched) names.put_string(name);
  std::optional<Journal> journal = journal_start(pack_journal_path(dir));
  if (!journal || !journal->append(kSwitch, names.bytes())) abandon_pack(dir);
  carry_out_switch(dir, names.bytes());
  return result;
}

void recover_interrupted_pack(const std::string& hudson_dir) {
  const std::string path = pack_journal_path(hudson_dir);
  std::optional<std::vector<JournalRecord>> records = journal_read(path);
  if (!records && journal_exists(path)) fatal_error(FatalError::base_access);
  if (records) {
    for (const JournalRecord& record : *records) {
      if (record.kind == kSwitch) {
        carry_out_switch(hudson_dir, record.payload);
        return;
      }
    }
  }
  // No switch began: whatever new files there are belong to a pack that
  // left the old base whole.
  if (!delete_new_files(hudson_dir)) fatal_error(FatalError::base_access);
  if (records && !journal_remove(path)) fatal_error(FatalError::base_access);
}
