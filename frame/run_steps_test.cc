#include "frame/run_steps.h"

#include "frame/frame_test_support.h"
#include "host/disk.h"

namespace {

// Free-space figures the tests hand to the guard in place of the host's.
std::optional<host::DiskFree> g_figures;
std::optional<host::DiskFree> test_figures() { return g_figures; }

class FreeSpaceTest : public FrameTest {
 protected:
  FreeSpaceTest() { host::set_free_space_query(&test_figures); }
  ~FreeSpaceTest() override { host::set_free_space_query(nullptr); }
};

TEST_F(FreeSpaceTest, StopsBelowTheWantedKilobytes) {
  const std::uint64_t tib_units = std::uint64_t{1} << 28;  // 1 TiB in 4 KiB units
  const struct {
    host::DiskFree figures;
    const char* wanted;
    std::optional<int> exit_code;
  } cases[] = {
      {{250, 4096}, "1000", std::nullopt},  // exactly 1000 KiB free: equal passes
      {{250, 4096}, "1001", 18},
      {{250, 4096}, "abc", std::nullopt},  // no digits: 0
      {{0, 4096}, "0", std::nullopt},
      {{0, 4096}, "1", 18},
      {{0, 4096}, "-5", std::nullopt},
      {{3, 512}, "1", std::nullopt},  // 1.5 KiB rounds down to 1
      {{3, 512}, "2", 18},
      // Beyond 32-bit arithmetic: a 4 TiB disk never reads as full.
      {{4 * tib_units, 4096}, "2000000000", std::nullopt},
      {{4 * tib_units, 4096}, "99999999999", std::nullopt},  // held at the 32-bit limit
  };
  for (const auto& c : cases) {
    g_figures = c.figures;
    console_.err.clear();
    EXPECT_EQ(exit_code_of([&] { free_space_guard(c.wanted); }), c.exit_code) << c.wanted;
    EXPECT_EQ(console_.err, c.exit_code ? "\n  Disk too full\n" : "") << c.wanted;
  }
}

TEST_F(FreeSpaceTest, UnreadableFiguresEndTheRunWithCodeZero) {
  g_figures = std::nullopt;
  EXPECT_EQ(exit_code_of([] { free_space_guard("10"); }), 0);
  EXPECT_EQ(console_.err, "Error: Unable to check drive freespace\n");
}

class TossedListTest : public FrameTest {};

TEST_F(TossedListTest, NamesTheAreasThatReceivedEchomailInAreasFileOrder) {
  const AreaTable areas = {{3, "Net.Chat"}, {1, "LOCAL"}, {2, "QUIET"}, {1, "LOCAL.TOO"}, {0, "ZERO"}, {999, "FAR"}};
  TrafficTable traffic;
  traffic_add(traffic, 1, 10);
  traffic_add(traffic, 3, 20);
  traffic_add(traffic, 3, 20);
  traffic_add(traffic, 999, 20);
  write("tossed.log", "old contents that must go\r\n");
  write_tossed_list("tossed.log", areas, traffic);
  EXPECT_EQ(read("tossed.log"), "Net.Chat\r\nLOCAL\r\nLOCAL.TOO\r\n");
}

TEST_F(TossedListTest, IsCreatedEmptyWhenNoAreaReceivedEchomail) {
  write_tossed_list("mylist.txt", {{1, "LOCAL"}}, TrafficTable{});
  EXPECT_EQ(read("mylist.txt"), "");
}

TEST_F(TossedListTest, ListThatCannotBeCreatedIsFatal21) {
  EXPECT_EQ(exit_code_of([] { write_tossed_list("no\\such\\dir\\t.log", {}, TrafficTable{}); }), 21);
  EXPECT_EQ(console_.err, "\n  Unable to open tosslog file\n  no/such/dir/t.log: No such file or directory\n");
}

}  // namespace
