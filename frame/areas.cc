#include "frame/areas.h"

#include "frame/console.h"
#include "frame/point_file.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "frame/traffic.h"
#include "host/ascii.h"
#include "host/text_file.h"

std::optional<AreaEntry> parse_area_line(std::string_view line) {
  if (!line.empty() && line.front() == ';') return std::nullopt;
  std::vector<std::string_view> words = split_words(line);
  if (words.size() < 2) return std::nullopt;
  std::string_view board_word = words[0].substr(0, kBoardWordMax);
  if (board_word.front() < '0' || board_word.front() > '9') return std::nullopt;
  int board = 0;
  for (char c : board_word) {
    if (c < '0' || c > '9') break;
    board = board * 10 + (c - '0');
  }
  AreaEntry entry;
  entry.board = static_cast<std::int16_t>(board);  // at most 4 digits: fits
  entry.tag = std::string(words[1].substr(0, kAreaTagMax));
  return entry;
}

int read_areas_file(const RunConfig& config, const std::string& name, AreaTable& table) {
  std::optional<host::TextReader> file = open_point_file(config, name);
  if (!file) return 0;

  console_print("  Reading areas file (%s) ...", host::upper_case(name).c_str());
  int count = 0;
  std::string line;
  while (file->read_line(line, kAreasLineMax)) {
    if (std::optional<AreaEntry> entry = parse_area_line(line)) {
      table.push_back(std::move(*entry));
      ++count;
    }
  }
  file.reset();
  console_print(" %d areas defined\n", count);
  return count;
}

std::optional<AreaEntry> find_area_by_tag(const AreaTable& table, std::string_view tag) {
  for (const AreaEntry& entry : table) {
    if (host::equal_ignoring_case(entry.tag, tag)) return entry;
  }
  return std::nullopt;
}

std::optional<int> find_base_board(const AreaTable& table, std::string_view tag) {
  std::optional<AreaEntry> area = find_area_by_tag(table, tag);
  if (!area || area->board < 1 || area->board > kMaxBoard) return std::nullopt;
  return area->board;
}

std::optional<AreaEntry> find_area_by_board(const AreaTable& table, int board) {
  for (const AreaEntry& entry : table) {
    if (entry.board == board) return entry;
  }
  return std::nullopt;
}
