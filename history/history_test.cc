#include "history/history.h"

#include <cerrno>

#include "frame/frame_test_support.h"
#include "frame/run_state.h"
#include "host/fault.h"

namespace {

using testing_support::hex_bytes;

// A history record's 58 bytes, built field by field.
std::string record_bytes(const std::string& tag, std::int16_t board, std::uint16_t day, std::uint16_t year,
                         std::uint32_t in_msgs = 0, std::uint32_t in_bytes = 0, std::uint32_t out_msgs = 0,
                         std::uint32_t out_bytes = 0, std::uint16_t dropped = 0, std::uint32_t link = 0) {
  std::string b = tag;
  b.resize(30, '\0');
  auto put = [&b](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(static_cast<std::uint16_t>(board), 2);
  put(dropped, 2);
  put(day, 2);
  put(year, 2);
  put(in_msgs, 4);
  put(in_bytes, 4);
  put(out_msgs, 4);
  put(out_bytes, 4);
  put(link, 4);
  return b;
}

TEST(HistoryPathTest, HistoryPathFollowsTheHomeDirectory) {
  EXPECT_EQ(history_file_path(std::nullopt), "MIRLET.HIS");
  EXPECT_EQ(history_file_path("C:\\POINT"), "C:\\POINT\\MIRLET.HIS");
}

class HistoryTest : public FrameTest {
 protected:
  HistoryTest() { run_.areas = {{1, "LOCAL"}, {2, "NET.CHAT"}, {3, "FIDO.TEST"}}; }
  ~HistoryTest() override { host::clear_faults(); }

  // Loads, adds the run's counters in `direction`, saves.
  void keep(TrafficDirection direction) {
    std::optional<History> history = history_load(run_, "MIRLET.HIS");
    ASSERT_TRUE(history.has_value());
    history_add_run(*history, run_, direction);
    history_save(*history, "MIRLET.HIS");
  }

  RunState run_;
};

TEST(HistoryRecordTest, FieldsStandAtTheirOffsets) {
  const std::string bytes = record_bytes("NET.CHAT", -2, 356, 2026, 1, 2, 3, 0xFFFFFFFF, 0, 0xABCDEF01);
  ASSERT_EQ(bytes.size(), kHistoryRecordSize);
  EXPECT_EQ(bytes.substr(30, 28), testing_support::as_text(hex_bytes(
                                      "fe ff 00 00 64 01 ea 07 01 00 00 00 02 00 00 00 03 00 00 00 ff ff ff ff 01 ef cd ab")));
  const HistoryRecord r =
      decode_history_record(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  EXPECT_EQ(history_tag(r), "NET.CHAT");
  EXPECT_EQ(r.board, -2);
  EXPECT_EQ(r.start_day, 356);
  EXPECT_EQ(r.out_bytes, 0xFFFFFFFFu);
  EXPECT_EQ(r.duplicates, 0xABCDEF01u);
  const auto back = encode_history_record(r);
  // Written back, every byte is the same, the count of duplicates too.
  EXPECT_EQ(std::string(back.begin(), back.end()), bytes);
}

TEST_F(HistoryTest, TheFirstRunMakesARecordPerAreaDatedToday) {
  traffic_add(run_.traffic, 1, 100);
  traffic_add(run_.traffic, 1, 150);
  keep(TrafficDirection::inbound);
  EXPECT_EQ(read("MIRLET.HIS"), record_bytes("LOCAL", 1, 356, 2026, 2, 250) + record_bytes("NET.CHAT", 2, 356, 2026) +
                                    record_bytes("FIDO.TEST", 3, 356, 2026));
  EXPECT_FALSE(testing_support::file_exists(path("MIRLET.$$$")));
}

TEST_F(HistoryTest, RunsAddToTheirDirectionOnly) {
  write("MIRLET.HIS", record_bytes("LOCAL", 1, 10, 2025, 5, 500, 7, 700) + record_bytes("NET.CHAT", 2, 10, 2025) +
                          record_bytes("FIDO.TEST", 3, 10, 2025, 0, 0, 1, 1));
  traffic_add(run_.traffic, 3, 40);
  keep(TrafficDirection::outbound);
  EXPECT_EQ(read("MIRLET.HIS"), record_bytes("LOCAL", 1, 10, 2025, 5, 500, 7, 700) +
                                    record_bytes("NET.CHAT", 2, 10, 2025) +
                                    record_bytes("FIDO.TEST", 3, 10, 2025, 0, 0, 2, 41));
}

// Duplicates add to the inbound record of their area, beside its messages;
// a scan leaves them as they are.
TEST_F(HistoryTest, DuplicatesAddToTheirAreasCount) {
  write("MIRLET.HIS", record_bytes("LOCAL", 1, 10, 2025, 5, 500, 0, 0, 0, 3) + record_bytes("NET.CHAT", 2, 10, 2025) +
                          record_bytes("FIDO.TEST", 3, 10, 2025));
  traffic_add_duplicate(run_.traffic, 1);
  traffic_add_duplicate(run_.traffic, 2);
  traffic_add_duplicate(run_.traffic, 2);
  keep(TrafficDirection::inbound);
  const std::string after_toss = record_bytes("LOCAL", 1, 10, 2025, 5, 500, 0, 0, 0, 4) +
                                 record_bytes("NET.CHAT", 2, 10, 2025, 0, 0, 0, 0, 0, 2) +
                                 record_bytes("FIDO.TEST", 3, 10, 2025);
  EXPECT_EQ(read("MIRLET.HIS"), after_toss);
  keep(TrafficDirection::outbound);
  EXPECT_EQ(read("MIRLET.HIS"), after_toss);
}

TEST_F(HistoryTest, TheMergeFollowsTheAreasFile) {
  const struct {
    const char* what;
    std::string before;
    AreaTable areas;
    std::string after;
    std::vector<int> boards;  // the area table afterwards
  } cases[] = {
      {"a tag in another case keeps its record", record_bytes("local", 1, 5, 2024, 9, 9),
       {{1, "LOCAL"}}, record_bytes("local", 1, 5, 2024, 9, 9), {1}},
      {"a removed area loses its record",
       record_bytes("OLD.AREA", 4, 5, 2024, 9, 9) + record_bytes("LOCAL", 1, 5, 2024),
       {{1, "LOCAL"}}, record_bytes("LOCAL", 1, 5, 2024), {1}},
      {"the history's board number wins", record_bytes("LOCAL", 5, 5, 2024),
       {{7, "LOCAL"}}, record_bytes("LOCAL", 5, 5, 2024), {5}},
      {"a new area is appended, dated today", record_bytes("LOCAL", 1, 5, 2024),
       {{2, "NET.CHAT"}, {1, "LOCAL"}}, record_bytes("LOCAL", 1, 5, 2024) + record_bytes("NET.CHAT", 2, 356, 2026),
       {2, 1}},
      {"an empty file is no history", "", {{1, "LOCAL"}}, record_bytes("LOCAL", 1, 356, 2026), {1}},
      {"a short last record is read with zeros",
       record_bytes("LOCAL", 1, 5, 2024) + record_bytes("NET.CHAT", 2, 6, 2024, 3).substr(0, 36),
       {{1, "LOCAL"}, {9, "NET.CHAT"}},
       record_bytes("LOCAL", 1, 5, 2024) + record_bytes("NET.CHAT", 2, 6, 0), {1, 2}},
      {"a record marked dropped in the file is passed over", record_bytes("LOCAL", 4, 5, 2024, 0, 0, 0, 0, 1),
       {{1, "LOCAL"}}, record_bytes("LOCAL", 1, 356, 2026), {1}},
  };
  for (const auto& c : cases) {
    write("MIRLET.HIS", c.before);
    run_.areas = c.areas;
    keep(TrafficDirection::inbound);
    EXPECT_EQ(read("MIRLET.HIS"), c.after) << c.what;
    std::vector<int> boards;
    for (const AreaEntry& a : run_.areas) boards.push_back(a.board);
    EXPECT_EQ(boards, c.boards) << c.what;
  }
}

// A run without traffic whose areas match the file leaves it untouched:
// nothing is written or synced (every change would fail here).
TEST_F(HistoryTest, ARunThatChangesNothingWritesNothing) {
  const std::string file = record_bytes("LOCAL", 1, 10, 2025, 5, 500) + record_bytes("NET.CHAT", 2, 10, 2025) +
                           record_bytes("FIDO.TEST", 3, 10, 2025);
  write("MIRLET.HIS", file);
  host::fail_changing_call(1, EIO);
  std::optional<History> history = history_load(run_, "MIRLET.HIS");
  ASSERT_TRUE(history.has_value());
  history_add_run(*history, run_, TrafficDirection::inbound);
  EXPECT_TRUE(history_save(*history, "MIRLET.HIS"));
  EXPECT_EQ(host::changing_calls(), 0u);
  EXPECT_EQ(read("MIRLET.HIS"), file);
  // One message more, and the file is written.
  host::clear_faults();
  traffic_add(run_.traffic, 2, 7);
  keep(TrafficDirection::inbound);
  EXPECT_EQ(read("MIRLET.HIS"), record_bytes("LOCAL", 1, 10, 2025, 5, 500) + record_bytes("NET.CHAT", 2, 10, 2025, 1, 7) +
                                    record_bytes("FIDO.TEST", 3, 10, 2025));
}

TEST_F(HistoryTest, ASaveThatFailsLeavesTheOldFileAsItWas) {
  const std::string old = record_bytes("LOCAL", 1, 5, 2024, 9, 9);
  write("MIRLET.HIS", old);
  traffic_add(run_.traffic, 1, 10);
  host::inject_fault(host::FaultOp::rename, EIO);
  keep(TrafficDirection::inbound);
  EXPECT_EQ(read("MIRLET.HIS"), old);
  EXPECT_EQ(testing_support::list_dir(dir_.path()), std::vector<std::string>{"MIRLET.HIS"});

  // A history in a directory that does not exist is never saved.
  host::clear_faults();
  std::optional<History> history = history_load(run_, "NO\\SUCH\\MIRLET.HIS");
  ASSERT_TRUE(history.has_value());
  history_save(*history, "NO\\SUCH\\MIRLET.HIS");
  EXPECT_EQ(testing_support::list_dir(dir_.path()), std::vector<std::string>{"MIRLET.HIS"});
}

}  // namespace
