#include "frame/setup_check.h"

#include <algorithm>
#include <optional>

#include "frame/address.h"
#include "frame/control_file.h"
#include "frame/point_file.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "frame/traffic.h"
#include "host/access.h"
#include "host/ascii.h"
#include "host/error.h"
#include "host/path.h"
#include "host/spawn.h"

namespace {

// Why a point file could not be opened, where a run looks for it.
std::string not_opened(const RunConfig& config) {
  const std::string error = host::last_error_text();
  if (!config.home_dir) return "cannot be opened: " + error;
  return "cannot be opened, here or in the home directory " + *config.home_dir + ": " + error;
}

// What to say of a control-file line that did not take effect as written.
std::optional<std::string> line_problem(const ControlLineRead& read, std::string_view piece, const RunConfig& config) {
  const std::vector<std::string_view> words = split_words(piece);
  const std::string value = words.size() >= 2 ? std::string(words[1]) : std::string();
  switch (read.outcome) {
    case LineOutcome::applied:
    case LineOutcome::comment:
      return std::nullopt;
    case LineOutcome::cut:
      if (read.keyword == "password") {
        return strprintf("the password is longer than the %zu characters of the packet field: '%s' is used",
                         kPasswordMax, config.password.c_str());
      }
      return strprintf("the tear text is longer than %zu characters: it is cut to '%s'", kTearTextMax - 1,
                       config.tear_text.substr(1, kTearTextMax - 1).c_str());
    case LineOutcome::unknown_keyword:
      return strprintf("unknown keyword '%s': the line is passed over", std::string(words[0]).c_str());
    case LineOutcome::missing_value:
      return strprintf("'%s' without a value: the line is passed over", read.keyword.c_str());
    case LineOutcome::malformed_keep:
      return "the line does not read 'keep <area tag|*> <days> [<count>]': it is passed over and the area "
             "kept whole";
    case LineOutcome::unknown_mailer:
      return strprintf("mailer '%s' is neither 'attach' nor 'bso': the line is passed over", value.c_str());
    case LineOutcome::unknown_unpack_format:
      return strprintf(
          "unpack format '%s' is none of arc, arj, lha, rar, zoo (MIRLET reads ZIP itself): the "
          "line is passed over",
          value.c_str());
    case LineOutcome::missing_unpack_template:
      return strprintf("unpack %s without a command line: the line is passed over", value.c_str());
    case LineOutcome::unknown_charset:
      return strprintf("charset '%s' is neither 'cp437' nor 'latin-1': the line is passed over", value.c_str());
    case LineOutcome::malformed_dupes:
      return strprintf("dupes '%s' is neither 'off', a count of 1 to 10000000 nor 'board' and a board of 1 to 200: the line is passed over", value.c_str());
  }
  return std::nullopt;
}

// The key under which the line of a setting is remembered: the keyword, and
// for unpack lines the format too.
std::string setting_key(const ControlLineRead& read, std::string_view piece) {
  if (read.keyword != "unpack") return read.keyword;
  const std::vector<std::string_view> words = split_words(piece);
  return "unpack " + host::lower_case(words.size() >= 2 ? words[1] : std::string_view());
}

// A directory setting as the user reads it: without the "\" the control
// file's reader appended.
std::string shown_dir(const std::string& setting) {
  return setting.ends_with('\\') ? setting.substr(0, setting.size() - 1) : setting;
}

// The first word of a command line, split at blanks as the archiver's and
// the unpackers' command lines are.
std::string program_of(std::string_view command) {
  const std::size_t start = command.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::string();
  const std::size_t end = command.find(' ', start);
  return std::string(command.substr(start, end == std::string_view::npos ? end : end - start));
}

// Why a program a run starts would not start, or none when it is found.
std::optional<std::string> program_problem(const std::string& program) {
  if (host::find_program(program)) return std::nullopt;
  const bool is_path = program.find_first_of("/\\") != std::string::npos || (program.size() >= 2 && program[1] == ':');
  return is_path ? strprintf("'%s' is not an executable file", program.c_str())
                 : strprintf("'%s' is not found along PATH", program.c_str());
}

void check_addresses(const RunConfig& config, const ControlCheck& control, std::vector<Finding>& findings) {
  const struct {
    const char* keyword;
    const std::string& text;
    bool given;
  } addresses[] = {{"address", config.address, !config.address.empty()},
                   {"bossnode", config.bossnode, !config.bossnode.empty()},
                   {"fakenet", config.fakenet, config.fakenet_set}};
  NetAddress scratch;
  for (const auto& a : addresses) {
    if (!a.given) {
      if (std::string_view(a.keyword) != "fakenet") {
        findings.push_back({control.name, 0, strprintf("no %s line: a run stops with exit code 20", a.keyword)});
      }
    } else if (!parse_address(a.text, scratch)) {
      findings.push_back(
          setting_finding(control, a.keyword,
                          strprintf("%s '%s' is not an address (zone:net/node.point): a run stops with exit code 20",
                                    a.keyword, a.text.c_str())));
    }
  }
}

void check_directories(const RunConfig& config, const ControlCheck& control, std::vector<Finding>& findings) {
  const struct {
    const char* keyword;
    const std::string& setting;
  } dirs[] = {{"hudson", config.hudson},
              {"netmail", config.netmail},
              {"inbound", config.inbound},
              {"outbound", config.outbound}};
  for (const auto& d : dirs) {
    // Without its line a directory is the current one.
    if (d.setting.empty()) continue;
    // Named as the user finds it on the disk, not in the upper case the
    // control file's reader keeps the setting in.
    const std::string shown = shown_path(shown_dir(d.setting));
    std::string problem;
    switch (host::path_kind(d.setting)) {
      case host::PathKind::missing:
        problem = "does not exist";
        break;
      case host::PathKind::directory:
        if (!host::may_write_directory(d.setting)) problem = "cannot be written: " + host::last_error_text();
        break;
      default:
        problem = "is not a directory";
        break;
    }
    if (!problem.empty()) {
      findings.push_back(setting_finding(
          control, d.keyword, strprintf("the %s directory %s %s", d.keyword, shown.c_str(), problem.c_str())));
    }
  }
}

void check_programs(const RunConfig& config, const ControlCheck& control, std::vector<Finding>& findings) {
  if (config.compress_command.empty()) {
    findings.push_back({control.name, 0, "no compress line: a scan cannot make its bundle (exit code 23)"});
  } else {
    for (const char* place : {"%a", "%f"}) {
      if (config.compress_command.find(place) == std::string::npos) {
        findings.push_back(
            setting_finding(control, "compress",
                            strprintf("the compress command line lacks %s: a scan stops with exit code 23", place)));
      }
    }
    if (std::optional<std::string> problem = program_problem(program_of(config.compress_command))) {
      findings.push_back(
          setting_finding(control, "compress", "the archiver " + *problem + ": a scan stops with exit code 5"));
    }
  }

  for (const UnpackFormat& u : kUnpackFormats) {
    const std::string& command = config.*u.command;
    if (command.empty()) continue;
    const std::string key = std::string("unpack ") + u.word;
    for (const char* placeholder : {"%a", "%d"}) {
      if (command.find(placeholder) == std::string::npos) {
        findings.push_back(
            setting_finding(control, key,
                            strprintf("the unpack %s command line lacks %s: bundles of that format are set aside",
                                      u.word, placeholder)));
      }
    }
    if (std::optional<std::string> problem = program_problem(program_of(command))) {
      findings.push_back(setting_finding(
          control, key, strprintf("the unpacker %s: bundles of that format are set aside", problem->c_str())));
    }
  }
}

// The zone a BSO outbound directory is named for ("outb.002" is zone 2's),
// or none for the outbound of the mailer's own zone, whose name has no
// such extension.
std::optional<unsigned> zone_of_outbound(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return std::nullopt;
  unsigned zone = 0;
  for (char c : name.substr(dot + 1)) {
    const char lower = host::ascii_lower(c);
    if (lower >= '0' && lower <= '9') {
      zone = zone * 16 + static_cast<unsigned>(lower - '0');
    } else if (lower >= 'a' && lower <= 'f') {
      zone = zone * 16 + static_cast<unsigned>(lower - 'a' + 10);
    } else {
      return std::nullopt;
    }
  }
  return zone;
}

// The last component of the outbound directory: its name on the disk when
// it exists, else as the setting gives it.
std::string outbound_name(const RunConfig& config) {
  std::string path =
      host::absolute_host_path(config.outbound).value_or(shown_dir(config.outbound));
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// With `mailer bso` the outbound directory is the mailer's outbound of the
// own zone, where the boss's files lie when it is in that zone; a boss of
// another zone Z has them in the sibling directory of that zone, "outb.ZZZ".
void check_bso_outbound(const RunConfig& config, const ControlCheck& control, std::vector<Finding>& findings) {
  if (config.mailer != MailerMode::bso) return;
  NetAddress own;
  NetAddress boss;
  if (!parse_address(config.fakenet_set ? config.fakenet : config.address, own)) return;
  if (!parse_address(config.bossnode, boss)) return;
  const std::string name = outbound_name(config);
  const std::string key = control.lines.contains("outbound") ? "outbound" : "mailer";
  const std::string boss_text = strprintf("%u:%u/%u", unsigned{boss.zone}, unsigned{boss.net}, unsigned{boss.node});
  const std::optional<unsigned> named_zone = zone_of_outbound(name);
  if (!named_zone && boss.zone != own.zone) {
    findings.push_back(
        setting_finding(control, key,
                        strprintf("with mailer bso the outbound %s is the one of the own zone %u, but the boss "
                                  "%s is in zone %u: its outbound is the directory of that zone, named like "
                                  "%s.%03x",
                                  name.c_str(), unsigned{own.zone}, boss_text.c_str(), unsigned{boss.zone},
                                  name.c_str(), unsigned{boss.zone})));
  } else if (named_zone && *named_zone != boss.zone) {
    findings.push_back(
        setting_finding(control, key,
                        strprintf("with mailer bso the outbound %s is the one of zone %u, but the boss %s is in "
                                  "zone %u",
                                  name.c_str(), *named_zone, boss_text.c_str(), unsigned{boss.zone})));
  }
}

void check_log_and_home(const RunConfig& config, const ControlCheck& control, std::vector<Finding>& findings) {
  if (!config.logfile.empty() && !host::may_append_file(config.logfile)) {
    findings.push_back(
        setting_finding(control, "logfile",
                        strprintf("the log %s cannot be opened for appending: %s: a run stops with exit code 22",
                                  config.logfile.c_str(), host::last_error_text().c_str())));
  }
  if (config.home_dir && host::path_kind(*config.home_dir) != host::PathKind::directory) {
    findings.push_back({std::string(kHomeVariable), 0,
                        strprintf("the home directory %s is not a directory", config.home_dir->c_str()), false});
    return;
  }
  const std::string lock_dir = config.home_dir.value_or(".");
  if (!host::may_write_directory(lock_dir)) {
    findings.push_back({config.home_dir ? std::string(kHomeVariable) : std::string("MIRLET.LCK"), 0,
                        strprintf("the run lock MIRLET.LCK cannot be created in %s: %s: a run stops with exit code 24",
                                  lock_dir.c_str(), host::last_error_text().c_str()),
                        !config.home_dir});
  }
}

void check_keep_areas(const RunConfig& config, const ControlCheck& control, const AreaTable& areas,
                      std::vector<Finding>& findings) {
  if (areas.empty()) return;
  for (std::size_t i = 0; i < config.keep_lines.size() && i < control.keep_lines.size(); ++i) {
    const KeepLine& keep = config.keep_lines[i];
    if (keep.tag == "*" || find_area_by_tag(areas, keep.tag)) continue;
    findings.push_back({control.name, control.keep_lines[i],
                        strprintf("keep line of the area %s, which the areas file does not hold", keep.tag.c_str())});
  }
}

}  // namespace

std::vector<std::string_view> line_pieces(std::string_view line, std::size_t max) {
  std::vector<std::string_view> pieces;
  while (line.size() >= max) {
    pieces.push_back(line.substr(0, max));
    line.remove_prefix(max);
  }
  pieces.push_back(line);
  return pieces;
}

std::string finding_line(const Finding& finding) {
  const std::string place = finding.file ? shown_path(finding.place) : finding.place;
  if (finding.line == 0) return place + ": " + finding.text;
  return place + ":" + std::to_string(finding.line) + ": " + finding.text;
}

void order_findings(std::vector<Finding>& findings) {
  std::vector<std::string> places;
  for (const Finding& f : findings) {
    if (std::find(places.begin(), places.end(), f.place) == places.end()) places.push_back(f.place);
  }
  const auto rank = [&](const Finding& f) { return std::find(places.begin(), places.end(), f.place) - places.begin(); };
  std::stable_sort(findings.begin(), findings.end(), [&](const Finding& a, const Finding& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.line < b.line;
  });
}

Finding setting_finding(const ControlCheck& control, std::string_view key, std::string text) {
  const auto line = control.lines.find(key);
  return Finding{control.name, line == control.lines.end() ? 0 : line->second, std::move(text)};
}

ControlCheck check_control_file(RunConfig& config, const std::string& name, std::vector<Finding>& findings) {
  ControlCheck check;
  std::optional<host::TextReader> file = open_point_file(config, name, &check.name);
  if (!file) {
    findings.push_back({name, 0, "the control file " + not_opened(config) + ": a run stops with exit code 10"});
    check.name = name;
    return check;
  }
  check.opened = true;
  std::string line;
  int number = 0;
  // Read whole and cut as a run's reader cuts it, so that a long line is
  // seen as the one line it is.
  while (file->read_line(line, 0)) {
    ++number;
    const auto at_line = [&](std::string text) { findings.push_back({check.name, number, std::move(text)}); };
    const std::vector<std::string_view> pieces = line_pieces(line, kControlLineMax);
    if (line.size() > kControlLineMax) {
      at_line(strprintf("the line is longer than %zu characters: a run reads it as %zu lines", kControlLineMax,
                        pieces.size()));
    }
    for (std::string_view piece : pieces) {
      const ControlLineRead read = read_control_setting(config, piece);
      if (std::optional<std::string> problem = line_problem(read, piece, config)) {
        at_line(*problem);
      }
      if (read.outcome == LineOutcome::applied || read.outcome == LineOutcome::cut) {
        check.lines[setting_key(read, piece)] = number;
        if (read.keyword == "keep") check.keep_lines.push_back(number);
      }
    }
  }
  // A directory without its line is where a run finds it: said, for the
  // user may not know it.
  const struct {
    const char* keyword;
    const char* what;
    const std::string& setting;
  } dirs[] = {{"hudson", "the message base", config.hudson},
              {"netmail", "the netmail folder", config.netmail},
              {"inbound", "the inbound directory", config.inbound},
              {"outbound", "the outbound directory", config.outbound}};
  const bool no_hudson_line = config.hudson.empty();
  apply_directory_defaults(config);
  for (const auto& d : dirs) {
    const bool missing = std::string_view(d.keyword) == "hudson" ? no_hudson_line : d.setting.empty();
    if (!missing) continue;
    const std::string where = d.setting.empty() ? std::string("the current directory of each run")
                                                : "the home directory " + shown_path(d.setting);
    findings.push_back({check.name, 0, strprintf("no %s line: %s is %s", d.keyword, d.what, where.c_str())});
  }
  return check;
}

void check_areas_file(const RunConfig& config, const std::string& name, AreaTable& table,
                      std::vector<Finding>& findings) {
  std::string opened;
  std::optional<host::TextReader> file = open_point_file(config, name, &opened);
  if (!file) {
    findings.push_back({name, 0, "the areas file " + not_opened(config) + ": a run stops with exit code 14"});
    return;
  }
  std::vector<int> line_of;  // the line of each area of `table`
  const std::size_t first = table.size();
  std::string line;
  int number = 0;
  bool seen_words = false;  // a line other than a comment was read
  while (file->read_line(line, 0)) {
    ++number;
    const auto at_line = [&](std::string text) { findings.push_back({opened, number, std::move(text)}); };
    const std::vector<std::string_view> pieces = line_pieces(line, kAreasLineMax);
    if (line.size() > kAreasLineMax) {
      at_line(strprintf("the line is longer than %zu characters: a run reads it as %zu lines", kAreasLineMax,
                        pieces.size()));
    }
    for (std::string_view piece : pieces) {
      const std::vector<std::string_view> words = split_words(piece);
      std::optional<AreaEntry> entry = parse_area_line(piece);
      if (!entry) {
        // The traditional first line, "origin ! sysop", is no area by design.
        const bool header = !seen_words && piece.find('!') != std::string_view::npos;
        if (!words.empty() && piece.front() != ';' && !header) {
          at_line("not an area line ('<board> <area tag>'): the line is passed over");
        }
        if (!words.empty() && piece.front() != ';') seen_words = true;
        continue;
      }
      seen_words = true;
      const std::string_view board_word = words[0];
      if (board_word.size() > kBoardWordMax || board_word.find_first_not_of("0123456789") != std::string_view::npos) {
        at_line(strprintf("the board '%s' reads as %d", std::string(board_word).c_str(), int{entry->board}));
      }
      if (entry->board < 1 || entry->board > kMaxBoard) {
        at_line(
            strprintf("the board %d of %s is not one of the message base's 1 to %d: its "
                      "echomail goes to the netmail folder",
                      int{entry->board}, entry->tag.c_str(), kMaxBoard));
      }
      if (words[1].size() > kAreaTagMax) {
        at_line(
            strprintf("the area tag is longer than %zu characters: it is cut to %s", kAreaTagMax, entry->tag.c_str()));
      }
      // The lookups take the first area of a tag; two areas of one board
      // would mix their messages.
      const auto earlier = [&](auto same) -> std::optional<std::size_t> {
        for (std::size_t i = first; i < table.size(); ++i) {
          if (same(table[i])) return i;
        }
        return std::nullopt;
      };
      const std::optional<std::size_t> same_tag =
          earlier([&](const AreaEntry& e) { return host::equal_ignoring_case(e.tag, entry->tag); });
      const bool in_base = entry->board >= 1 && entry->board <= kMaxBoard;
      const std::optional<std::size_t> same_board =
          earlier([&](const AreaEntry& e) { return in_base && e.board == entry->board; });
      if (same_tag) {
        at_line(strprintf("the area %s is listed on line %d already: this line is never used", entry->tag.c_str(),
                          line_of[*same_tag - first]));
      } else if (same_board) {
        at_line(
            strprintf("the board %d is given to %s on line %d already: both areas would "
                      "share it",
                      int{entry->board}, table[*same_board].tag.c_str(), line_of[*same_board - first]));
      }
      table.push_back(std::move(*entry));
      line_of.push_back(number);
    }
  }
  if (table.size() == first) {
    findings.push_back({opened, 0, "the areas file holds no area line: a run stops with exit code 14"});
  }
}

void check_settings(const RunConfig& config, const ControlCheck& control, const AreaTable& areas,
                    std::vector<Finding>& findings) {
  check_addresses(config, control, findings);
  check_directories(config, control, findings);
  check_programs(config, control, findings);
  check_log_and_home(config, control, findings);
  check_bso_outbound(config, control, findings);
  check_keep_areas(config, control, areas, findings);
}
