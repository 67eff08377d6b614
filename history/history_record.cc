#include "history/history_record.h"

#include <algorithm>

#include "host/codec.h"

std::string history_file_path(const std::optional<std::string>& home_dir) {
  return home_dir ? *home_dir + "\\MIRLET.HIS" : std::string("MIRLET.HIS");
}

std::string history_tag(const HistoryRecord& record) {
  host::ByteReader r(record.tag_field);
  return r.get_text(kHistoryTagSize);
}

HistoryRecord new_history_record(std::string_view tag) {
  HistoryRecord record;
  host::ByteWriter(record.tag_field).put_terminated_text(tag, kHistoryTagSize);
  return record;
}

std::array<std::uint8_t, kHistoryRecordSize> encode_history_record(const HistoryRecord& r) {
  std::array<std::uint8_t, kHistoryRecordSize> bytes{};
  host::ByteWriter w(bytes);
  w.put_bytes(r.tag_field);
  w.put_i16(r.board);
  w.put_u16(r.dropped);
  w.put_u16(r.start_day);
  w.put_u16(r.start_year);
  w.put_u32(r.in_messages);
  w.put_u32(r.in_bytes);
  w.put_u32(r.out_messages);
  w.put_u32(r.out_bytes);
  w.put_u32(r.duplicates);
  return bytes;
}

HistoryRecord decode_history_record(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, kHistoryRecordSize> full{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), full.size()), full.begin());
  host::ByteReader r(full);
  HistoryRecord record;
  const std::span<const std::uint8_t> tag = r.get_bytes(kHistoryTagSize);
  std::copy(tag.begin(), tag.end(), record.tag_field.begin());
  record.board = r.get_i16();
  record.dropped = r.get_u16();
  record.start_day = r.get_u16();
  record.start_year = r.get_u16();
  record.in_messages = r.get_u32();
  record.in_bytes = r.get_u32();
  record.out_messages = r.get_u32();
  record.out_bytes = r.get_u32();
  record.duplicates = r.get_u32();
  return record;
}

std::vector<HistoryRecord> decode_history_file(std::span<const std::uint8_t> bytes) {
  std::vector<HistoryRecord> records;
  for (std::size_t pos = 0; pos < bytes.size(); pos += kHistoryRecordSize) {
    records.push_back(decode_history_record(bytes.subspan(pos, std::min(kHistoryRecordSize, bytes.size() - pos))));
  }
  return records;
}
