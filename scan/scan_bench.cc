// Benchmark of the list scan: a base of local messages, each of about 1,500
// bytes and listed in ECHOMAIL.BBS, scanned into one packet for the boss
// node, bundled by an archiver that only appends the packet (the work of a
// real archiver is not the scan's), and marked as sent.  Reports messages
// per second of wall time (items_per_second).
//
//   build/bench/scan_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "frame/run_state.h"
#include "host/console.h"
#include "msgbase/add_message.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_message.h"
#include "scan/scan.h"
#include "testing/test_support.h"

namespace {

// A base in `point`/Base of `messages` local messages not yet sent, listed
// in ECHOMAIL.BBS.
void lay_out(const testing_support::TempDir& point, int messages) {
  for (const char* dir : {"Base", "Net", "Out"}) testing_support::write_file(point / (std::string(dir) + "/.keep"), "");
  testing_support::write_file(point / "fakearc", "#!/bin/sh\ncat \"$3\" >> \"$2\"\n");
  std::filesystem::permissions(point / "fakearc", std::filesystem::perms::owner_all);
  std::optional<MessageBase> base = base_open(point.path() + "/Base/");
  StoredMsgHeader m;
  m.from_name = "Point Sysop";
  m.to_name = "All";
  m.date_time = "22 Dec 26  09:40:00";
  const std::string text = std::string(1400, 'x') + "\r--- \r * Origin: The point (2:250/10.5)\r";
  std::string list;
  for (int i = 0; i < messages; ++i) {
    m.subject = "Local message " + std::to_string(i);
    add_message(*base, 1 + i % 4, m, text);
    base_write_attribute(*base, i, kAttrLocal | kAttrUnexported);
    list.push_back(static_cast<char>(i & 0xFF));
    list.push_back(static_cast<char>(i >> 8));
  }
  base_close(*base);
  testing_support::write_file(point / "Base/ECHOMAIL.BBS", list);
}

void BM_ScanEchomailList(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  std::string out, err;
  for (auto _ : state) {
    state.PauseTiming();
    testing_support::TempDir point;
    lay_out(point, messages);
    RunState run;
    RunConfig& c = run.config;
    c.hudson = point.path() + "/Base/";
    c.netmail = point.path() + "/Net/";
    c.outbound = point.path() + "/Out/";
    c.address = "2:250/10.5";
    c.bossnode = "2:250/10";
    c.compress_program = point.path() + "/fakearc";
    c.compress_command = c.compress_program + " a %a %f";
    run.areas = {{1, "NET.CHAT"}, {2, "FIDO.TEST"}, {3, "LOCAL"}, {4, "TECH"}};
    out.clear();
    host::capture_console(&out, &err);
    state.ResumeTiming();

    benchmark::DoNotOptimize(scan_echomail_list(run));

    state.PauseTiming();
    host::capture_console(nullptr, nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_ScanEchomailList)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
