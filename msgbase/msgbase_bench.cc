// Benchmarks of the two write paths a toss takes for every message: adding
// echomail to the Hudson base and writing a stored netmail message.  The time
// per message should stay flat as the number of messages grows.
//
//   build/bench/msgbase_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"
#include "testing/test_support.h"
#include "packet/packet_format.h"

namespace {

StoredMsgHeader sample_message() {
  StoredMsgHeader m;
  m.from_name = "Joe Node";
  m.to_name = "All";
  m.subject = "Benchmark";
  m.date_time = "05 Mar 91  14:02:33";
  return m;
}

void BM_WriteNetmail(benchmark::State& state) {
  const std::string text(1200, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    testing_support::TempDir dir;
    NetmailFolder folder{dir.path() + "/", std::nullopt, {}, std::nullopt, {}};
    state.ResumeTiming();
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      benchmark::DoNotOptimize(write_netmail(folder, sample_message(), PackedMsgHeader{}, text));
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteNetmail)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_AddMessage(benchmark::State& state) {
  const std::string text(1200, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    testing_support::TempDir dir;
    std::optional<MessageBase> base = base_open(dir.path() + "/");
    state.ResumeTiming();
    for (std::int64_t i = 0; i < state.range(0); ++i) add_message(*base, 1, sample_message(), text);
    state.PauseTiming();
    base.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddMessage)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
