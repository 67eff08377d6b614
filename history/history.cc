#include "history/history.h"

#include "frame/console.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "frame/time_stamp.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/file.h"

namespace {

void merge(History& history, AreaTable& areas) {
  const std::uint16_t today = static_cast<std::uint16_t>(decimal_prefix_i32(time_stamp(TimeForm::day_of_year)));
  const std::uint16_t year = static_cast<std::uint16_t>(decimal_prefix_i32(time_stamp(TimeForm::year)));
  for (AreaEntry& area : areas) {
    HistoryRecord* found = nullptr;
    for (HistoryRecord& record : history) {
      if (host::equal_ignoring_case(history_tag(record), area.tag)) {
        found = &record;
        break;
      }
    }
    if (found != nullptr && found->dropped == 0) {
      // A tag's record keeps its board for good: the area table follows it.
      area.board = found->board;
      continue;
    }
    HistoryRecord record = new_history_record(area.tag);
    record.board = area.board;
    record.start_day = today;
    record.start_year = year;
    history.push_back(record);
  }
  for (HistoryRecord& record : history) {
    const std::string tag = history_tag(record);
    bool carried = false;
    for (const AreaEntry& area : areas) carried = carried || host::equal_ignoring_case(area.tag, tag);
    if (!carried) record.dropped = 1;
  }
}

// The new file's name, beside the history file: "MIRLET.$$$".
std::string temporary_beside(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "MIRLET.$$$";
}

}  // namespace

std::optional<History> history_load(RunState& run, const std::string& path) {
  History history;
  if (std::optional<host::File> file = host::open_file(path, host::OpenMode::read)) {
    std::optional<std::vector<std::uint8_t>> bytes = file->read_rest();
    if (!bytes) {
      log_problem("Unable to read history file %s, no history kept in this run", shown_path(path).c_str());
      return std::nullopt;
    }
    history = decode_history_file(*bytes);
  }
  merge(history, run.areas);
  return history;
}

void history_follow_areas(History& history, RunState& run) { merge(history, run.areas); }

void history_add_run(History& history, const RunState& run, TrafficDirection direction) {
  for (HistoryRecord& record : history) {
    if (record.board < 0 || record.board > kMaxBoard) continue;
    const TrafficEntry traffic = traffic_of(run.traffic, record.board);
    if (direction == TrafficDirection::inbound) {
      record.in_messages += traffic.messages;
      record.in_bytes += traffic.bytes;
      record.duplicates += traffic.duplicates;
    } else {
      record.out_messages += traffic.messages;
      record.out_bytes += traffic.bytes;
    }
  }
}

bool history_save(const History& history, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  for (const HistoryRecord& record : history) {
    if (record.dropped != 0) continue;
    const auto encoded = encode_history_record(record);
    bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  }
  // A run that changed nothing (no traffic, no area come or gone) leaves
  // the file as it is: nothing to write, nothing to sync.
  if (std::optional<host::File> file = host::open_file(path, host::OpenMode::read)) {
    if (std::optional<std::vector<std::uint8_t>> now = file->read_rest(); now && *now == bytes) return true;
  }
  if (host::replace_contents(temporary_beside(path), path, bytes.data(), bytes.size())) return true;
  const std::string error = host::last_error_text();
  console_error("\n  Unable to write history file %s: %s\n", shown_path(path).c_str(), error.c_str());
  log_problem("Unable to write history file %s: %s", shown_path(path).c_str(), error.c_str());
  return false;
}
