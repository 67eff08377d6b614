#include "msgbase/add_message.h"

#include <cerrno>
#include <limits>
#include <vector>

#include "frame/fatal.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/error.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_message.h"

namespace {

// Ends the run with fatal error 7, the system text saying `error_number`.
[[noreturn]] void base_full(int error_number) {
  host::set_last_error(error_number);
  fatal_error(FatalError::base_access);
}

}  // namespace

HudsonDate hudson_date_fields(std::string_view date_time) {
  static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                            "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string time = pad_to_width(date_time.size() > 11 ? date_time.substr(11) : std::string_view(), 5);
  const std::string date9 = pad_to_width(date_time, 9);
  const std::string day = date9.substr(0, 2);
  std::string month = date9.substr(3, 3);
  const std::string year = date9.substr(7, 2);
  for (int m = 0; m < 12; ++m) {
    if (host::equal_ignoring_case(month, kMonths[m])) {
      month = strprintf("%02d", m + 1);
      break;
    }
  }
  return HudsonDate{pad_to_width(month + "-" + day + "-" + year, 8), time};
}

namespace {

// The number of text blocks `text` takes: 255 characters a block, and one
// empty block for an empty text.
std::size_t blocks_for(std::string_view text) {
  return text.empty() ? 1 : (text.size() + kTextBlockChars - 1) / kTextBlockChars;
}

// Appended data is synced in the background (or, when the host cannot,
// handed to it for writing) in pieces of this size.
constexpr std::uint64_t kWritebackChunk = 1 << 20;

// Has what was appended to `file` since `*written_back`, up to `end`, in
// whole pieces, synced by the base's background sync, or else asks the host
// to start writing it: the pieces lie behind the end of the file, where
// nothing is written again.  Either is only a hint, which changes nothing
// but the time the later sync takes; what the files hold gathered is
// written first, so that the hint finds it.  False when that write failed.
bool start_writeback(MessageBase& base, host::File& file, std::uint64_t* written_back, std::uint64_t end) {
  if (end < *written_back + kWritebackChunk) return true;
  const std::uint64_t upto = end / kWritebackChunk * kWritebackChunk;
  if (!file.flush()) return false;
  if (!base.background_sync.request(file)) file.start_writeback(*written_back, upto - *written_back);
  *written_back = upto;
  return true;
}

// The first block behind the text file's end.  A text file whose length is
// not a multiple of the block size ends in a damaged block; a new text starts
// behind it, at a whole block.
std::uint64_t next_block(const MessageBase& base) { return (base.txt_length + kTextBlockSize - 1) / kTextBlockSize; }

}  // namespace

bool base_append(MessageBase& base, HeaderRecord header, std::string_view text) {
  InfoRecord& info = base.info_record;
  const std::size_t position = base.index.size();
  const std::uint64_t start_block = next_block(base);
  const std::size_t block_count = blocks_for(text);
  header.start_block = static_cast<std::uint16_t>(start_block);
  header.num_blocks = static_cast<std::int16_t>(block_count);
  const bool active = (header.msg_attr & kAttrDeleted) == 0;

  // 1. The addressee index.
  const auto to_index = encode_to_index(header.to_name);
  if (!base.toidx.write_at(position * kToIndexRecordSize, to_index.data(), to_index.size())) return false;

  // 2. The info record.  Boards outside 1..200 have no counter of their own.
  if (header.msg_num > info.high_msg) info.high_msg = header.msg_num;
  if (active) {
    info.total_active = static_cast<std::int16_t>(info.total_active + 1);
    if (header.board >= 1 && header.board <= kBoardCount) {
      std::int16_t& count = info.active[static_cast<std::size_t>(header.board - 1)];
      count = static_cast<std::int16_t>(count + 1);
    }
  }
  const auto info_bytes = encode_info(info);
  if (!base.info.write_at(0, info_bytes.data(), info_bytes.size())) return false;

  // 3. The index record.
  const IndexRecord index{header.msg_num, header.board};
  index_append(base, index);
  const auto index_bytes = encode_index(index);
  if (!base.idx.write_at(position * kIndexRecordSize, index_bytes.data(), index_bytes.size())) return false;

  // 4. The text blocks, each holding up to 255 characters, in one write.
  std::vector<std::uint8_t>& blocks = base.text_blocks;
  blocks.resize(block_count * kTextBlockSize);
  for (std::size_t b = 0; b < block_count; ++b) {
    encode_text_block_into(std::span<std::uint8_t, kTextBlockSize>(blocks.data() + b * kTextBlockSize, kTextBlockSize),
                           text.substr(std::min(text.size(), b * kTextBlockChars), kTextBlockChars));
  }
  if (!base.txt.write_at(start_block * kTextBlockSize, blocks.data(), blocks.size())) return false;
  base.txt_length = (start_block + block_count) * kTextBlockSize;
  if (!start_writeback(base, base.txt, &base.txt_written_back, base.txt_length)) return false;

  // 5. The header, at the new message's position.  It is written there
  // directly: looking its number up could land on an older record that
  // carries the same number in a damaged index.
  const auto header_bytes = encode_header(header);
  if (!base.hdr.write_at(position * kHeaderRecordSize, header_bytes.data(), header_bytes.size())) return false;
  return start_writeback(base, base.hdr, &base.hdr_written_back, (position + 1) * kHeaderRecordSize);
}

namespace {

// Why `base` takes no message with `text`: EOVERFLOW when its numbers or
// header records are used up, EFBIG when its text blocks are; 0 when it has
// room.
int no_room(const MessageBase& base, std::string_view text) {
  if (base.info_record.high_msg >= kMaxOwnNumber) return EOVERFLOW;
  if (base.index.size() >= kMaxHeaderRecords) return EOVERFLOW;
  if (next_block(base) + blocks_for(text) > kMaxTextBlocks) return EFBIG;
  return 0;
}

}  // namespace

bool base_has_room(const MessageBase& base, std::string_view text) { return no_room(base, text) == 0; }

bool base_can_ever_hold(std::string_view text) { return blocks_for(text) <= kMaxMessageBlocks; }

bool base_nearly_full(const MessageBase& base) {
  const auto past = [](std::uint64_t used, std::uint64_t ceiling) { return used * 10 > ceiling * 9; };
  return past(base.info_record.high_msg, kMaxOwnNumber) || past(base.index.size(), kMaxHeaderRecords) ||
         past(next_block(base), kMaxTextBlocks);
}

HeaderRecord new_base_header(int board, const StoredMsgHeader& current) {
  HeaderRecord header;
  header.board = static_cast<std::uint8_t>(board);
  const HudsonDate date = hudson_date_fields(current.date_time);
  header.post_time = date.post_time;
  header.post_date = date.post_date;
  header.to_name = current.to_name;
  header.from_name = current.from_name;
  header.subject = current.subject;
  return header;
}

void add_message(MessageBase& base, int board, const StoredMsgHeader& current, std::string_view text) {
  // Check the format's limits before anything is written.
  if (const int error = no_room(base, text)) base_full(error);

  HeaderRecord header = new_base_header(board, current);
  header.msg_num = static_cast<std::uint16_t>(base.info_record.high_msg + 1);
  if (!base_append(base, header, text)) fatal_error(FatalError::base_access);
}
