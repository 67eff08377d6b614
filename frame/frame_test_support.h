// Shared set-up of the run-frame tests: a temporary current directory, a
// fixed clock in UTC, a captured console, and no log left open afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "frame/fatal.h"
#include "frame/log.h"
#include "host/clock.h"
#include "testing/test_support.h"

// Tue 22 Dec 2026 14:02:33 UTC, day 356 of the year.
inline constexpr std::int64_t kFixedTime = 1797948153;

// The exit code with which `body` ends the run, or none when it returns.
template <class Body>
std::optional<int> exit_code_of(Body&& body) {
  try {
    body();
  } catch (const RunExit& exit) {
    return exit.code;
  }
  return std::nullopt;
}

class FrameTest : public ::testing::Test {
 protected:
  FrameTest() : cwd_(dir_.path()), tz_("TZ", "UTC0") {
    host::set_fixed_clock(kFixedTime);
  }
  ~FrameTest() override {
    log_close();
    host::set_fixed_clock(std::nullopt);
  }

  std::string path(const std::string& rel) const { return dir_ / rel; }
  void write(const std::string& rel, const std::string& contents) const {
    testing_support::write_file(path(rel), contents);
  }
  std::string read(const std::string& rel) const { return testing_support::read_file(path(rel)).value_or("<missing>"); }

  testing_support::TempDir dir_;
  testing_support::ScopedCurrentDir cwd_;
  testing_support::ScopedEnv tz_;
  testing_support::ScopedEnv no_drive_c_{"DOS_DRIVE_C", std::nullopt};
  // Files are created with the names exactly as the system forms them, so
  // that tests read them by those names.
  testing_support::ScopedEnv no_name_case_{"DOS_NAME_CASE", "upper"};
  testing_support::ConsoleCapture console_;
};
