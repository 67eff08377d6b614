// Fuzz target: a history file, MIRLET.HIS, as MIRSTAT reads it.
//
// The input is the file.  Checked for every input: each record written back
// is the file's record with its four link bytes zero, and decodes to itself
// field by field; the report for a few days has the four lines of its head,
// one line per record and the three of its foot.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "history/history_record.h"
#include "stats/report.h"

namespace {

bool same_record(const HistoryRecord& a, const HistoryRecord& b) {
  return a.tag_field == b.tag_field && a.board == b.board && a.dropped == b.dropped && a.start_day == b.start_day &&
         a.start_year == b.start_year && a.in_messages == b.in_messages && a.in_bytes == b.in_bytes &&
         a.out_messages == b.out_messages && a.out_bytes == b.out_bytes && a.duplicates == b.duplicates;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const std::vector<HistoryRecord> records = decode_history_file(file);
  FUZZ_CHECK(records.size() == (size + kHistoryRecordSize - 1) / kHistoryRecordSize);

  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::array<std::uint8_t, kHistoryRecordSize> encoded = encode_history_record(records[i]);
    // The record as the file holds it, every byte (the count of duplicates
    // in the last four too), a short last one filled with zeros.
    std::array<std::uint8_t, kHistoryRecordSize> expected{};
    const std::span<const std::uint8_t> stored =
        file.subspan(i * kHistoryRecordSize, std::min(kHistoryRecordSize, size - i * kHistoryRecordSize));
    std::copy(stored.begin(), stored.end(), expected.begin());
    FUZZ_CHECK(encoded == expected);
    FUZZ_CHECK(same_record(decode_history_record(encoded), records[i]));
  }

  static constexpr std::pair<int, int> kDays[] = {{1, 2026}, {366, 2026}, {200, 1980}, {59, 2100}};
  for (const auto& [day, year] : kDays) {
    const std::string report = format_report(records, day, year);
    const std::size_t lines = static_cast<std::size_t>(std::count(report.begin(), report.end(), '\n'));
    FUZZ_CHECK(lines == records.size() + 7);
    FUZZ_CHECK(!report.empty() && report.back() == '\n');
  }
  return 0;
}
