#include "frame/journal.h"

#include <cerrno>

#include "frame/frame_test_support.h"
#include "host/fault.h"

namespace {

class JournalTest : public FrameTest {
 protected:
  ~JournalTest() override { host::clear_faults(); }
};

std::vector<std::uint8_t> bytes_of(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

TEST_F(JournalTest, RecordsComeBackInOrder) {
  EXPECT_FALSE(journal_exists("RUN.JNL"));
  EXPECT_FALSE(journal_read("RUN.JNL").has_value());
  std::optional<Journal> journal = journal_start("RUN.JNL");
  ASSERT_TRUE(journal.has_value());
  ASSERT_TRUE(journal->append(1, bytes_of("begin")));
  ASSERT_TRUE(journal->append(2, {}));
  ASSERT_TRUE(journal->append(3, bytes_of(std::string(70000, 'x'))));
  std::optional<std::vector<JournalRecord>> records = journal_read("RUN.JNL");
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 3u);
  EXPECT_EQ((*records)[0].kind, 1);
  EXPECT_EQ((*records)[0].payload, bytes_of("begin"));
  EXPECT_TRUE((*records)[1].payload.empty());
  EXPECT_EQ((*records)[2].payload.size(), 70000u);
  EXPECT_TRUE(journal_remove("RUN.JNL"));
  EXPECT_FALSE(journal_exists("RUN.JNL"));
  EXPECT_TRUE(journal_remove("RUN.JNL"));  // already gone
}

TEST_F(JournalTest, ACutOrDamagedRecordEndsTheJournal) {
  std::optional<Journal> journal = journal_start("RUN.JNL");
  ASSERT_TRUE(journal->append(1, bytes_of("first")));
  ASSERT_TRUE(journal->append(2, bytes_of("second")));
  const std::string whole = read("RUN.JNL");
  const std::size_t first_size = 4 + 1 + 5 + 4;
  const struct {
    const char* what;
    std::string bytes;
    std::size_t records;
  } cases[] = {
      {"whole", whole, 2},
      {"second cut short", whole.substr(0, whole.size() - 1), 1},
      {"second's length only", whole.substr(0, first_size + 3), 1},
      {"a byte of the first changed", whole.substr(0, 6) + "X" + whole.substr(7), 0},
      {"a huge length", std::string("\xff\xff\xff\x7f\x01", 5) + std::string(10, 'z'), 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(journal_records(bytes).size(), c.records) << c.what;
  }
}

TEST_F(JournalTest, AFailedWriteOrSyncIsReported) {
  for (std::uint64_t k : {1u, 2u}) {  // the write, then its sync
    std::optional<Journal> journal = journal_start("RUN.JNL");
    ASSERT_TRUE(journal.has_value());
    host::fail_changing_call(k, EIO);
    EXPECT_FALSE(journal->append(1, bytes_of("x"))) << k;
    host::clear_faults();
  }
}

TEST_F(JournalTest, ADamagedJournalEndsTheRunNamingItAndLeavesItThere) {
  std::optional<Journal> journal = journal_start("RUN.JNL");
  ASSERT_TRUE(journal.has_value() && journal->append(1, bytes_of("x")));
  journal.reset();
  const std::string before = read("RUN.JNL");
  EXPECT_EQ(exit_code_of([] { journal_damaged("RUN.JNL", "a record names a file outside its folder"); }), 36);
  EXPECT_EQ(console_.err,
            "\n  The journal RUN.JNL is damaged: a record names a file outside its folder; nothing was changed\n"
            "\n  Damaged journal\n");
  EXPECT_EQ(read("RUN.JNL"), before);
}

}  // namespace
