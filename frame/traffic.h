// The traffic table: per board number 0 to 200, the echomail messages and
// bytes counted in this run.  A toss counts what it stores, a scan what it
// sends; both add.  A toss also counts, per area, the messages it passed
// over as duplicates.  Boards outside 0..200 have no counters: adding to them does
// nothing and reading them gives zero.
#pragma once

#include <array>
#include <cstdint>

inline constexpr int kMaxBoard = 200;

struct TrafficEntry {
  std::uint16_t messages = 0;
  std::uint32_t bytes = 0;
  std::uint32_t duplicates = 0;  // messages the toss passed over as seen before
};

struct TrafficTable {
  std::array<TrafficEntry, kMaxBoard + 1> boards{};
};

// Counts one message of `bytes` text bytes on `board`.
void traffic_add(TrafficTable& table, int board, std::uint32_t bytes);

// Counts one duplicate message of the area of `board`.
void traffic_add_duplicate(TrafficTable& table, int board);

// The counters of `board`; zero for a board outside 0..200.
TrafficEntry traffic_of(const TrafficTable& table, int board);
