#include "frame/control_file.h"

#include "frame/address.h"
#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/log.h"
#include "frame/point_file.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/text_file.h"

namespace {

// A directory setting: the value upper-cased, with a backslash appended
// whether or not it already ends in one.
std::string directory_prefix(std::string_view value) { return host::upper_case(value) + "\\"; }

// The line without its leading blanks and its first word, where words are
// separated by blanks only (tabs do not separate here).
std::string_view after_keyword(std::string_view line) {
  std::size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return {};
  std::size_t blank = line.find(' ', i);
  if (blank == std::string_view::npos) return {};
  return line.substr(blank);
}

// compress: everything after the keyword and the blanks that follow it.
std::string compress_rest(std::string_view line) {
  std::string_view rest = after_keyword(line);
  std::size_t i = rest.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string() : std::string(rest.substr(i));
}

// tearline: everything after the keyword, beginning with exactly one blank,
// before it is cut to the tear-text width.
std::string_view tear_source(std::string_view line) {
  std::string_view rest = after_keyword(line);
  std::size_t i = rest.find_first_not_of(' ');
  if (i == std::string_view::npos) {
    // Nothing but blanks after the keyword: keep the last blank.
    return rest.empty() ? rest : rest.substr(rest.size() - 1);
  }
  return rest.substr(i - 1);
}

// The tear text of a tearline: its source cut to the tear-text width, and
// ended by a carriage return.
std::string tear_text_of(std::string_view line) {
  std::string text(tear_source(line).substr(0, kTearTextMax));
  text.push_back('\r');
  return text;
}

// unpack: the template after the keyword, the format word and the white
// space that follows each.
std::string unpack_template_of(std::string_view line) {
  std::size_t i = 0;
  for (int word = 0; word < 2; ++word) {
    while (i < line.size() && is_white_space(line[i])) ++i;
    while (i < line.size() && !is_white_space(line[i])) ++i;
  }
  while (i < line.size() && is_white_space(line[i])) ++i;
  return std::string(line.substr(i));
}

// The setting of the unpacker of `format`, or null for a format that has
// none (ZIP is read in-process).
std::string* unpack_setting(RunConfig& config, std::string_view format) {
  for (const UnpackFormat& f : kUnpackFormats) {
    if (host::equal_ignoring_case(format, f.word)) return &(config.*f.command);
  }
  return nullptr;
}

// keep TAG DAYS [COUNT]: a line that does not read so is passed over, so
// that the pack keeps that area whole rather than by a guess.
LineOutcome apply_keep_line(RunConfig& config, const std::vector<std::string_view>& words) {
  const std::optional<int> days = words.size() >= 3 ? whole_number(words[2]) : std::nullopt;
  const std::optional<int> count = words.size() >= 4 ? whole_number(words[3]) : std::optional<int>(0);
  if (!days || !count || words.size() > 4) return LineOutcome::malformed_keep;
  config.keep_lines.push_back(KeepLine{std::string(words[1]), *days, *count});
  return LineOutcome::applied;
}

// The setting a keyword that needs a value makes of its value (the line's
// second word) and of the whole line.
using ValuedSetter = LineOutcome (*)(RunConfig& config, std::string_view value, std::string_view line);

template <std::string RunConfig::*field>
LineOutcome set_directory(RunConfig& config, std::string_view value, std::string_view) {
  config.*field = directory_prefix(value);
  return LineOutcome::applied;
}

template <std::string RunConfig::*field>
LineOutcome set_text(RunConfig& config, std::string_view value, std::string_view) {
  config.*field = std::string(value);
  return LineOutcome::applied;
}

LineOutcome set_compress(RunConfig& config, std::string_view value, std::string_view line) {
  config.compress_program = std::string(value);
  config.compress_command = compress_rest(line);
  return LineOutcome::applied;
}

LineOutcome set_unpack(RunConfig& config, std::string_view value, std::string_view line) {
  std::string* setting = unpack_setting(config, value);
  if (setting == nullptr) return LineOutcome::unknown_unpack_format;
  std::string template_text = unpack_template_of(line);
  if (template_text.empty()) return LineOutcome::missing_unpack_template;
  *setting = std::move(template_text);
  return LineOutcome::applied;
}

LineOutcome set_password(RunConfig& config, std::string_view value, std::string_view) {
  config.password = std::string(value.substr(0, kPasswordMax));
  config.password_set = true;
  return value.size() > kPasswordMax ? LineOutcome::cut : LineOutcome::applied;
}

LineOutcome set_fakenet(RunConfig& config, std::string_view value, std::string_view) {
  config.fakenet = std::string(value);
  config.fakenet_set = true;
  return LineOutcome::applied;
}

LineOutcome set_logfile(RunConfig& config, std::string_view value, std::string_view) {
  config.logfile = host::upper_case(value);
  return LineOutcome::applied;
}

// An unknown form keeps the one set before.
LineOutcome set_mailer(RunConfig& config, std::string_view value, std::string_view) {
  if (host::equal_ignoring_case(value, "bso")) {
    config.mailer = MailerMode::bso;
  } else if (host::equal_ignoring_case(value, "attach")) {
    config.mailer = MailerMode::attach;
  } else {
    return LineOutcome::unknown_mailer;
  }
  return LineOutcome::applied;
}

// dupes off, dupes COUNT (1 or more) or dupes board N (1..200): an unknown
// form keeps the setting made before.
LineOutcome set_dupes(RunConfig& config, std::string_view value, std::string_view line) {
  if (host::equal_ignoring_case(value, "off")) {
    config.dupes = false;
    return LineOutcome::applied;
  }
  if (host::equal_ignoring_case(value, "board")) {
    const std::vector<std::string_view> words = split_words(line);
    const std::optional<int> board = words.size() == 3 ? whole_number(words[2]) : std::nullopt;
    if (!board || *board < 1 || *board > 200) return LineOutcome::malformed_dupes;
    config.dupes = true;
    config.dupes_board = *board;
    return LineOutcome::applied;
  }
  // Up to ten million keys: 80 MB on disk.
  if (value.empty() || value.size() > 8 || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return LineOutcome::malformed_dupes;
  }
  int count = 0;
  for (char c : value) count = count * 10 + (c - '0');
  if (count < 1 || count > kMaxDupesCount) return LineOutcome::malformed_dupes;
  config.dupes = true;
  config.dupes_count = count;
  return LineOutcome::applied;
}

// sysop and origin: everything after the keyword and the blanks that follow
// it (a name and an origin hold blanks).
template <std::string RunConfig::*field>
LineOutcome set_rest_of_line(RunConfig& config, std::string_view, std::string_view line) {
  std::string rest = compress_rest(line);
  while (!rest.empty() && is_white_space(rest.back())) rest.pop_back();
  config.*field = std::move(rest);
  return LineOutcome::applied;
}

// An unknown set keeps the one set before.
LineOutcome set_charset(RunConfig& config, std::string_view value, std::string_view) {
  const std::optional<Charset> charset = charset_named(value);
  if (!charset) return LineOutcome::unknown_charset;
  config.charset = *charset;
  return LineOutcome::applied;
}

// areafix PASSWORD, or areafix NAME PASSWORD: the one-word form is of the
// manager named AreaFix.  More words keep the settings made before.
LineOutcome set_areafix(RunConfig& config, std::string_view, std::string_view line) {
  const std::vector<std::string_view> words = split_words(line);
  if (words.size() > 3) return LineOutcome::malformed_areafix;
  config.areafix_name = words.size() == 3 ? std::string(words[1]) : std::string("AreaFix");
  config.areafix_password = std::string(words.back());
  return LineOutcome::applied;
}

// The keywords that need a value: one standing alone on its line is
// missing_value, any other word unknown_keyword.
constexpr struct {
  std::string_view keyword;
  ValuedSetter apply;
} kValuedKeywords[] = {{"hudson", set_directory<&RunConfig::hudson>},
                       {"netmail", set_directory<&RunConfig::netmail>},
                       {"inbound", set_directory<&RunConfig::inbound>},
                       {"outbound", set_directory<&RunConfig::outbound>},
                       {"compress", set_compress},
                       {"unpack", set_unpack},
                       {"address", set_text<&RunConfig::address>},
                       {"bossnode", set_text<&RunConfig::bossnode>},
                       {"password", set_password},
                       {"fakenet", set_fakenet},
                       {"logfile", set_logfile},
                       {"mailer", set_mailer},
                       {"dupes", set_dupes},
                       {"sysop", set_rest_of_line<&RunConfig::sysop>},
                       {"origin", set_rest_of_line<&RunConfig::origin>},
                       {"charset", set_charset},
                       {"areafix", set_areafix}};

// The setter of the keyword `keyword`, or null for one that needs no value
// or is unknown.
ValuedSetter valued_setter(std::string_view keyword) {
  for (const auto& k : kValuedKeywords) {
    if (k.keyword == keyword) return k.apply;
  }
  return nullptr;
}

}  // namespace

std::optional<Charset> charset_named(std::string_view name) {
  const std::string lower = host::lower_case(name);
  if (lower == "cp437" || lower == "ibmpc") return Charset::cp437;
  if (lower == "latin-1" || lower == "latin1" || lower == "iso-8859-1") return Charset::latin1;
  return std::nullopt;
}

ControlLineRead read_control_setting(RunConfig& config, std::string_view line) {
  ControlLineRead read;
  if (!line.empty() && line.front() == ';') return read;
  std::vector<std::string_view> words = split_words(line);
  if (words.empty()) return read;
  read.keyword = host::lower_case(words[0]);
  const std::string_view keyword = read.keyword;

  read.outcome = LineOutcome::applied;
  if (keyword == "history") {
    config.history = true;
  } else if (keyword == "autopack") {
    config.autopack = true;
  } else if (keyword == "autoadd") {
    config.autoadd = true;
  } else if (keyword == "nntp") {
    if (words.size() < 2) {
      read.outcome = LineOutcome::missing_value;
    } else {
      config.nntp_lines.emplace_back(line);
    }
  } else if (keyword == "keep") {
    read.outcome = apply_keep_line(config, words);
  } else if (keyword == "tearline") {
    config.tearline_set = true;
    config.tear_text = tear_text_of(line);
    if (tear_source(line).size() > kTearTextMax) read.outcome = LineOutcome::cut;
  } else if (ValuedSetter apply = valued_setter(keyword); apply == nullptr) {
    read.outcome = LineOutcome::unknown_keyword;
  } else {
    read.outcome = words.size() < 2 ? LineOutcome::missing_value : apply(config, words[1], line);
  }
  return read;
}

void apply_control_line(RunConfig& config, std::string_view line, std::vector<std::string>* warnings) {
  const ControlLineRead read = read_control_setting(config, line);
  if (read.outcome == LineOutcome::malformed_keep) {
    const std::string shown(line);
    const std::string warning =
        strprintf("  Control file line passed over, it reads 'keep <area tag|*> <days> [<count>]': %s\n",
                  shown_name(shown).c_str());
    if (warnings != nullptr) {
      warnings->push_back(warning);
    } else {
      console_error("%s", warning.c_str());
    }
    log_problem("Control file line passed over: %s", shown.c_str());
  }
  if (read.keyword == "logfile" && read.outcome == LineOutcome::applied) {
    if (!log_open(config.logfile)) fatal_error(FatalError::open_log);
    log_header();
  }
}

void apply_directory_defaults(RunConfig& config) {
  // A base made wherever a run happens to start (binkd's directory, cron's)
  // is one no message editor finds: without its line the base is in the
  // home directory.
  if (config.hudson.empty() && config.home_dir) config.hudson = directory_prefix(*config.home_dir);
}

bool read_control_file(RunConfig& config, const std::string& name) {
  std::string opened;
  std::optional<host::TextReader> file = open_point_file(config, name, &opened);
  if (!file) return false;
  config.control_path = opened;

  console_print("\n  Reading control file (%s) ...", shown_path(opened).c_str());
  std::string line;
  // Warnings wait for the end of the progress line, so that each is a line
  // of its own wherever standard error goes.
  std::vector<std::string> warnings;
  while (file->read_line(line, kControlLineMax)) apply_control_line(config, line, &warnings);
  file.reset();

  if (config.fakenet_set) {
    const NetAddress fake = parsed_address(config.fakenet);
    console_print(" (%s) <%d:%d/%d>\n", config.address.c_str(), fake.zone, fake.net, fake.node);
  } else {
    console_print(" (%s)\n", config.address.c_str());
  }
  for (const std::string& warning : warnings) console_error("%s", warning.c_str());
  apply_directory_defaults(config);
  return true;
}
