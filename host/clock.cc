#include "host/clock.h"

#include <locale.h>
#include <time.h>

#include <vector>

namespace host {

namespace {

std::optional<std::int64_t> g_fixed_clock;

// The C locale for strftime_l, made once; null when the host cannot make it.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// `seconds` broken down in the host's time zone.  tzset() first, so that a
// change of TZ during the run is followed.
struct tm broken_down(std::int64_t seconds) {
  tzset();
  time_t t = static_cast<time_t>(seconds);
  struct tm tm_value = {};
  if (localtime_r(&t, &tm_value) == nullptr) tm_value = {};
  return tm_value;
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
  tzset();
  struct tm tm_value = {};
  tm_value.tm_year = year - 1900;
  tm_value.tm_mon = month - 1;
  tm_value.tm_mday = day;
  tm_value.tm_hour = hour;
  tm_value.tm_min = minute;
  tm_value.tm_isdst = -1;
  const time_t t = mktime(&tm_value);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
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
