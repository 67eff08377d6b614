#include <algorithm>
#include <array>
#include <clocale>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "host/clock.h"
#include "host/disk.h"
#include "host/env.h"
#include "testing/test_support.h"

namespace {

using testing_support::ScopedCurrentDir;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// 2023-11-14 22:13:20 UTC, a Tuesday.
constexpr std::int64_t kInstant = 1700000000;

TEST(Environment, EntriesComeInTheProcessOrder) {
  ScopedEnv added("MIRLET_TEST_ENTRY", "two words=and more");
  std::vector<std::string> expected;
  for (char** e = environ; *e != nullptr; ++e) expected.emplace_back(*e);
  std::vector<std::string> got = host::environment_entries();
  EXPECT_EQ(got, expected);
  EXPECT_NE(std::find(got.begin(), got.end(), "MIRLET_TEST_ENTRY=two words=and more"), got.end());
}

TEST(Environment, AnEntryIsFoundByItsWholeNameInAnyCase) {
  const struct {
    std::vector<std::string> env;
    std::optional<std::string> home;
  } cases[] = {
      {{"PATH=/bin", "MIRLET=C:\\POINT"}, "C:\\POINT"},
      {{"mirlet=C:\\POINT"}, "C:\\POINT"},
      {{"MiRlEt=c:\\a=b"}, "c:\\a=b"},
      {{"MIRLET=first", "MIRLET=second"}, "first"},
      {{"MIRLET_HOME=/srv/fido", "MIRLETX=y", "MIRLE=z"}, std::nullopt},
      {{"MIRLET_HOME=/srv/fido", "Mirlet=/home/point"}, "/home/point"},
      {{"MIRLET="}, ""},
      {{"MIRLET"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host::env_entry_value(c.env, "MIRLET"), c.home) << (c.env.empty() ? "" : c.env.back());
  }
}

TEST(Environment, GetEnvUsesTheExactName) {
  ScopedEnv set("MIRLET_TEST_VALUE", "C:\\FIDO");
  ScopedEnv empty("MIRLET_TEST_EMPTY", "");
  ScopedEnv unset("MIRLET_TEST_UNSET", std::nullopt);
  EXPECT_EQ(host::get_env("MIRLET_TEST_VALUE"), "C:\\FIDO");
  EXPECT_EQ(host::get_env("MIRLET_TEST_EMPTY"), "");
  EXPECT_EQ(host::get_env("mirlet_test_value"), std::nullopt);
  EXPECT_EQ(host::get_env("MIRLET_TEST_UNSET"), std::nullopt);
}

// Sets TZ for one test and restores the host's zone afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz) : env_("TZ", tz) { tzset(); }

 private:
  struct Retzset {
    ~Retzset() { tzset(); }
  };
  Retzset retzset_;  // destroyed last: re-reads TZ once env_ has restored it
  ScopedEnv env_;
};

class ClockTest : public ::testing::Test {
 protected:
  ~ClockTest() override { host::set_fixed_clock(std::nullopt); }
};

TEST_F(ClockTest, FixedClockAndUtcFormatting) {
  ScopedTimeZone utc("UTC");
  host::set_fixed_clock(kInstant);
  EXPECT_EQ(host::now_seconds(), kInstant);
  EXPECT_EQ(host::format_local_time("%a %d %b %y %H:%M:%S", host::now_seconds()),
            "Tue 14 Nov 23 22:13:20");
  EXPECT_EQ(host::format_local_time("%A %B %Y-%m-%d %j %p", kInstant),
            "Tuesday November 2023-11-14 318 PM");
  host::LocalTime t = host::local_time(kInstant);
  EXPECT_EQ(t.year, 2023);
  EXPECT_EQ(t.month, 11);
  EXPECT_EQ(t.day, 14);
  EXPECT_EQ(t.hour, 22);
  EXPECT_EQ(t.minute, 13);
  EXPECT_EQ(t.second, 20);
  EXPECT_EQ(t.weekday, 2);
  EXPECT_EQ(t.yday, 318);
}

TEST_F(ClockTest, LocalTimeFollowsTz) {
  struct Case {
    const char* tz;
    const char* text;
    int weekday;
  };
  // POSIX TZ rules, so no zone database is needed.
  const std::vector<Case> cases = {
      {"UTC0", "2023-11-14 22:13 Tue", 2},
      {"XYZ-3", "2023-11-15 01:13 Wed", 3},
      {"ABC5", "2023-11-14 17:13 Tue", 2},
      {"HALF-5:30", "2023-11-15 03:43 Wed", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTimeZone zone(c.tz);
    EXPECT_EQ(host::format_local_time("%Y-%m-%d %H:%M %a", kInstant), c.text);
    EXPECT_EQ(host::local_time(kInstant).weekday, c.weekday);
  }
}

TEST_F(ClockTest, FormattingIgnoresTheProcessLocale) {
  ScopedTimeZone utc("UTC");
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous != nullptr ? previous : "C";
  bool switched = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "es_ES.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      switched = true;
      break;
    }
  }
  std::string text = host::format_local_time("%a %b", kInstant);
  std::setlocale(LC_ALL, saved.c_str());
  if (!switched) GTEST_SKIP() << "no non-English locale installed";
  EXPECT_EQ(text, "Tue Nov");
}

TEST_F(ClockTest, LongResultsAreNotCut) {
  ScopedTimeZone utc("UTC");
  std::string format, expected;
  for (int i = 0; i < 100; ++i) {
    format += "%A,";
    expected += "Tuesday,";
  }
  EXPECT_EQ(host::format_local_time(format, kInstant), expected);
  EXPECT_EQ(host::format_local_time("", kInstant), "");
}

// The zones the calendar-time tests run in: with summer time north and south
// of the equator, a half-hour change, and none.  The rule strings need no
// zone database; the named zones are tried when the host has one.
const char* const kZones[] = {
    "UTC0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EST5EDT,M3.2.0,M11.1.0",
    "LHST-10:30LHDT-11,M10.1.0,M4.1.0",
    "Europe/Berlin",
    "America/New_York",
    "Australia/Lord_Howe",
};

bool zone_known(const std::string& tz) {
  return tz.find(',') != std::string::npos || tz == "UTC0" || std::filesystem::exists("/usr/share/zoneinfo/" + tz);
}

// mktime's answer for the same local time, the conversion the host offers.
std::optional<std::int64_t> mktime_of(int year, int month, int day, int hour, int minute) {
  std::tm tm_value = {};
  tm_value.tm_year = year - 1900;
  tm_value.tm_mon = month - 1;
  tm_value.tm_mday = day;
  tm_value.tm_hour = hour;
  tm_value.tm_min = minute;
  tm_value.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm_value);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

// Whether the local clock shows `year`-`month`-`day` `hour`:`minute` at `t`.
bool clock_shows(std::int64_t t, int year, int month, int day, int hour, int minute) {
  const host::LocalTime lt = host::local_time(t);
  return lt.year == year && lt.month == month && lt.day == day && lt.hour == hour && lt.minute == minute &&
         lt.second == 0;
}

TEST_F(ClockTest, CalendarTimeAgreesWithMktimeInEveryZoneSummerAndWinter) {
  for (const char* tz : kZones) {
    if (!zone_known(tz)) continue;
    SCOPED_TRACE(tz);
    ScopedTimeZone zone(tz);
    int ambiguous = 0;
    // Every half hour of two years, both changes of summer time among them,
    // and noon of every tenth day from 1980 to 2037.
    std::vector<std::array<int, 5>> times;
    for (std::int64_t t = 1672531200; t < 1735689600; t += 1800) {
      const host::LocalTime lt = host::local_time(t);
      times.push_back({lt.year, lt.month, lt.day, lt.hour, lt.minute});
    }
    for (int year = 1980; year <= 2037; ++year) {
      for (int month = 1; month <= 12; ++month) {
        for (int day = 1; day <= 28; day += 9) times.push_back({year, month, day, 12, 0});
      }
    }
    for (const auto& [year, month, day, hour, minute] : times) {
      const std::optional<std::int64_t> got = host::local_calendar_time(year, month, day, hour, minute);
      const std::optional<std::int64_t> want = mktime_of(year, month, day, hour, minute);
      ASSERT_TRUE(got.has_value());
      ASSERT_TRUE(want.has_value());
      if (*got == *want) continue;
      // A time the clock shows twice (when summer time ends) has two
      // answers, and mktime's depends on its earlier calls: any that shows
      // the time will do.
      SCOPED_TRACE(testing::Message() << year << "-" << month << "-" << day << " " << hour << ":" << minute);
      EXPECT_TRUE(clock_shows(*got, year, month, day, hour, minute));
      EXPECT_TRUE(clock_shows(*want, year, month, day, hour, minute));
      ++ambiguous;
    }
    // Half-hour steps meet the repeated hour twice a year at most.
    EXPECT_LE(ambiguous, 2 * 2 * 2);
  }
}

TEST_F(ClockTest, CalendarTimeOfSummerWinterAndTheChanges) {
  if (!zone_known("Europe/Berlin")) GTEST_SKIP() << "no zone database";
  ScopedTimeZone berlin("Europe/Berlin");
  const struct {
    int year, month, day, hour, minute;
    std::int64_t utc;
  } cases[] = {
      {2024, 1, 15, 12, 0, 1705316400},   // winter: 11:00 UTC
      {2024, 7, 1, 12, 0, 1719828000},    // summer: 10:00 UTC
      {2024, 3, 31, 1, 59, 1711846740},   // the last minute before summer time
      {2024, 3, 31, 3, 0, 1711846800},    // the first of summer time
      {2024, 3, 31, 2, 30, 1711848600},   // skipped: read with winter's offset, 03:30 summer time
      {2024, 10, 27, 3, 0, 1729994400},   // winter again
      {2024, 2, 31, 0, 0, 1709334000},    // days past the month's end count on: 2 March
      {1991, 3, 5, 14, 2, 668178120},     // an old message
      {2037, 12, 31, 23, 59, 2145913140},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute);
    EXPECT_EQ(host::local_calendar_time(c.year, c.month, c.day, c.hour, c.minute), c.utc);
    EXPECT_EQ(mktime_of(c.year, c.month, c.day, c.hour, c.minute), c.utc);
  }
  // 02:30 on 27 October is shown twice; either instant shows it.
  const std::optional<std::int64_t> twice = host::local_calendar_time(2024, 10, 27, 2, 30);
  ASSERT_TRUE(twice.has_value());
  EXPECT_TRUE(*twice == 1729989000 || *twice == 1729992600) << *twice;
}

TEST_F(ClockTest, TheZoneIsReadOnceNotAtEveryConversion) {
  // TZ changed without tzset: the conversions keep the zone read last.
  ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::optional<std::int64_t> summer = host::local_calendar_time(2024, 7, 1, 12, 0);
  ScopedEnv other("TZ", "XYZ-9");
  EXPECT_EQ(host::local_calendar_time(2024, 7, 1, 12, 0), summer);
  EXPECT_EQ(host::local_time(1719828000).hour, 12);
  EXPECT_EQ(host::format_local_time("%H:%M", 1719828000), "12:00");
}

TEST_F(ClockTest, RealClockReturnsWhenNotFixed) {
  host::set_fixed_clock(12345);
  EXPECT_EQ(host::now_seconds(), 12345);
  host::set_fixed_clock(std::nullopt);
  std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  std::int64_t now = host::now_seconds();
  std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

std::optional<host::DiskFree> fake_free_space() {
  return host::DiskFree{std::uint64_t{1} << 40, 4096};
}

TEST(FreeSpace, FiguresMatchTheCurrentDirectorysFileSystem) {
  TempDir tmp;
  ScopedCurrentDir cwd(tmp.path());
  std::optional<host::DiskFree> free = host::free_space_of("");
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(free->unit_bytes, 0u);
  EXPECT_EQ(free->unit_bytes & (free->unit_bytes - 1), 0u) << "unit not a power of two";
  std::uint64_t bytes = free->available_units * free->unit_bytes;
  std::uint64_t reference = std::filesystem::space(tmp.path()).available;
  // Other processes may write meanwhile: allow 64 MiB of drift.
  std::uint64_t drift = bytes > reference ? bytes - reference : reference - bytes;
  EXPECT_LE(drift, std::uint64_t{64} << 20) << bytes << " vs " << reference;
}

TEST(FreeSpace, AsksTheCurrentDirectoryNotAFixedOne) {
  // /proc has no free space at all, unlike any temporary directory.
  if (!std::filesystem::exists("/proc/self") || std::filesystem::space("/proc").available != 0) {
    GTEST_SKIP() << "no empty file system at /proc";
  }
  TempDir tmp;
  ASSERT_GT(std::filesystem::space(tmp.path()).available, 0u);
  {
    ScopedCurrentDir cwd("/proc");
    std::optional<host::DiskFree> free = host::free_space_of("");
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(free->available_units, 0u);
  }
  ScopedCurrentDir cwd(tmp.path());
  std::optional<host::DiskFree> free = host::free_space_of("");
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(free->available_units, 0u);
}

TEST(FreeSpace, OverrideReplacesTheHostQuery) {
  host::set_free_space_query(&fake_free_space);
  std::optional<host::DiskFree> faked = host::free_space_of("");
  host::set_free_space_query(nullptr);
  ASSERT_TRUE(faked.has_value());
  EXPECT_EQ(faked->available_units, std::uint64_t{1} << 40);
  EXPECT_EQ(faked->unit_bytes, 4096u);
  std::optional<host::DiskFree> real = host::free_space_of("");
  ASSERT_TRUE(real.has_value());
  EXPECT_NE(real->available_units, std::uint64_t{1} << 40);
}

TEST(FreeSpace, OfAPathAsksThatPathsFileSystem) {
  if (!std::filesystem::exists("/proc/self") || std::filesystem::space("/proc").available != 0) {
    GTEST_SKIP() << "no empty file system at /proc";
  }
  TempDir tmp;
  ScopedCurrentDir cwd("/proc");  // the current directory does not count
  std::optional<host::DiskFree> free = host::free_space_of(tmp.path());
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(free->available_units, 0u);
  free = host::free_space_of("/proc/self");
  ASSERT_TRUE(free.has_value());
  EXPECT_EQ(free->available_units, 0u);
  EXPECT_EQ(host::free_space_of(tmp / "no/such"), std::nullopt);
  host::set_free_space_query(&fake_free_space);
  free = host::free_space_of(tmp.path());
  host::set_free_space_query(nullptr);
  ASSERT_TRUE(free.has_value());
  EXPECT_EQ(free->available_units, std::uint64_t{1} << 40);
}

}  // namespace
