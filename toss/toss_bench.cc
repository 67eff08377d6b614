// Benchmarks of a whole toss into a fresh point: generated packets of
// echomail messages of about 1,500 bytes each (into the message base), of
// netmail messages of the same size (into the netmail folder), and stray
// echomail waiting in the netmail folder (imported into the base).  Reports
// messages per second of wall time (items_per_second): the syncs that end
// each packet count.  The console lines go into a string, so the figure is
// the tosser's, not the terminal's.
//
//   build/bench/toss_bench
#include <benchmark/benchmark.h>

#include <string>

#include "frame/run_state.h"
#include "host/console.h"
#include "msgbase/stored_message.h"
#include "testing/packet_fixture.h"
#include "testing/test_support.h"
#include "toss/inbound.h"

namespace {

enum class Kind { echomail, netmail, stray };

// Packets of 500 messages each, echomail spread over four areas or netmail.
void write_inbound(const testing_support::TempDir& point, int messages, Kind kind) {
  const std::string body(1400, 'x');
  const char* areas[] = {"NET.CHAT", "FIDO.TEST", "LOCAL", "TECH"};
  int written = 0;
  for (int packet = 0; written < messages; ++packet) {
    testing_support::FixturePacket p;
    for (int i = 0; i < 500 && written < messages; ++i, ++written) {
      testing_support::FixtureMessage m;
      m.subject = "Message " + std::to_string(written);
      const std::string last = "Line two of message " + std::to_string(written);
      m.text = kind == Kind::netmail ? body + "\r" + last + "\r"
                                     : testing_support::echomail_text(areas[written % 4], {body, last});
      p.messages.push_back(std::move(m));
    }
    testing_support::write_file(point / ("In/" + std::to_string(packet) + ".PKT"), testing_support::packet_bytes(p));
  }
}

// Stored messages N.MSG of the four areas in the netmail folder.
void write_strays(const testing_support::TempDir& point, int messages) {
  const char* areas[] = {"NET.CHAT", "FIDO.TEST", "LOCAL", "TECH"};
  StoredMsgHeader h;
  h.from_name = "Anna";
  h.to_name = "All";
  h.date_time = "05 Mar 91  14:02:33";
  for (int i = 1; i <= messages; ++i) {
    h.subject = "Stray " + std::to_string(i);
    const auto bytes = encode_stored_header(h);
    testing_support::write_file(point / ("Net/" + std::to_string(i) + ".MSG"),
                                std::string(bytes.begin(), bytes.end()) + "AREA:" + areas[i % 4] + "\r" +
                                    std::string(1400, 'x') + "\r");
  }
}

void toss_point(benchmark::State& state, Kind kind) {
  const int messages = static_cast<int>(state.range(0));
  std::string out, err;
  for (auto _ : state) {
    state.PauseTiming();
    testing_support::TempDir point;
    testing_support::write_file(point / "Base/.keep", "");
    testing_support::write_file(point / "Net/.keep", "");
    testing_support::write_file(point / "In/.keep", "");
    if (kind == Kind::stray) {
      write_strays(point, messages);
    } else {
      write_inbound(point, messages, kind);
    }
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

void BM_TossInbound(benchmark::State& state) { toss_point(state, Kind::echomail); }
BENCHMARK(BM_TossInbound)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TossNetmail(benchmark::State& state) { toss_point(state, Kind::netmail); }
BENCHMARK(BM_TossNetmail)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StrayImport(benchmark::State& state) { toss_point(state, Kind::stray); }
BENCHMARK(BM_StrayImport)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
