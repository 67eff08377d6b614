#include <algorithm>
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
