// The history file MIRLET.HIS: a flat sequence of 58-byte records, one per
// area, with no header and no trailer.  MIRLET writes it, MIRSTAT reads it.
// Numbers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kHistoryRecordSize = 58;
inline constexpr std::size_t kHistoryTagSize = 30;  // the tag, at most 29 characters and a zero byte

struct HistoryRecord {
  // The tag field as it stands in the file: text ended by a zero byte; in
  // records MIRLET creates, zero after it.  Kept whole, so a record read and
  // written back stays the same.
  std::array<std::uint8_t, kHistoryTagSize> tag_field{};
  std::int16_t board = 0;
  std::uint16_t dropped = 0;     // 0 in the file; in memory 1 for an area no longer carried
  std::uint16_t start_day = 0;   // day of the year the record was made, 1..366
  std::uint16_t start_year = 0;  // four digits
  std::uint32_t in_messages = 0;
  std::uint32_t in_bytes = 0;
  std::uint32_t out_messages = 0;
  std::uint32_t out_bytes = 0;
  // Inbound messages passed over as duplicates of ones stored before, in
  // the last four bytes (a link of no meaning to older readers, which pass
  // over it, and zero in every file MIRLET wrote before it counted them).
  std::uint32_t duplicates = 0;
};

// The history file's path: MIRLET.HIS in the home directory `home_dir`, or in
// the current directory when there is none.
std::string history_file_path(const std::optional<std::string>& home_dir);

// The record's area tag.
std::string history_tag(const HistoryRecord& record);

// A record for the area `tag` (cut to 29 characters), zero after the tag.
HistoryRecord new_history_record(std::string_view tag);

std::array<std::uint8_t, kHistoryRecordSize> encode_history_record(const HistoryRecord& record);

// Decodes a record from up to 58 bytes; missing bytes count as zero, so a
// short last record of a file is taken as far as it goes.
HistoryRecord decode_history_record(std::span<const std::uint8_t> bytes);

// The records of the bytes of a history file, in file order.
std::vector<HistoryRecord> decode_history_file(std::span<const std::uint8_t> bytes);
