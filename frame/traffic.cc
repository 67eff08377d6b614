#include "frame/traffic.h"

namespace {

bool has_counters(int board) { return board >= 0 && board <= kMaxBoard; }

}  // namespace

void traffic_add(TrafficTable& table, int board, std::uint32_t bytes) {
  if (!has_counters(board)) return;
  TrafficEntry& entry = table.boards[static_cast<std::size_t>(board)];
  entry.messages = static_cast<std::uint16_t>(entry.messages + 1);
  entry.bytes += bytes;
}

void traffic_add_duplicate(TrafficTable& table, int board) {
  if (!has_counters(board)) return;
  ++table.boards[static_cast<std::size_t>(board)].duplicates;
}

TrafficEntry traffic_of(const TrafficTable& table, int board) {
  if (!has_counters(board)) return TrafficEntry{};
  return table.boards[static_cast<std::size_t>(board)];
}
