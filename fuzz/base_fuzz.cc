// Fuzz target: a Hudson message base as another program (or a crash) may
// have left it, checked, repaired, read through ECHOMAIL.BBS, added to and
// rolled back to a snapshot.
//
// The input is framed so: nine little-endian 16-bit words, then the bytes of
// six files one after the other.
//
//   words 0..5  the lengths of MSGIDX.BBS, MSGINFO.BBS, MSGHDR.BBS,
//               MSGTXT.BBS, MSGTOIDX.BBS and ECHOMAIL.BBS; a length beyond
//               the bytes that remain takes what remains, and bytes after
//               the sixth file are not used
//   word 6      the header count of the snapshot to roll back to, taken
//               modulo the number of headers the base then holds
//   word 7      the snapshot's length of MSGTXT.BBS, in 256-byte blocks
//   word 8      the snapshot's highest message number (signed)
//
// The five base files are held in memory; ECHOMAIL.BBS, when its part is not
// empty, lies in a scratch directory that serves as the base's directory.
//
// Checked for every input: the check and the repair report the same
// faults, after the repair nothing is left to repair (in the base as it is
// open and in the files opened afresh); reading every message listed in
// ECHOMAIL.BBS stays within bounds; a message added to the repaired base is
// stored whole and keeps it sound (unless the base is full); going back to
// the snapshot keeps the message editor's messages after it (their headers
// moved down byte for byte and ECHOMAIL.BBS listing them at their new
// places) and leaves a sound base.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "frame/fatal.h"
#include "fuzz_support.h"
#include "host/codec.h"
#include "host/console.h"
#include "host/file.h"
#include "msgbase/add_message.h"
#include "msgbase/base_check.h"
#include "msgbase/base_snapshot.h"
#include "msgbase/hudson_records.h"
#include "msgbase/message_base.h"
#include "msgbase/stored_message.h"

namespace {

constexpr std::size_t kFrameWords = 9;
constexpr std::size_t kFiles = 6;

struct Input {
  std::array<std::vector<std::uint8_t>, kFiles> files;  // the five base files, then ECHOMAIL.BBS
  std::uint16_t snapshot_headers = 0;
  std::uint16_t snapshot_blocks = 0;
  std::uint16_t snapshot_high = 0;
};

std::optional<Input> split_input(std::span<const std::uint8_t> data) {
  if (data.size() < kFrameWords * 2) return std::nullopt;
  host::ByteReader frame(data.first(kFrameWords * 2));
  std::array<std::size_t, kFiles> lengths{};
  for (std::size_t& length : lengths) length = frame.get_u16();
  Input input;
  input.snapshot_headers = frame.get_u16();
  input.snapshot_blocks = frame.get_u16();
  input.snapshot_high = frame.get_u16();
  std::span<const std::uint8_t> rest = data.subspan(kFrameWords * 2);
  for (std::size_t i = 0; i < kFiles; ++i) {
    const std::size_t n = std::min(lengths[i], rest.size());
    input.files[i].assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n));
    rest = rest.subspan(n);
  }
  return input;
}

std::vector<std::uint8_t> bytes_of(const host::File& file) {
  FUZZ_CHECK(file.memory_bytes() != nullptr);
  return *file.memory_bytes();
}

// Nothing for the check to find; what it found is shown before the fuzzer
// stops.
void check_nothing_found(MessageBase& base) {
  std::optional<std::vector<std::string>> found = base_check(base, false);
  FUZZ_CHECK(found.has_value());
  for (const std::string& fault : *found) std::fprintf(stderr, "base_check: %s\n", fault.c_str());
  FUZZ_CHECK(found->empty());
}

// A sound base: nothing for the check to find, in the open base and in its
// files opened afresh (so that a repair made only in memory shows).
void check_sound(MessageBase& base) {
  check_nothing_found(base);
  std::optional<MessageBase> again =
      base_open_files({host::File::in_memory(bytes_of(base.idx)), host::File::in_memory(bytes_of(base.info)),
                       host::File::in_memory(bytes_of(base.hdr)), host::File::in_memory(bytes_of(base.txt)),
                       host::File::in_memory(bytes_of(base.toidx))});
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(base_count(*again) == base_count(base));
  check_nothing_found(*again);
}

std::array<std::uint8_t, kHeaderRecordSize> header_bytes_at(MessageBase& base, std::size_t position) {
  const std::vector<std::uint8_t>& hdr = *base.hdr.memory_bytes();
  FUZZ_CHECK((position + 1) * kHeaderRecordSize <= hdr.size());
  std::array<std::uint8_t, kHeaderRecordSize> bytes{};
  std::copy_n(hdr.begin() + static_cast<std::ptrdiff_t>(position * kHeaderRecordSize), kHeaderRecordSize,
              bytes.begin());
  return bytes;
}

std::vector<std::uint16_t> positions_of(std::span<const std::uint8_t> list) {
  std::vector<std::uint16_t> positions;
  for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
    positions.push_back(static_cast<std::uint16_t>(list[i] | (list[i + 1] << 8)));
  }
  return positions;
}

// Reads every message ECHOMAIL.BBS lists, as the scan does; each position
// once.
void read_listed(MessageBase& base, std::span<const std::uint8_t> list) {
  std::vector<bool> seen(65536);
  for (std::uint16_t position : positions_of(list)) {
    if (seen[position]) continue;
    seen[position] = true;
    HeaderRecord header;
    const bool read = base_read_header_at(base, position, header);
    FUZZ_CHECK(read == (position < base_count(base)));
    if (read) (void)base_read_text(base, header);
  }
}

void add_one(MessageBase& base) {
  const int before = base_count(base);
  const std::uint16_t high = base_info(base).high_msg;
  StoredMsgHeader current;
  current.from_name = "Fuzz";
  current.to_name = "Sysop";
  current.subject = "Check";
  current.date_time = "05 Mar 91  14:02:33";
  const std::string text = "One more message\r";
  const bool room = base_has_room(base, text);
  try {
    add_message(base, 2, current, text);
  } catch (const RunExit& exit) {
    // A base whose numbers or blocks are used up takes no more, and nothing
    // of the message is written.
    FUZZ_CHECK(exit.code == static_cast<int>(FatalError::base_access));
    FUZZ_CHECK(!room);
    FUZZ_CHECK(base_count(base) == before);
    return;
  }
  FUZZ_CHECK(room);
  FUZZ_CHECK(base_count(base) == before + 1);
  HeaderRecord header;
  FUZZ_CHECK(base_read_header_at(base, before, header));
  FUZZ_CHECK(header.msg_num == high + 1);
  FUZZ_CHECK(header.board == 2);
  FUZZ_CHECK(header.subject == "Check");
  FUZZ_CHECK(base_read_text(base, header) == text);
  FUZZ_CHECK(base_info(base).high_msg == header.msg_num);
  check_sound(base);
}

void roll_back(MessageBase& base, const Input& input, const std::string& list_path) {
  const std::size_t count = static_cast<std::size_t>(base_count(base));
  if (count == 0) return;
  const BaseSnapshot snapshot{input.snapshot_headers % count, std::uint64_t{input.snapshot_blocks} * kTextBlockSize,
                              input.snapshot_high};

  // What must come of it: the local messages behind the snapshot move down
  // in order, and ECHOMAIL.BBS keeps the entries below the snapshot and
  // those of moved messages, at their new places.
  std::vector<std::array<std::uint8_t, kHeaderRecordSize>> kept;
  std::vector<std::int64_t> new_place(count, -1);
  for (std::size_t p = 0; p < count; ++p) {
    if (p < snapshot.headers) {
      new_place[p] = static_cast<std::int64_t>(p);
      continue;
    }
    HeaderRecord header;
    FUZZ_CHECK(base_read_header_at(base, static_cast<int>(p), header));
    if ((header.msg_attr & kAttrLocal) == 0) continue;
    new_place[p] = static_cast<std::int64_t>(snapshot.headers + kept.size());
    kept.push_back(header_bytes_at(base, p));
  }
  const bool has_list = !input.files[5].empty();
  std::vector<std::uint8_t> expected_list;
  std::vector<std::array<std::uint8_t, kHeaderRecordSize>> expected_listed;
  for (std::uint16_t position : positions_of(input.files[5])) {
    if (position >= count || new_place[position] < 0) continue;
    expected_list.push_back(static_cast<std::uint8_t>(new_place[position]));
    expected_list.push_back(static_cast<std::uint8_t>(new_place[position] >> 8));
    expected_listed.push_back(header_bytes_at(base, position));
  }

  std::optional<RollBackPlan> plan = plan_roll_back(base, snapshot);
  FUZZ_CHECK(plan.has_value());
  FUZZ_CHECK(plan->kept == kept);
  FUZZ_CHECK(plan->dropped == count - snapshot.headers - kept.size());
  FUZZ_CHECK(plan->echomail_list.has_value() == (has_list && !kept.empty()));
  if (plan->echomail_list) FUZZ_CHECK(*plan->echomail_list == expected_list);
  // The plan survives the journal.
  std::optional<RollBackPlan> decoded = decode_roll_back_plan(encode_roll_back_plan(*plan));
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(decoded->kept == plan->kept && decoded->dropped == plan->dropped &&
             decoded->echomail_list == plan->echomail_list);

  FUZZ_CHECK(carry_out_roll_back(base, *plan));
  FUZZ_CHECK(static_cast<std::size_t>(base_count(base)) == snapshot.headers + kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) FUZZ_CHECK(header_bytes_at(base, snapshot.headers + i) == kept[i]);
  if (plan->echomail_list) {
    std::optional<std::vector<std::uint8_t>> list = fuzz_support::read_file(list_path);
    FUZZ_CHECK(list.has_value());
    FUZZ_CHECK(*list == expected_list);
    const std::vector<std::uint16_t> listed = positions_of(*list);
    for (std::size_t i = 0; i < listed.size(); ++i) FUZZ_CHECK(header_bytes_at(base, listed[i]) == expected_listed[i]);
  }
  check_sound(base);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string base_dir = fuzz_support::scratch_dir("BASE");
  static std::string console;
  std::optional<Input> input = split_input(std::span(data, size));
  if (!input) return 0;
  host::capture_console(&console, &console);

  const std::string list_path = base_dir + "/ECHOMAIL.BBS";
  if (!input->files[5].empty()) fuzz_support::write_file(list_path, input->files[5]);
  std::optional<MessageBase> base =
      base_open_files({host::File::in_memory(input->files[0]), host::File::in_memory(input->files[1]),
                       host::File::in_memory(input->files[2]), host::File::in_memory(input->files[3]),
                       host::File::in_memory(input->files[4])});
  FUZZ_CHECK(base.has_value());  // at most 65,535 bytes of headers: never too many
  base->dir = base_dir + "/";

  std::optional<std::vector<std::string>> found = base_check(*base, false);
  FUZZ_CHECK(found.has_value());
  std::optional<std::vector<std::string>> repaired = base_check(*base, true);
  FUZZ_CHECK(repaired.has_value());
  FUZZ_CHECK(*repaired == *found);
  check_sound(*base);

  read_listed(*base, input->files[5]);
  add_one(*base);
  roll_back(*base, *input, list_path);

  fuzz_support::empty_dir(base_dir);
  host::capture_console(nullptr, nullptr);
  console.clear();
  return 0;
}
