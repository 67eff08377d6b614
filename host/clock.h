// The clock: calendar time and local time, formatted in the C locale.
//
// Local time follows the host's time zone (TZ), read once per process, the
// first time a local time is needed: a long run of conversions (a pack dates
// every message) costs no look at the zone's file each.  Time texts are formatted with
// strftime conversions in the C (POSIX) locale whatever the process locale is,
// so "%a" and "%b" always give English names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// A broken-down local time.
struct LocalTime {
  int year = 0;     // four digits
  int month = 0;    // 1..12
  int day = 0;      // 1..31
  int hour = 0;     // 0..23
  int minute = 0;   // 0..59
  int second = 0;   // 0..60
  int weekday = 0;  // 0 = Sunday .. 6 = Saturday
  int yday = 0;     // day of the year, 1..366
};

// The current calendar time in seconds since 1 January 1970 00:00:00 UTC.
std::int64_t now_seconds();

// `seconds` as local time.
LocalTime local_time(std::int64_t seconds);

// Seconds on a clock that only moves forward, for waiting a bounded time.
double monotonic_seconds();

// Sleeps for `seconds`.
void pause_for(double seconds);

// The calendar time of the local time `year`-`month`-`day` `hour`:`minute`
// (month 1..12), whether or not summer time is in force then; none when the
// host cannot represent it.
std::optional<std::int64_t> local_calendar_time(int year, int month, int day, int hour, int minute);

// `seconds` as local time, formatted by the strftime `format` in the C locale.
std::string format_local_time(std::string_view format, std::int64_t seconds);

// Makes now_seconds() return `seconds` from now on; none restores the real
// clock.  For tests.
void set_fixed_clock(std::optional<std::int64_t> seconds);

}  // namespace host
