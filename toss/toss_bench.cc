// Benchmark of a whole toss: generated packets of echomail messages of about
// 1,500 bytes each, tossed by the inbound run into a fresh message base.
// Reports messages per second (items_per_second).  The console lines go into
// a string, so the figure is the tosser's, not the terminal's.
//
//   build/bench/toss_bench
#include <benchmark/benchmark.h>

#include <string>

#include "frame/run_state.h"
#include "host/console.h"
#include "testing/packet_fixture.h"
#include "testing/test_support.h"
#include "toss/inbound.h"

namespace {

// Packets of 500 messages each, spread over four areas.
void write_inbound(const testing_support::TempDir& point, int messages) {
  const std::string body(1400, 'x');
  const char* areas[] = {"NET.CHAT", "FIDO.TEST", "LOCAL", "TECH"};
  int written = 0;
  for (int packet = 0; written < messages; ++packet) {
    testing_support::FixturePacket p;
    for (int i = 0; i < 500 && written < messages; ++i, ++written) {
      testing_support::FixtureMessage m;
      m.subject = "Message " + std::to_string(written);
      m.text = testing_support::echomail_text(areas[written % 4], {body, "Line two of message " + std::to_string(written)});
      p.messages.push_back(std::move(m));
    }
    testing_support::write_file(point / ("In/" + std::to_string(packet) + ".PKT"), testing_support::packet_bytes(p));
  }
}

void BM_TossInbound(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  std::string out, err;
  for (auto _ : state) {
    state.PauseTiming();
    testing_support::TempDir point;
    testing_support::write_file(point / "Base/.keep", "");
    testing_support::write_file(point / "Net/.keep", "");
    write_inbound(point, messages);
    RunState run;
    run.config.hudson = point.path() + "/Base/";
    run.config.netmail = point.path() + "/Net/";
    run.config.inbound = point.path() + "/In/";
    run.areas = {{1, "NET.CHAT"}, {2, "FIDO.TEST"}, {3, "LOCAL"}, {4, "TECH"}};
    out.clear();
    host::capture_console(&out, &err);
    state.ResumeTiming();

    benchmark::DoNotOptimize(toss_inbound(run));

    state.PauseTiming();
    host::capture_console(nullptr, nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_TossInbound)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
