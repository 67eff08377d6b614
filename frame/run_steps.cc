#include "frame/run_steps.h"

#include <cstdint>
#include <limits>

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/text.h"
#include "host/disk.h"
#include "host/error.h"
#include "host/text_file.h"

void free_space_guard(std::string_view min_free_kb) {
  const std::int32_t wanted = decimal_prefix_i32(min_free_kb);
  std::optional<host::DiskFree> figures = host::free_space_of("");
  if (!figures) {
    console_error("Error: Unable to check drive freespace\n");
    end_run(0);
  }
  // 64-bit arithmetic: a 32-bit product overflows on any disk of today and
  // would report a full disk for no reason.
  const std::uint64_t free_kb = figures->available_units * figures->unit_bytes / 1024;
  if (wanted >= 0 && free_kb < static_cast<std::uint64_t>(wanted)) fatal_error(FatalError::disk_full);
}

bool write_tossed_list(const std::string& name, const AreaTable& areas, const TrafficTable& traffic) {
  std::optional<host::TextWriter> file = host::open_text_create(name);
  if (!file) fatal_error(FatalError::open_tossed_list);
  std::string list;
  for (const AreaEntry& area : areas) {
    if (traffic_of(traffic, area.board).messages > 0) list += area.tag + "\n";
  }
  if (file->write(list) && file->close()) return true;
  console_error("\n  Unable to write tosslog file %s: %s\n", shown_path(name).c_str(), host::last_error_text().c_str());
  return false;
}
