#include "toss/autoadd.h"

#include <array>
#include <string>

#include "frame/areas.h"
#include "frame/console.h"
#include "frame/log.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "frame/traffic.h"
#include "host/error.h"
#include "host/file.h"
#include "msgbase/message_base.h"

std::optional<int> auto_add_area(RunState& run, const MessageBase& base, std::string_view tag) {
  const RunConfig& config = run.config;
  if (!config.autoadd || config.areas_path.empty()) return std::nullopt;
  const std::string name(tag);
  if (!valid_area_tag(tag)) {
    log_problem("Area %s not added: its tag cannot stand in the areas file", name.c_str());
    return std::nullopt;
  }
  std::optional<AreaTable> file_areas = areas_of_file(config.areas_path);
  if (!file_areas) {
    log_problem("Area %s not added: unable to read the areas file %s: %s", name.c_str(),
                shown_path(config.areas_path).c_str(), host::last_error_text().c_str());
    return std::nullopt;
  }
  if (std::optional<AreaEntry> there = find_area_by_tag(*file_areas, tag)) {
    run.areas.push_back(*there);
    return find_base_board(run.areas, tag);
  }
  std::array<bool, kMaxBoard + 1> used{};
  for (const AreaTable* table : {&*file_areas, &run.areas}) {
    for (const AreaEntry& area : *table) {
      if (area.board >= 1 && area.board <= kMaxBoard) used[static_cast<std::size_t>(area.board)] = true;
    }
  }
  if (config.dupes_board) used[static_cast<std::size_t>(*config.dupes_board)] = true;
  for (int board = 1; board <= kMaxBoard; ++board) {
    if (base.info_record.active[static_cast<std::size_t>(board - 1)] != 0) used[static_cast<std::size_t>(board)] = true;
  }
  int board = 1;
  while (board <= kMaxBoard && used[static_cast<std::size_t>(board)]) ++board;
  if (board > kMaxBoard) {
    log_problem("Area %s not added: every board of the message base is taken", name.c_str());
    return std::nullopt;
  }
  if (!append_area_line(config.areas_path, board, tag)) {
    // The run goes on without the area and ends with the error.
    note_later_error(run, FatalError::write_areas);
    log_problem("Area %s not added: unable to rewrite the areas file %s: %s", name.c_str(),
                shown_path(config.areas_path).c_str(), host::last_error_text().c_str());
    return std::nullopt;
  }
  run.areas.push_back(AreaEntry{static_cast<std::int16_t>(board), std::string(tag)});
  ++run.config.area_count;
  console_print("  New area %s added to the areas file as board %d\n", shown_name(tag).c_str(), board);
  log_event("New area %s added to the areas file %s as board %d", name.c_str(), shown_path(config.areas_path).c_str(),
            board);
  return board;
}
