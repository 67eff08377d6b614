// The records of the Hudson message base, five fixed-record files:
//
//   MSGINFO.BBS   one InfoRecord (406 bytes)
//   MSGIDX.BBS    one IndexRecord (3 bytes) per message, in header order
//   MSGHDR.BBS    one HeaderRecord (187 bytes) per message
//   MSGTXT.BBS    TextBlocks of 256 bytes; a message owns a run of them
//   MSGTOIDX.BBS  one ToIndexRecord (36 bytes) per message, in header order
//
// Integers are little-endian, signed 16-bit unless said otherwise.  Texts are
// length-prefixed: a length byte, then as many bytes as the capacity, of which
// the first `length` are the text.  In memory the texts are std::strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kInfoRecordSize = 406;
inline constexpr std::size_t kIndexRecordSize = 3;
inline constexpr std::size_t kHeaderRecordSize = 187;
inline constexpr std::size_t kTextBlockSize = 256;
inline constexpr std::size_t kToIndexRecordSize = 36;

// The programs that share a Hudson base change it one at a time: each takes
// a write lock on this one byte of MSGINFO.BBS (one past the info record)
// for every change, and reads the base's summaries again once it has it.
inline constexpr std::uint64_t kBaseLockOffset = 407;
inline constexpr std::uint64_t kBaseLockLength = 1;

inline constexpr int kBoardCount = 200;              // boards 1..200
// The most header records a base can hold: positions are 16-bit (ECHOMAIL.BBS
// lists them so).
inline constexpr std::size_t kMaxHeaderRecords = 65535;
// The most text blocks: block numbers are 16-bit.
inline constexpr std::uint64_t kMaxTextBlocks = 65536;
// The most text blocks of one message: the header counts them in a signed
// 16-bit field, which a larger count would turn negative or zero.
inline constexpr std::uint64_t kMaxMessageBlocks = 32767;
inline constexpr std::size_t kTextBlockChars = 255;  // characters in one text block

// Capacities of the header's texts.
inline constexpr std::size_t kPostTimeChars = 5;
inline constexpr std::size_t kPostDateChars = 8;
inline constexpr std::size_t kHudsonNameChars = 35;
inline constexpr std::size_t kHudsonSubjectChars = 72;

// msg_attr bits.
inline constexpr std::uint8_t kAttrDeleted = 0x01;
inline constexpr std::uint8_t kAttrUnexported = 0x20;  // local echomail not yet sent
inline constexpr std::uint8_t kAttrLocal = 0x40;       // entered on this system

struct InfoRecord {
  // Message numbers are unsigned 16-bit: message editors number past 32767.
  std::uint16_t low_msg = 0;      // lowest message number; never changed here
  std::uint16_t high_msg = 0;     // highest message number; a new message gets high_msg + 1
  std::int16_t total_active = 0;  // active messages in the base
  std::array<std::int16_t, kBoardCount> active{};  // active messages of board b at [b - 1]
};

// The number an index record of a deleted message may carry.
inline constexpr std::uint16_t kDeletedNumber = 0xFFFF;

// The highest number MIRLET gives a new message: other programs may go past
// it, and a pack numbers the base from 1 again.
inline constexpr std::uint16_t kMaxOwnNumber = 32767;

struct IndexRecord {
  std::uint16_t msg_num = 0;
  std::uint8_t board = 0;
};

struct HeaderRecord {
  std::uint16_t msg_num = 0;
  std::int16_t prev_reply = 0;
  std::int16_t next_reply = 0;
  std::int16_t times_read = 0;
  std::uint16_t start_block = 0;  // first text block in MSGTXT.BBS
  std::int16_t num_blocks = 0;
  std::int16_t dest_net = 0;
  std::int16_t dest_node = 0;
  std::int16_t orig_net = 0;
  std::int16_t orig_node = 0;
  std::uint8_t dest_zone = 0;
  std::uint8_t orig_zone = 0;
  std::int16_t cost = 0;
  std::uint8_t msg_attr = 0;  // kAttr... bits
  std::uint8_t net_attr = 0;
  std::uint8_t board = 0;     // 1..200
  std::string post_time;      // "14:02"
  std::string post_date;      // "03-05-91", month-day-year
  std::string to_name;
  std::string from_name;
  std::string subject;
  // The record's bytes as they were read (all zero for a new record).  The
  // bytes of a text field beyond its characters are carried over from here
  // when the record is written, so a record read and written back unchanged
  // stays the same byte for byte.
  std::array<std::uint8_t, kHeaderRecordSize> image{};
};

std::array<std::uint8_t, kInfoRecordSize> encode_info(const InfoRecord& info);
InfoRecord decode_info(std::span<const std::uint8_t, kInfoRecordSize> bytes);

std::array<std::uint8_t, kIndexRecordSize> encode_index(const IndexRecord& index);
IndexRecord decode_index(std::span<const std::uint8_t, kIndexRecordSize> bytes);

std::array<std::uint8_t, kHeaderRecordSize> encode_header(const HeaderRecord& header);
HeaderRecord decode_header(std::span<const std::uint8_t, kHeaderRecordSize> bytes);

// A ToIndexRecord: the addressee's name, at most 35 characters.
std::array<std::uint8_t, kToIndexRecordSize> encode_to_index(std::string_view to_name);

// Writes into `block` a TextBlock holding `chars` (at most 255 characters;
// the rest zero).
void encode_text_block_into(std::span<std::uint8_t, kTextBlockSize> block, std::string_view chars);

// A list of 16-bit numbers, as ECHOMAIL.BBS (header positions) and
// LASTREAD.BBS (a message number per board) hold them: an odd last byte is
// no number.
std::vector<std::uint16_t> decode_number_list(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> encode_number_list(std::span<const std::uint16_t> numbers);

// The characters of a TextBlock: as many as its length byte says, ending
// early at a NUL.
std::string_view text_block_chars(std::span<const std::uint8_t, kTextBlockSize> block);
