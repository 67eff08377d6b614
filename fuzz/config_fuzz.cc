// Fuzz target: a control file and an areas file.
//
// The input is the control file up to its first NUL byte, and the areas
// file after it (no NUL: no areas file).  Both are read line by line as the
// run reads them; each control line is applied to the settings, except one
// whose first word is `logfile`, which would open a log file, and each areas
// line is parsed as an area.
//
// Checked for every input: lines come in pieces no longer than the reader's
// limit; the password is at most 7 characters, the tear text at most 30 and
// a CR; every directory setting that is set is upper case and ends in "\";
// an area's tag is one word of 1 to 29 characters and its board fits the
// 4-digit board word; an address that parses parses to the same address
// again when written out as zone:net/node.point.  The set-up check reads as
// the run does: its lines read whole and cut into pieces are the run's
// pieces, and its quiet reading of the lines makes the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "frame/address.h"
#include "frame/areas.h"
#include "frame/control_file.h"
#include "frame/run_config.h"
#include "frame/setup_check.h"
#include "frame/text.h"
#include "fuzz_support.h"
#include "host/ascii.h"
#include "host/console.h"
#include "host/file.h"
#include "host/text_file.h"

namespace {

// The lines of `text` as the reader returns them in pieces of `max_chars`
// (0: whole).
std::vector<std::string> lines_of(std::string_view text, std::size_t max_chars) {
  host::TextReader reader(host::File::in_memory(std::vector<std::uint8_t>(text.begin(), text.end())));
  std::vector<std::string> lines;
  std::string line;
  while (reader.read_line(line, max_chars)) {
    FUZZ_CHECK(max_chars == 0 || line.size() <= max_chars);
    lines.push_back(line);
  }
  return lines;
}

bool is_logfile_line(std::string_view line) {
  const std::vector<std::string_view> words = split_words(line);
  return !words.empty() && host::equal_ignoring_case(words[0], "logfile");
}

void check_directory(const std::string& setting) {
  if (setting.empty()) return;
  FUZZ_CHECK(setting.back() == '\\');
  FUZZ_CHECK(host::upper_case(setting) == setting);
}

void check_address(const std::string& text) {
  NetAddress address;
  if (!parse_address(text, address)) return;
  char written[64];
  std::snprintf(written, sizeof written, "%u:%u/%u.%u", unsigned{address.zone}, unsigned{address.net},
                unsigned{address.node}, unsigned{address.point});
  NetAddress again;
  FUZZ_CHECK(parse_address(written, again));
  FUZZ_CHECK(again == address);
}

void check_config(const RunConfig& config) {
  FUZZ_CHECK(config.password.size() <= kPasswordMax);
  FUZZ_CHECK(!config.password_set || !config.password.empty());
  FUZZ_CHECK(!config.tear_text.empty() && config.tear_text.back() == '\r');
  FUZZ_CHECK(config.tear_text.size() <= kTearTextMax + 1);
  for (const std::string* setting : {&config.hudson, &config.netmail, &config.inbound, &config.outbound}) {
    check_directory(*setting);
  }
  for (const std::string* text : {&config.address, &config.bossnode, &config.fakenet}) check_address(*text);
  FUZZ_CHECK(config.logfile.empty());
}

// The pieces the set-up check cuts the whole lines of `text` into are the
// lines the run's reader returns.
void check_pieces(std::string_view text, std::size_t max_chars) {
  std::vector<std::string> pieces;
  for (const std::string& line : lines_of(text, 0)) {
    for (std::string_view piece : line_pieces(line, max_chars)) pieces.emplace_back(piece);
  }
  // The reader returns no empty piece after a full one at the very end of
  // the text, where no line end follows; such a piece holds no setting.
  const std::vector<std::string> run = lines_of(text, max_chars);
  if (pieces.size() == run.size() + 1) {
    FUZZ_CHECK(pieces.back().empty());
    pieces.pop_back();
  }
  FUZZ_CHECK(pieces == run);
}

bool same_settings(const RunConfig& a, const RunConfig& b) {
  return a.hudson == b.hudson && a.netmail == b.netmail && a.inbound == b.inbound && a.outbound == b.outbound &&
         a.compress_program == b.compress_program && a.compress_command == b.compress_command &&
         a.unpack_arc == b.unpack_arc && a.unpack_arj == b.unpack_arj && a.unpack_lha == b.unpack_lha &&
         a.unpack_rar == b.unpack_rar && a.unpack_zoo == b.unpack_zoo && a.address == b.address &&
         a.bossnode == b.bossnode && a.password == b.password && a.password_set == b.password_set &&
         a.fakenet == b.fakenet && a.fakenet_set == b.fakenet_set && a.history == b.history &&
         a.tear_text == b.tear_text && a.tearline_set == b.tearline_set && a.mailer == b.mailer &&
         a.keep_lines.size() == b.keep_lines.size() && a.autopack == b.autopack;
}

void check_area(const AreaEntry& area) {
  FUZZ_CHECK(!area.tag.empty());
  FUZZ_CHECK(area.tag.size() <= kAreaTagMax);
  FUZZ_CHECK(split_words(area.tag).size() == 1);
  FUZZ_CHECK(area.board >= 0 && area.board <= 9999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::string console;
  host::capture_console(&console, &console);

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view control = input.substr(0, nul);
  const std::string_view areas = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  RunConfig config;
  RunConfig quiet;
  for (const std::string& line : lines_of(control, kControlLineMax)) {
    if (is_logfile_line(line)) continue;
    apply_control_line(config, line);
    check_config(config);
    read_control_setting(quiet, line);
    FUZZ_CHECK(same_settings(config, quiet));
  }
  check_pieces(control, kControlLineMax);
  check_pieces(areas, kAreasLineMax);
  for (const std::string& line : lines_of(areas, kAreasLineMax)) {
    if (std::optional<AreaEntry> area = parse_area_line(line)) check_area(*area);
  }

  host::capture_console(nullptr, nullptr);
  console.clear();
  return 0;
}
