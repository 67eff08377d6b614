#include "frame/step_journal.h"

#include <cerrno>

#include "frame/frame_test_support.h"
#include "host/fault.h"

namespace {

class StepJournalTest : public FrameTest {
 protected:
  ~StepJournalTest() override { host::clear_faults(); }
};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

TEST_F(StepJournalTest, EachStepReplacesTheWholeJournal) {
  EXPECT_EQ(step_journal_temporary("BASE\\SCAN.JNL"), "BASE\\SCAN.NEW");
  EXPECT_EQ(step_journal_temporary("A.B\\JOURNAL"), "A.B\\JOURNAL.NEW");
  StepJournal none = step_journal_read("RUN.JNL");
  EXPECT_FALSE(none.read_failed || none.record || none.damage);
  ASSERT_TRUE(step_journal_write("RUN.JNL", 1, bytes_of("first step, rather long")));
  ASSERT_TRUE(step_journal_write("RUN.JNL", 2, bytes_of("second")));
  StepJournal read = step_journal_read("RUN.JNL");
  ASSERT_TRUE(read.record.has_value());
  EXPECT_EQ(read.record->kind, 2);
  EXPECT_EQ(read.record->payload, bytes_of("second"));
  EXPECT_FALSE(read.damage.has_value());
  EXPECT_FALSE(testing_support::file_exists(path("RUN.NEW")));
  // What a crash left of writing the next step goes with the journal.
  write("RUN.NEW", "half");
  EXPECT_TRUE(step_journal_remove("RUN.JNL"));
  EXPECT_FALSE(testing_support::file_exists(path("RUN.JNL")));
  EXPECT_FALSE(testing_support::file_exists(path("RUN.NEW")));
  EXPECT_TRUE(step_journal_remove("RUN.JNL"));  // already gone
}

// A step's write failing at any of its changing calls leaves the journal of
// the step before, or that of the new step, whole: never one that reads as
// damaged.
TEST_F(StepJournalTest, AFailedStepLeavesTheOldStepOrTheNew) {
  ASSERT_TRUE(step_journal_write("RUN.JNL", 1, bytes_of("old")));
  host::clear_faults();
  ASSERT_TRUE(step_journal_write("RUN.JNL", 2, bytes_of("new")));
  const std::uint64_t calls = host::changing_calls();
  ASSERT_GE(calls, 3u);
  for (std::uint64_t k = 1; k <= calls; ++k) {
    ASSERT_TRUE(step_journal_write("RUN.JNL", 1, bytes_of("old")));
    host::clear_faults();
    host::fail_changing_call(k, EIO);
    step_journal_write("RUN.JNL", 2, bytes_of("new"));
    host::clear_faults();
    const StepJournal read = step_journal_read("RUN.JNL");
    ASSERT_TRUE(read.record.has_value()) << "call " << k << ": " << read.damage.value_or("");
    EXPECT_TRUE(read.record->payload == bytes_of(read.record->kind == 1 ? "old" : "new")) << "call " << k;
  }
}

// Anything but one whole record is damage, with what is wrong in words.
TEST_F(StepJournalTest, AnythingButOneWholeRecordIsDamage) {
  ASSERT_TRUE(step_journal_write("RUN.JNL", 1, bytes_of("the step")));
  const std::string whole = read("RUN.JNL");
  std::string changed = whole;
  changed[6] = static_cast<char>(changed[6] ^ 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "it is empty"},
      {whole.substr(0, 5), "its 5 bytes hold no whole record"},
      {whole.substr(0, whole.size() - 1), "its 16 bytes hold no whole record"},
      {changed, "its 17 bytes hold no whole record"},
      {whole + "xy", "it holds 2 bytes beyond its record"},
      {whole + whole, "it holds 17 bytes beyond its record"},
  };
  for (const auto& [bytes, what] : cases) {
    write("RUN.JNL", bytes);
    const StepJournal journal = step_journal_read("RUN.JNL");
    EXPECT_FALSE(journal.record.has_value()) << what;
    EXPECT_EQ(journal.damage, std::optional<std::string>(what));
  }
}

}  // namespace
