#include "msgbase/base_check.h"

#include <array>
#include <vector>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/text.h"
#include "msgbase/message_base.h"

namespace {

// Headers are read in pieces of this many records, so the check needs the
// same memory for a base of any size.
constexpr std::size_t kChunkRecords = 256;

bool matches_header(const IndexRecord& index, const HeaderRecord& header) {
  if (index.board != header.board) return false;
  if (index.msg_num == header.msg_num) return true;
  return (header.msg_attr & kAttrDeleted) != 0 && index.msg_num == kDeletedNumber;
}

// What the headers say the summaries should be.
struct Expected {
  std::size_t count = 0;                    // whole header records
  std::vector<std::size_t> wrong_index;     // positions whose index record disagrees
  std::vector<IndexRecord> index_of_wrong;  // the records they should hold
  std::int16_t total_active = 0;
  std::array<std::int16_t, kBoardCount> active{};
  std::uint16_t highest = 0;
};

std::optional<Expected> expected_from_headers(MessageBase& base, std::uint64_t header_bytes) {
  Expected e;
  e.count = static_cast<std::size_t>(header_bytes / kHeaderRecordSize);
  std::vector<std::uint8_t> chunk(kChunkRecords * kHeaderRecordSize);
  for (std::size_t first = 0; first < e.count; first += kChunkRecords) {
    const std::size_t n = std::min(kChunkRecords, e.count - first);
    std::optional<std::size_t> got = base.hdr.read_at(first * kHeaderRecordSize, chunk.data(), n * kHeaderRecordSize);
    if (!got || *got != n * kHeaderRecordSize) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      const HeaderRecord h = decode_header(
          std::span<const std::uint8_t, kHeaderRecordSize>(chunk.data() + i * kHeaderRecordSize, kHeaderRecordSize));
      const std::size_t p = first + i;
      const IndexRecord have = p < base.index.size() ? base.index[p] : IndexRecord{};
      if (!matches_header(have, h)) {
        e.wrong_index.push_back(p);
        e.index_of_wrong.push_back(IndexRecord{h.msg_num, h.board});
      }
      if (h.msg_num > e.highest) e.highest = h.msg_num;
      if ((h.msg_attr & kAttrDeleted) != 0) continue;
      e.total_active = static_cast<std::int16_t>(e.total_active + 1);
      if (h.board >= 1 && h.board <= kBoardCount) {
        std::int16_t& count = e.active[static_cast<std::size_t>(h.board - 1)];
        count = static_cast<std::int16_t>(count + 1);
      }
    }
  }
  return e;
}

// The to-index records of the headers from position `first` on, for the
// positions MSGTOIDX.BBS lacks.
bool append_to_index(MessageBase& base, std::size_t first, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t p = first; p < count; ++p) {
    HeaderRecord h;
    if (!base_read_header_at(base, static_cast<int>(p), h)) return false;
    const auto record = encode_to_index(h.to_name);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  return base.toidx.write_at(first * kToIndexRecordSize, bytes.data(), bytes.size());
}

void rebuild_memory_index(MessageBase& base, const Expected& e) {
  std::vector<IndexRecord> index = base.index;
  index.resize(e.count);
  for (std::size_t i = 0; i < e.wrong_index.size(); ++i) index[e.wrong_index[i]] = e.index_of_wrong[i];
  base.index.clear();
  base.first_position.clear();
  for (const IndexRecord& record : index) index_append(base, record);
}

}  // namespace

std::optional<std::vector<std::string>> base_check(MessageBase& base, bool repair) {
  std::optional<std::uint64_t> header_bytes = base.hdr.length();
  std::optional<std::uint64_t> index_bytes = base.idx.length();
  std::optional<std::uint64_t> to_index_bytes = base.toidx.length();
  if (!header_bytes || !index_bytes || !to_index_bytes) return std::nullopt;
  std::optional<Expected> e = expected_from_headers(base, *header_bytes);
  if (!e) return std::nullopt;

  std::vector<std::string> found;
  const std::uint64_t whole_headers = e->count * kHeaderRecordSize;
  const bool cut_header = *header_bytes != whole_headers;
  if (cut_header) found.push_back("MSGHDR.BBS ends in a header record cut short");
  const bool index_length_wrong = *index_bytes != e->count * kIndexRecordSize;
  if (index_length_wrong) {
    found.push_back(strprintf("MSGIDX.BBS holds %llu records for %zu headers",
                              static_cast<unsigned long long>(*index_bytes / kIndexRecordSize), e->count));
  }
  if (!e->wrong_index.empty()) {
    found.push_back(strprintf("MSGIDX.BBS disagrees with the headers at %zu positions", e->wrong_index.size()));
  }
  const std::uint64_t to_index_records = *to_index_bytes / kToIndexRecordSize;
  const bool to_index_wrong = *to_index_bytes != e->count * kToIndexRecordSize;
  if (to_index_wrong) {
    found.push_back(strprintf("MSGTOIDX.BBS holds %llu records for %zu headers",
                              static_cast<unsigned long long>(to_index_records), e->count));
  }
  InfoRecord info = base.info_record;
  const bool counts_wrong = info.total_active != e->total_active || info.active != e->active;
  if (counts_wrong) {
    found.push_back(strprintf("MSGINFO.BBS counts %d active messages, the headers %d", info.total_active,
                              e->total_active));
  }
  const bool high_wrong = info.high_msg < e->highest;
  if (high_wrong) {
    found.push_back(strprintf("MSGINFO.BBS gives %u as the highest number, a header has %u", unsigned{info.high_msg},
                              unsigned{e->highest}));
  }
  if (!repair || found.empty()) return found;

  if (cut_header && !base.hdr.truncate(whole_headers)) return std::nullopt;
  for (std::size_t i = 0; i < e->wrong_index.size(); ++i) {
    const auto bytes = encode_index(e->index_of_wrong[i]);
    if (!base.idx.write_at(e->wrong_index[i] * kIndexRecordSize, bytes.data(), bytes.size())) return std::nullopt;
  }
  if (index_length_wrong) {
    // Records missing at the end were among the wrong ones and are written
    // now; what lies beyond the last header goes.
    if (!base.idx.truncate(e->count * kIndexRecordSize)) return std::nullopt;
  }
  if (to_index_wrong) {
    // Whole records beyond the last header go, and so does a record cut
    // short behind the last whole one, which appending would not reach.
    if (to_index_records >= e->count) {
      if (!base.toidx.truncate(e->count * kToIndexRecordSize)) return std::nullopt;
    } else if (!append_to_index(base, static_cast<std::size_t>(to_index_records), e->count)) {
      return std::nullopt;
    }
  }
  if (counts_wrong || high_wrong) {
    info.total_active = e->total_active;
    info.active = e->active;
    if (high_wrong) info.high_msg = e->highest;
    const auto bytes = encode_info(info);
    if (!base.info.write_at(0, bytes.data(), bytes.size())) return std::nullopt;
    base.info_record = info;
  }
  rebuild_memory_index(base, *e);
  return found;
}

std::optional<bool> base_summaries_agree(MessageBase& base) {
  std::optional<std::uint64_t> header_bytes = base.hdr.length();
  std::optional<std::uint64_t> index_bytes = base.idx.length();
  std::optional<std::uint64_t> to_index_bytes = base.toidx.length();
  if (!header_bytes || !index_bytes || !to_index_bytes) return std::nullopt;
  const std::uint64_t count = *header_bytes / kHeaderRecordSize;
  if (*header_bytes != count * kHeaderRecordSize || *index_bytes != count * kIndexRecordSize ||
      *to_index_bytes != count * kToIndexRecordSize || base.index.size() != count) {
    return false;
  }
  // The counts and the highest number as the index has them: a header is
  // active when its index record carries its number, not 65535.
  std::int16_t total_active = 0;
  std::array<std::int16_t, kBoardCount> active{};
  std::uint16_t highest = 0;
  for (const IndexRecord& record : base.index) {
    if (record.msg_num == kDeletedNumber) continue;
    if (record.msg_num > highest) highest = record.msg_num;
    total_active = static_cast<std::int16_t>(total_active + 1);
    if (record.board >= 1 && record.board <= kBoardCount) {
      std::int16_t& n = active[static_cast<std::size_t>(record.board - 1)];
      n = static_cast<std::int16_t>(n + 1);
    }
  }
  const InfoRecord& info = base.info_record;
  if (info.total_active != total_active || info.active != active || info.high_msg < highest) return false;
  // The last header, the one a run or an editor that stopped half-way
  // through adding a message leaves wrong, against its index record.
  if (count == 0) return true;
  HeaderRecord last;
  if (!base_read_header_at(base, static_cast<int>(count - 1), last)) return std::nullopt;
  return matches_header(base.index.back(), last);
}

void repair_base_from_headers(MessageBase& base) {
  std::optional<std::vector<std::string>> found = base_check(base, true);
  if (!found) fatal_error(FatalError::base_access);
  for (const std::string& problem : *found) log_problem("Message base repaired: %s", problem.c_str());
}

std::optional<MessageBase> open_checked_base(const std::string& hudson_dir, double lock_wait_seconds,
                                             BaseCheck depth) {
  std::string why;
  // The lock below reads the index.
  std::optional<MessageBase> base = base_open_to_lock(hudson_dir, &why);
  if (!base) {
    if (!why.empty()) {
      console_error("\n  %s\n", why.c_str());
      log_problem("%s", why.c_str());
    }
    return std::nullopt;
  }
  base->lock_wait_seconds = lock_wait_seconds;
  {
    // Under the lock: a message the editor is saving is not taken for
    // damage.  The hold ends before the base is returned: ending it on the
    // moved-from base would leave the returned one holding the lock for
    // good, every later take nested inside it.
    BaseLockHold hold(*base);
    bool agree = false;
    if (depth == BaseCheck::summaries) {
      const std::optional<bool> seen = base_summaries_agree(*base);
      if (!seen) fatal_error(FatalError::base_access);
      agree = *seen;
    }
    if (!agree) repair_base_from_headers(*base);
  }
  return base;
}
