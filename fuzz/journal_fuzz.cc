// Fuzz target: a run journal as a crash, a damaged disk or a hostile hand
// may have left it, looked at and recovered.
//
// The input is one byte that says which journal it is (modulo 5: the
// unpacking's UNPACK.JNL, the scan's SCAN.JNL, the netmail export's
// NETMAIL.JNL, the toss's TOSS.JNL, the pack's PACK.JNL), then the journal
// file's bytes.  The
// journal lies in the base directory of a scratch point that holds an empty
// message base, a bundle, a staged and a plain packet in its inbound
// directory, a packet in its outbound directory, a stored message in its
// netmail folder and, beside them, a file that is none of the point's.
//
// Checked for every input: looking at the journal (what `mirlet check`
// does) changes nothing anywhere and never ends the run; a journal found
// damaged so makes the recovery end the run with fatal error 36 and change
// nothing; the recovery of the unpacking, which is run whatever the look
// found, changes nothing outside the inbound directory but the journal, and
// there only moves the packet it staged or deletes it or the bundle it
// finished, never a packet it did not make.  The toss's recovery, run
// whatever the look found, changes nothing beside the point's folders nor
// in its outbound directory; the pack's changes nothing outside the base
// directory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "frame/run_state.h"
#include "fuzz_support.h"
#include "host/ascii.h"
#include "host/console.h"
#include "host/file.h"
#include "msgbase/pack.h"
#include "scan/netmail_export.h"
#include "scan/scan_journal.h"
#include "toss/bundles.h"
#include "toss/toss_journal.h"

namespace {

// Every file under `root`, by its path below it in upper case (MIRLET
// creates names in lower case), with its bytes.
std::map<std::string, std::string> files_under(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = host::upper_case(std::filesystem::relative(entry.path(), root).string());
    if (entry.is_directory()) {
      files[rel + "/"] = "";
      continue;
    }
    std::optional<std::vector<std::uint8_t>> bytes = fuzz_support::read_file(entry.path().string());
    FUZZ_CHECK(bytes.has_value());
    files[rel] = std::string(bytes->begin(), bytes->end());
  }
  return files;
}

void put(const std::string& path, std::string_view text) {
  fuzz_support::write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct Point {
  std::string root, base, in, out, net;
};

// The scratch point, laid out afresh.
const Point& lay_out_point() {
  static const Point point = [] {
    Point p;
    p.root = fuzz_support::scratch_dir("P");
    p.base = fuzz_support::scratch_dir("P/BASE");
    p.in = fuzz_support::scratch_dir("P/IN");
    p.out = fuzz_support::scratch_dir("P/OUT");
    p.net = fuzz_support::scratch_dir("P/NET");
    return p;
  }();
  for (const std::string& dir : {point.base, point.in, point.out, point.net}) fuzz_support::empty_dir(dir);
  for (const auto& entry : std::filesystem::directory_iterator(point.root)) {
    if (!entry.is_directory()) FUZZ_CHECK(host::delete_file(entry.path().string()));
  }
  put(point.root + "/MIRLET.CTL", "password secret12\r\n");
  put(point.in + "/00FA000A.SU0", std::string(100, 'z'));
  put(point.in + "/.MIRLET.1.UNP", std::string(60, 'p'));
  put(point.in + "/4A3B0001.PKT", std::string(60, 'q'));
  put(point.out + "/6769A2F1.PKT", std::string(60, 'o'));
  put(point.net + "/1.MSG", std::string(190, 'm'));
  for (const char* name : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS"}) {
    put(point.base + "/" + name, "");
  }
  return point;
}

constexpr const char* kJournals[] = {"UNPACK.JNL", "SCAN.JNL", "NETMAIL.JNL", "TOSS.JNL", "PACK.JNL"};

void recover_pack(RunState& run) { recover_interrupted_pack(run.config.hudson, 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static std::string console;
  host::capture_console(&console, &console);
  const Point& point = lay_out_point();
  const int kind = data[0] % 5;
  fuzz_support::write_file(point.base + "/" + kJournals[kind], std::span(data + 1, size - 1));

  RunState run;
  run.config.hudson = point.base + "/";
  run.config.inbound = point.in + "/";
  run.config.outbound = point.out + "/";
  run.config.netmail = point.net + "/";
  const std::map<std::string, std::string> before = files_under(point.root);

  std::optional<std::string> problem;
  try {
    if (kind == 0) problem = unpack_journal_problem(run.config);
    if (kind == 1) problem = scan_journal_problem(run.config);
    if (kind == 2) problem = netmail_journal_problem(run.config);
    if (kind == 3) problem = toss_journal_problem(run.config);
    if (kind == 4) problem = pack_journal_problem(run.config.hudson);
  } catch (const RunExit& exit) {
    std::fprintf(stderr, "fatal error %d\n", exit.code);
    FUZZ_CHECK(!"looking at a journal ended the run");
  }
  FUZZ_CHECK(files_under(point.root) == before);

  // Runs a recovery; a journal found damaged makes it end with 36 and
  // change nothing.  What stands afterwards.
  const auto recovered = [&](void (*recover)(RunState&)) {
    std::optional<int> code;
    try {
      recover(run);
    } catch (const RunExit& exit) {
      code = exit.code;
    }
    std::map<std::string, std::string> after = files_under(point.root);
    if (problem) {
      FUZZ_CHECK(code == static_cast<int>(FatalError::damaged_journal));
      FUZZ_CHECK(after == before);
    }
    return after;
  };

  if (kind == 0) {
    const std::map<std::string, std::string> after = recovered(recover_interrupted_unpack);
    // Outside the inbound directory only the journal may have gone.  In
    // it, a file keeps its bytes or is gone (the staged packet, or the
    // bundle an unpacking finished), and a new name holds the staged
    // packet's bytes; the plain packet, none of the unpacking's, stays.
    for (const auto& [name, bytes] : before) {
      if (name.starts_with("IN/") || name == std::string("BASE/") + kJournals[0]) continue;
      if (!after.contains(name) || after.at(name) != bytes) std::fprintf(stderr, "changed: %s\n", name.c_str());
      FUZZ_CHECK(after.contains(name) && after.at(name) == bytes);
    }
    for (const auto& [name, bytes] : after) {
      if (name.ends_with("/")) continue;
      FUZZ_CHECK(before.contains(name) ? bytes == before.at(name)
                                       : name.starts_with("IN/") && bytes == before.at("IN/.MIRLET.1.UNP"));
    }
    FUZZ_CHECK(after.contains("IN/4A3B0001.PKT"));
  }

  if (kind == 3) {
    const std::map<std::string, std::string> after = recovered(recover_interrupted_toss);
    for (const auto& [name, bytes] : before) {
      if (name.starts_with("OUT/") || name == "MIRLET.CTL") FUZZ_CHECK(after.contains(name) && after.at(name) == bytes);
    }
    for (const auto& [name, bytes] : after) {
      FUZZ_CHECK(before.contains(name) || name.starts_with("IN/") || name.starts_with("NET/") ||
                 name.starts_with("BASE/"));
    }
  }

  if (kind == 4) {
    const std::map<std::string, std::string> after = recovered(recover_pack);
    for (const auto& [name, bytes] : before) {
      if (!name.starts_with("BASE/")) FUZZ_CHECK(after.contains(name) && after.at(name) == bytes);
    }
    for (const auto& [name, bytes] : after) FUZZ_CHECK(before.contains(name) || name.starts_with("BASE/"));
  }

  host::capture_console(nullptr, nullptr);
  console.clear();
  return 0;
}
