// Fuzz target: an inbound ZIP bundle, as a boss (or a broken transfer) may
// send it, unpacked by MIRLET's own reader.
//
// The input is the bundle's bytes, held in memory; the packets it stages go
// into a scratch inbound directory with a small byte limit.
//
// Checked for every input: the reader ends normally or refuses the bundle
// with a reason, never otherwise; nothing but the staged packets appears in
// the inbound directory, and nothing at all beside it; each staged packet is
// a staging name of the inbound directory, taken from a member whose base
// name names a packet, and the bytes staged are within the limit and are
// what the staged files hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "fuzz_support.h"
#include "host/ascii.h"
#include "host/console.h"
#include "host/file.h"
#include "toss/bundle_format.h"
#include "toss/unpack_staging.h"
#include "toss/unpack_zip.h"

namespace {

constexpr std::uint64_t kByteLimit = 256 * 1024;

bool is_staging_name(const std::string& name) {
  const std::string upper = host::upper_case(name);
  return upper.starts_with(".MIRLET.") && upper.ends_with(".UNP");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string beside = fuzz_support::scratch_dir("POINT");
  static const std::string inbound = fuzz_support::scratch_dir("POINT/IN");
  static std::string console;
  host::capture_console(&console, &console);

  host::File bundle = host::File::in_memory(std::vector<std::uint8_t>(data, data + size));
  Staging staging;
  staging.inbound = inbound + "/";
  staging.byte_limit = kByteLimit;
  std::optional<std::string> refused;
  try {
    refused = unpack_zip(bundle, inbound + "/BUNDLE.SU0", staging);
  } catch (const RunExit& exit) {
    // The bundle is in memory and the scratch directory has room: nothing
    // the host does can fail here.
    std::fprintf(stderr, "fatal error %d\n", exit.code);
    FUZZ_CHECK(!"unpacking the bundle ended the run");
  }

  // Only the inbound directory changed, and only by staged packets.
  const std::vector<std::string> around = fuzz_support::list_dir(beside);
  FUZZ_CHECK(around.size() == 1 && around[0] == "IN");
  std::set<std::string> listed;
  for (const std::string& name : fuzz_support::list_dir(inbound)) {
    FUZZ_CHECK(is_staging_name(name));
    listed.insert(host::upper_case(name));
  }
  std::set<std::string> recorded;
  std::uint64_t bytes = 0;
  for (const StagedPacket& packet : staging.packets) {
    FUZZ_CHECK(names_a_packet(member_base_name(packet.member)));
    FUZZ_CHECK(packet.staged.find('/') == std::string::npos && packet.staged.find('\\') == std::string::npos);
    FUZZ_CHECK(is_staging_name(packet.staged));
    FUZZ_CHECK(recorded.insert(host::upper_case(packet.staged)).second);
    std::optional<std::vector<std::uint8_t>> staged = fuzz_support::read_file(inbound + "/" + packet.staged);
    FUZZ_CHECK(staged.has_value());
    bytes += staged->size();
  }
  FUZZ_CHECK(recorded == listed);
  FUZZ_CHECK(bytes == staging.bytes);
  if (!refused) FUZZ_CHECK(staging.bytes <= staging.byte_limit);

  fuzz_support::empty_dir(inbound);
  host::capture_console(nullptr, nullptr);
  console.clear();
  return 0;
}
