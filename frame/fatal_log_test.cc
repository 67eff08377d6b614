#include <cerrno>
#include <cstdint>

#include "frame/fatal.h"
#include "frame/frame_test_support.h"
#include "frame/log.h"
#include "frame/time_stamp.h"
#include "host/error.h"

namespace {

class FatalLogTest : public FrameTest {};

TEST_F(FatalLogTest, FatalErrorPrintsItsFramedMessageAndExitsWithItsNumber) {
  const struct {
    int number;
    const char* stderr_text;
  } cases[] = {
      {10, "\n  Unable to open control file\n"},
      {14, "\n  Areas file is empty\n"},
      {16, "\n  Unspecified fatal error\n"},
      {17, "\n  Unspecified fatal error\n"},
      {8, "\n  Unspecified fatal error\n"},
      {13, "\n  Unspecified fatal error\n"},
      {18, "\n  Disk too full\n"},
      {20, "\n  Unable to parse network addresses from control file\n"},
      {21, "\n  Unable to open tosslog file\n"},
      {22, "\n  Unable to open logfile\n"},
      {23, "\n  Unable to parse 'compression' arguments\n"},
      {4, "\n  Packet not FTSC type-2\n"},
  };
  for (const auto& c : cases) {
    console_.err.clear();
    EXPECT_EQ(exit_code_of([&] { fatal_error(static_cast<FatalError>(c.number)); }), c.number);
    EXPECT_EQ(console_.err, c.stderr_text) << c.number;
  }
  EXPECT_EQ(console_.out, "");
}

TEST_F(FatalLogTest, MessagebaseAccessFailureCarriesTheSystemErrorText) {
  host::set_last_error(ENOSPC);
  EXPECT_EQ(exit_code_of([] { fatal_error(FatalError::base_access); }), 7);
  EXPECT_EQ(console_.err, "\n  Messagebase access failure: No space left on device\n\n");
}

TEST_F(FatalLogTest, OnlyMemoryFailureIsLoggedByTheFatalRoutine) {
  ASSERT_TRUE(log_open("POINT.LOG"));
  EXPECT_EQ(exit_code_of([] { fatal_error(FatalError::open_control_file); }), 10);
  EXPECT_EQ(exit_code_of([] { fatal_error(FatalError::memory); }), 1);
  log_close();
  EXPECT_EQ(read("POINT.LOG"), "# 14:02:33  Memory allocation failure\r\n");
  EXPECT_EQ(console_.err, "\n  Unable to open control file\n\n  Memory allocation failure\n");
}

TEST_F(FatalLogTest, AllocationWithStopEndsWithExitCodeTwo) {
  EXPECT_EQ(alloc_or_stop(5), std::string(5, '\0'));
  EXPECT_EQ(console_.err, "");
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's operator new aborts instead of throwing std::bad_alloc";
#endif
  // More than any address space can hold: the allocation always fails.
  const std::size_t impossible = std::size_t{1} << 61;
  EXPECT_EQ(exit_code_of([&] { alloc_or_stop(impossible); }), 2);
  EXPECT_EQ(console_.err, "Error: Out of memory.\n");
}

TEST_F(FatalLogTest, TimeStampsComeInFiveForms) {
  EXPECT_EQ(time_stamp(TimeForm::message_date), "22 Dec 26  14:02:33");
  EXPECT_EQ(time_stamp(TimeForm::log_time), "14:02:33");
  EXPECT_EQ(time_stamp(TimeForm::log_date), "Tue 22 Dec 26");
  EXPECT_EQ(time_stamp(TimeForm::day_of_year), "356");
  EXPECT_EQ(time_stamp(TimeForm::year), "2026");
  host::set_fixed_clock(kFixedTime - 355 * 86400);  // 1 Jan 2026, a Thursday
  EXPECT_EQ(time_stamp(TimeForm::day_of_year), "001");
  EXPECT_EQ(time_stamp(TimeForm::message_date), "01 Jan 26  14:02:33");
  EXPECT_EQ(time_stamp(TimeForm::log_date), "Thu 01 Jan 26");
}

TEST_F(FatalLogTest, LogLinesCarryTheirKindAndTimeAndAppendToEarlierRuns) {
  write("POINT.LOG", "earlier run\r\n");
  ASSERT_TRUE(log_open("POINT.LOG"));
  log_header();
  log_event("Unpacking %s", "C:\\IN\\1.PKT");
  log_problem("Spawn error: %s\n", "No such file or directory");
  log_close();
  ASSERT_TRUE(log_open("point.log"));  // the same file, found in any case
  log_header();
  log_close();
  EXPECT_EQ(read("POINT.LOG"),
            "earlier run\r\n"
            "\r\n----------  Tue 22 Dec 26 Mirlet 1/b\r\n"
            "# 14:02:33  Unpacking C:\\IN\\1.PKT\r\n"
            "! 14:02:33  Spawn error: No such file or directory\r\n\r\n"
            "\r\n----------  Tue 22 Dec 26 Mirlet 1/b\r\n");
  EXPECT_EQ(testing_support::list_dir(dir_.path()), std::vector<std::string>{"POINT.LOG"});
}

// Text put into a log line never breaks it: its control characters are
// shown escaped, while a format's own line ends at its end stay.
TEST_F(FatalLogTest, ControlCharactersOfTheTextInALogLineAreShownEscaped) {
  write("POINT.LOG", "");
  ASSERT_TRUE(log_open("POINT.LOG"));
  log_event("Unpacking %s", "IN\\A\n! 14:02:33  forged.PKT");
  log_problem("Spawn error: %s\n", "cut\n");
  log_event("%s", "\x01\r");
  log_line('#', "raw\ttext\n");
  log_close();
  EXPECT_EQ(read("POINT.LOG"),
            "# 14:02:33  Unpacking IN\\A\\n! 14:02:33  forged.PKT\r\n"
            "! 14:02:33  Spawn error: cut\\n\r\n\r\n"
            "# 14:02:33  \\x01\\r\r\n"
            "# 14:02:33  raw\\ttext\\n\r\n");
}

TEST_F(FatalLogTest, NothingIsLoggedWhileNoLogIsOpen) {
  log_event("Toss");
  log_header();
  EXPECT_FALSE(log_is_open());
  EXPECT_TRUE(testing_support::list_dir(dir_.path()).empty());
}

TEST_F(FatalLogTest, ALogThatCannotBeOpenedLeavesTheEarlierLogInPlace) {
  ASSERT_TRUE(log_open("FIRST.LOG"));
  EXPECT_FALSE(log_open("NO\\SUCH\\DIR\\SECOND.LOG"));
  log_event("still here");
  log_close();
  EXPECT_EQ(read("FIRST.LOG"), "# 14:02:33  still here\r\n");
}

}  // namespace
