#include "host/clock.h"

#include <locale.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace host {

namespace {

std::optional<std::int64_t> g_fixed_clock;

// The C locale for strftime_l, made once; null when the host cannot make it.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Reads the host's time zone (TZ, or /etc/localtime) the first time it is
// needed and never again: localtime_r converts with the zone last read, where
// mktime and localtime would look at the zone's file again on every call.
// tzset() called again (as the tests do) makes the conversions follow a
// changed TZ.
void read_time_zone_once() {
  static const bool read = [] {
    tzset();
    return true;
  }();
  (void)read;
}

// `seconds` broken down in the host's time zone; none when the host cannot
// represent it.
std::optional<struct tm> zone_time(std::int64_t seconds) {
  read_time_zone_once();
  const time_t t = static_cast<time_t>(seconds);
  if (static_cast<std::int64_t>(t) != seconds) return std::nullopt;
  struct tm tm_value = {};
  if (localtime_r(&t, &tm_value) == nullptr) return std::nullopt;
  return tm_value;
}

struct tm broken_down(std::int64_t seconds) { return zone_time(seconds).value_or(tm{}); }

// The days from 1 January 1970 to `year`-`month`-`day` in the proleptic
// Gregorian calendar.  Linear in `day`: a day past the end of its month
// counts on into the next, as mktime normalises it.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Seconds east of UTC in force at `seconds`; none when the host cannot
// represent it.
std::optional<std::int64_t> utc_offset_at(std::int64_t seconds) {
  const std::optional<struct tm> tm_value = zone_time(seconds);
  if (!tm_value) return std::nullopt;
  return static_cast<std::int64_t>(tm_value->tm_gmtoff);
}

}  // namespace

std::int64_t now_seconds() {
  if (g_fixed_clock) return *g_fixed_clock;
  return static_cast<std::int64_t>(time(nullptr));
}

LocalTime local_time(std::int64_t seconds) {
  struct tm tm_value = broken_down(seconds);
  LocalTime lt;
  lt.year = tm_value.tm_year + 1900;
  lt.month = tm_value.tm_mon + 1;
  lt.day = tm_value.tm_mday;
  lt.hour = tm_value.tm_hour;
  lt.minute = tm_value.tm_min;
  lt.second = tm_value.tm_sec;
  lt.weekday = tm_value.tm_wday;
  lt.yday = tm_value.tm_yday + 1;
  return lt;
}

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void pause_for(double seconds) {
  if (seconds <= 0) return;
  const auto whole = static_cast<time_t>(seconds);
  const timespec pause{whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e9)};
  nanosleep(&pause, nullptr);
}

std::optional<std::int64_t> local_calendar_time(int year, int month, int day, int hour, int minute) {
  if (month < 1 || month > 12) return std::nullopt;
  // The local time read as if it were UTC, then moved by the offset in force
  // at the instant found, until that offset holds at it.  Two rounds settle
  // every time the zone's clock shows; a time it skips (the hour lost when
  // summer time begins) makes the rounds alternate between two instants, and
  // the later one is taken, the clock's time read with the offset before the
  // change, as mktime does.
  const std::int64_t as_utc =
      days_from_civil(year, month, day) * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60;
  std::optional<std::int64_t> offset = utc_offset_at(as_utc);
  if (!offset) return std::nullopt;
  std::int64_t t = as_utc - *offset;
  for (int round = 0; round < 2; ++round) {
    offset = utc_offset_at(t);
    if (!offset) return std::nullopt;
    const std::int64_t next = as_utc - *offset;
    if (next == t) return t;
    if (round == 1) return std::max(t, next);
    t = next;
  }
  return t;
}

std::string format_local_time(std::string_view format, std::int64_t seconds) {
  if (format.empty()) return std::string();
  struct tm tm_value = broken_down(seconds);
  std::string fmt(format);
  locale_t locale = c_locale();
  // strftime gives 0 both for a result that does not fit and for an empty
  // result, so the buffer grows a few times before an empty text is assumed.
  for (std::size_t size = 256; size <= 256 * 1024; size *= 4) {
    std::vector<char> buffer(size);
    std::size_t n = locale != nullptr
                        ? strftime_l(buffer.data(), buffer.size(), fmt.c_str(), &tm_value, locale)
                        : strftime(buffer.data(), buffer.size(), fmt.c_str(), &tm_value);
    if (n > 0) return std::string(buffer.data(), n);
  }
  return std::string();
}

void set_fixed_clock(std::optional<std::int64_t> seconds) { g_fixed_clock = seconds; }

}  // namespace host
