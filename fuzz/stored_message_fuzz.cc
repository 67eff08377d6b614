// Fuzz target: a stored message of the netmail folder, looked at by the
// stray-echomail import.
//
// The input is the file 1.MSG (a 190-byte header, then the text) of a
// netmail folder in a scratch directory; the base is empty and held in
// memory, the toss journal lies in a scratch directory of its own.  The
// areas LOCAL (board 1), NET.CHAT (2), FIDO.TEST (3), ZERO (0) and FAR (300)
// are carried.
//
// Checked for every input: either the message was imported (the base holds
// it, with the names and subject of its header and its text without the
// AREA line, the base is sound, and neither 1.MSG nor its claiming name is
// left) or nothing changed (1.MSG stands byte for byte, the base files are
// still empty); the journal is gone afterwards.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/fatal.h"
#include "frame/run_state.h"
#include "fuzz_support.h"
#include "host/ascii.h"
#include "host/console.h"
#include "host/file.h"
#include "msgbase/base_check.h"
#include "msgbase/message_base.h"
#include "msgbase/netmail.h"
#include "msgbase/stored_message.h"
#include "toss/stray.h"
#include "toss/toss_journal.h"

namespace {

// What the base must hold of an imported message: the text up to its first
// NUL, without the line that ends at its first CR when that CR stands
// within the first 2,048 bytes.
std::string imported_text(std::span<const std::uint8_t> file) {
  if (file.size() <= kStoredMsgHeaderSize) return std::string();
  std::string text(reinterpret_cast<const char*>(file.data()) + kStoredMsgHeaderSize, file.size() - kStoredMsgHeaderSize);
  text = text.substr(0, text.find('\0'));
  const std::size_t cr = text.find('\r');
  if (cr != std::string::npos && cr < 2048) text.erase(0, cr + 1);
  return text;
}

bool all_empty(MessageBase& base) {
  for (const host::File* file : {&base.idx, &base.info, &base.hdr, &base.txt, &base.toidx}) {
    if (file->memory_bytes() == nullptr || !file->memory_bytes()->empty()) return false;
  }
  return true;
}

void check_imported(MessageBase& base, std::span<const std::uint8_t> file) {
  FUZZ_CHECK(base_count(base) == 1);
  HeaderRecord header;
  FUZZ_CHECK(base_read_header_at(base, 0, header));
  FUZZ_CHECK(header.msg_num == 1);
  FUZZ_CHECK(header.board >= 1 && header.board <= 3);
  const StoredMsgHeader stored = decode_stored_header(file);
  FUZZ_CHECK(header.from_name == stored.from_name.substr(0, kHudsonNameChars));
  FUZZ_CHECK(header.to_name == stored.to_name.substr(0, kHudsonNameChars));
  FUZZ_CHECK(header.subject == stored.subject.substr(0, kHudsonSubjectChars));
  const std::optional<std::string> text = base_read_text(base, header);
  FUZZ_CHECK(text.has_value());
  FUZZ_CHECK(*text == imported_text(file));
  std::optional<std::vector<std::string>> found = base_check(base, false);
  FUZZ_CHECK(found.has_value());
  FUZZ_CHECK(found->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string net_dir = fuzz_support::scratch_dir("NET");
  static const std::string journal_dir = fuzz_support::scratch_dir("JNL");
  static std::string console;
  host::capture_console(&console, &console);

  const std::span<const std::uint8_t> input(data, size);
  fuzz_support::write_file(net_dir + "/1.MSG", input);

  RunState run;
  run.areas = {{1, "LOCAL"}, {2, "NET.CHAT"}, {3, "FIDO.TEST"}, {0, "ZERO"}, {300, "FAR"}};
  run.config.netmail = net_dir + "/";
  run.config.hudson = journal_dir + "/";
  run.config.inbound = net_dir + "/";
  std::optional<MessageBase> base = base_open_files({host::File::in_memory(), host::File::in_memory(),
                                                     host::File::in_memory(), host::File::in_memory(),
                                                     host::File::in_memory()});
  FUZZ_CHECK(base.has_value());
  NetmailFolder folder{run.config.netmail, std::nullopt, {}, std::nullopt, {}};

  try {
    TossJournal journal(run.config);
    collect_stray_echomail(run, *base, folder, journal);
    journal.finish();
  } catch (const RunExit& exit) {
    // Nothing is read from or written to disk that could fail here, and an
    // empty base is far from full.
    std::fprintf(stderr, "fatal error %d\n", exit.code);
    FUZZ_CHECK(!"the stray import ended the run");
  }

  const std::vector<std::string> left = fuzz_support::list_dir(net_dir);
  if (left.empty()) {
    check_imported(*base, input);
  } else {
    FUZZ_CHECK(left.size() == 1 && host::upper_case(left[0]) == "1.MSG");
    std::optional<std::vector<std::uint8_t>> bytes = fuzz_support::read_file(net_dir + "/1.MSG");
    FUZZ_CHECK(bytes.has_value());
    FUZZ_CHECK(std::equal(bytes->begin(), bytes->end(), input.begin(), input.end()));
    FUZZ_CHECK(base_count(*base) == 0);
    FUZZ_CHECK(all_empty(*base));
  }
  FUZZ_CHECK(fuzz_support::list_dir(journal_dir).empty());

  fuzz_support::empty_dir(net_dir);
  host::capture_console(nullptr, nullptr);
  console.clear();
  return 0;
}
