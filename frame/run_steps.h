// Steps of the run order of MIRLET that belong to the run frame itself.
#pragma once

#include <string>
#include <string_view>

#include "frame/areas.h"
#include "frame/traffic.h"

// Returns when the current directory's file system has at least the number of
// kilobytes that `min_free_kb` gives (read as a signed 32-bit decimal number).
// Less: fatal error 18.  Free space that cannot be read: an error line on
// standard error and the run ends with exit code 0.
void free_space_guard(std::string_view min_free_kb);

// Writes the tossed-areas list `name`: the tag of each area of `areas` whose
// board received echomail in this run, once each, in areas-file order.  A list
// that cannot be created is fatal error 21.  False (with a line on standard
// error) when it could not be written whole.
bool write_tossed_list(const std::string& name, const AreaTable& areas, const TrafficTable& traffic);
