#include "app/post_command.h"

#include "frame/address.h"
#include "frame/areas.h"
#include "frame/command_line.h"
#include "frame/console.h"
#include "frame/control_file.h"
#include "frame/fatal.h"
#include "frame/run_config.h"
#include "frame/run_state.h"
#include "frame/text.h"
#include "host/ascii.h"
#include "host/console.h"
#include "host/error.h"
#include "host/file.h"
#include "host/path.h"
#include "msgbase/stored_message.h"

namespace {

// The longest path a file-attach subject holds.
constexpr std::size_t kAttachPathMax = kStoredSubjectSize - 1;

// The long options that take a value, and where each value goes: a text
// of the request, one of the command, or a setting; --netmail and
// --charset are read by set_option.
struct ValuedOption {
  const char* name;
  std::string PostRequest::*request_text = nullptr;
  std::optional<std::string> ComposeCommand::*command_text = nullptr;
  std::string RunConfig::*setting = nullptr;
};
constexpr ValuedOption kValued[] = {
    {"area", &PostRequest::area},
    {"subject", &PostRequest::subject},
    {"reply", &PostRequest::reply_to},
    {"from", nullptr, &ComposeCommand::from_name},
    {"to", nullptr, &ComposeCommand::to_name},
    {"text", nullptr, &ComposeCommand::text},
    {"file", nullptr, &ComposeCommand::file},
    {"attach", nullptr, &ComposeCommand::attach},
    {"origin", nullptr, &ComposeCommand::origin},
    {"password", nullptr, &ComposeCommand::password},
    {"config", nullptr, nullptr, &RunConfig::control_file},
    {"areas", nullptr, nullptr, &RunConfig::areas_file},
    {"netmail"},
    {"charset"},
};

// The flags, and the attribute each sets.
constexpr struct {
  const char* name;
  std::uint16_t attribute;
} kFlags[] = {{"crash", kMsgCrash}, {"hold", kMsgHold}, {"kill-sent", kMsgKillSent}};

// The options of areafix that stand for a request line of their own.
constexpr struct {
  const char* name;
  const char* line;
} kRequestOptions[] = {{"list", "%LIST"}, {"query", "%QUERY"}, {"unlinked", "%UNLINKED"}, {"help", "%HELP"}};

const char* request_of_option(std::string_view name) {
  for (const auto& r : kRequestOptions) {
    if (name == r.name) return r.line;
  }
  return nullptr;
}

const ValuedOption* valued_option(std::string_view name) {
  for (const ValuedOption& option : kValued) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// True when `text` is an address written whole and nothing else: [zone:]
// net/node[.point], in plain decimals, of a zone other than 0, with an
// optional "@domain" behind.  The control file's reader takes what a
// number's prefix gives; a mistyped address on the command line would then
// send the message elsewhere.
bool is_whole_address(std::string_view text) {
  text = text.substr(0, text.find('@'));
  NetAddress a;
  if (!parse_address(text, a)) return false;
  const bool has_zone = text.find(':') != std::string_view::npos;
  if (has_zone && a.zone == 0) return false;
  std::string whole = has_zone ? strprintf("%u:", unsigned{a.zone}) : std::string();
  whole += strprintf("%u/%u", unsigned{a.net}, unsigned{a.node});
  if (text.find('.') != std::string_view::npos) whole += strprintf(".%u", unsigned{a.point});
  return whole == text;
}

// Sets `option` of `command` (or of `config`) to `value`.  False, with
// `problem`, for a value it cannot take.
bool set_option(RunConfig& config, ComposeCommand& command, const ValuedOption& option, const std::string& value,
                std::string& problem) {
  const std::string_view name = option.name;
  if (option.request_text != nullptr) {
    command.request.*option.request_text = value;
  } else if (option.command_text != nullptr) {
    command.*option.command_text = value;
  } else if (option.setting != nullptr) {
    config.*option.setting = value;
  } else if (name == "netmail") {
    if (!is_whole_address(value)) {
      problem = "--netmail " + value + " is no address (zone:net/node.point)";
      return false;
    }
    command.netmail_address = value;
  } else if (name == "charset") {
    command.charset = charset_named(value);
    if (!command.charset) {
      problem = "--charset " + value + " is neither cp437 nor latin-1";
      return false;
    }
  }
  return true;
}

// What a post request lacks or has twice, for a usage error; empty when
// it is whole.
std::string missing_of(const RunConfig& config, const ComposeCommand& command) {
  if (config.command == Command::areafix) {
    if (!command.request.area.empty() || !command.netmail_address.empty() || command.attach) {
      return "areafix writes to the boss node: --area, --netmail and --attach do not belong to it";
    }
    if (command.text || command.file || !command.request.subject.empty()) {
      return "areafix takes its requests as words, and the password as its subject: --text, --file and "
             "--subject do not belong to it";
    }
    return command.areafix_lines.empty() ? "areafix needs at least one request, e.g. +FIDO.TEST or %LIST"
                                         : std::string();
  }
  if (command.request.area.empty() == command.netmail_address.empty()) {
    return "post needs either --area=TAG or --netmail=ADDRESS";
  }
  if (!command.request.area.empty() && (command.request.netmail_attributes != 0 || command.attach)) {
    return "--crash, --hold, --kill-sent and --attach are of netmail, not of echomail";
  }
  if (command.attach) {
    if (!command.request.subject.empty()) return "--attach makes the file's path the subject: leave out --subject";
  } else if (command.request.subject.empty()) {
    return "post needs --subject, and not an empty one";
  }
  if (command.text && command.file) return "--text and --file both give the body: give one";
  return std::string();
}

// Ends the run for a request that cannot be written as it stands.
[[noreturn]] void refuse(const char* command, const std::string& why) {
  console_error("\n  mirlet %s: %s\n", command, why.c_str());
  end_run(kUsageExitCode);
}

// The body of the message: --text, else the file --file names, else
// standard input.
std::string body_of(const char* command_name, const ComposeCommand& command) {
  if (command.text) return *command.text;
  if (!command.file || *command.file == "-") {
    std::optional<std::string> input = host::read_stdin();
    if (!input) refuse(command_name, "standard input cannot be read: " + host::last_error_text());
    return *input;
  }
  std::optional<host::File> file = host::open_file(*command.file, host::OpenMode::read, host::Links::follow);
  std::optional<std::vector<std::uint8_t>> bytes = file ? file->read_rest() : std::nullopt;
  if (!bytes) refuse(command_name, *command.file + ": " + host::last_error_text());
  return std::string(bytes->begin(), bytes->end());
}

// The subject of a file-attach netmail: the absolute host path of `file`,
// which must be there and readable, and fit the subject field in plain
// ASCII (the export reads the path back from it).
std::string attach_subject(const char* command_name, const std::string& file) {
  std::optional<host::File> opened = host::open_file(file, host::OpenMode::read, host::Links::follow);
  std::uint8_t byte = 0;
  if (!opened || !opened->read(&byte, 1)) refuse(command_name, "--attach " + file + ": " + host::last_error_text());
  opened.reset();
  std::optional<std::string> path = host::absolute_host_path(file);
  if (!path) refuse(command_name, "--attach " + file + ": " + host::last_error_text());
  if (path->size() > kAttachPathMax) {
    refuse(command_name, strprintf("--attach %s: its path is longer than the %zu characters of a subject",
                                   path->c_str(), kAttachPathMax));
  }
  for (const char c : *path) {
    if (c < ' ' || c > '~') refuse(command_name, "--attach " + *path + ": its path is not plain ASCII");
  }
  return *path;
}

}  // namespace

bool is_compose_command(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  const std::string word = host::lower_case(args[0]);
  return word == "post" || word == "areafix";
}

bool asks_help_of_the_boss(const std::vector<std::string>& args) {
  return !args.empty() && host::lower_case(args[0]) == "areafix";
}

std::optional<ComposeCommand> parse_compose_arguments(RunConfig& config, const std::vector<std::string>& args,
                                                      std::string& problem) {
  ComposeCommand command;
  config.command = host::lower_case(args[0]) == "post" ? Command::post : Command::areafix;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.starts_with("--")) {
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      bool flag = false;
      if (name == "quiet" && equals == std::string::npos) {
        config.quiet = true;
        continue;
      }
      if (name == "scan" && equals == std::string::npos) {
        command.scan = true;
        continue;
      }
      if (const char* line = request_of_option(name); line != nullptr && equals == std::string::npos &&
                                                      config.command == Command::areafix) {
        command.areafix_lines.push_back(line);
        continue;
      }
      for (const auto& f : kFlags) {
        if (name == f.name && equals == std::string::npos) {
          command.request.netmail_attributes |= f.attribute;
          flag = true;
        }
      }
      if (flag) continue;
      const ValuedOption* option = valued_option(name);
      if (option == nullptr) {
        problem = "unknown option " + arg;
        return std::nullopt;
      }
      std::string value;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < args.size() && !args[i + 1].starts_with("--")) {
        // A value given apart never begins with "--": that is the next
        // option (--subject=--x gives such a value).
        value = args[++i];
      } else {
        problem = arg + " needs a value";
        return std::nullopt;
      }
      if (!set_option(config, command, *option, value, problem)) return std::nullopt;
    } else if (arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') && config.command == Command::post) {
      // The one-letter options of every command, read as for the others
      // (areafix has only the long ones: its requests begin with "-").
      const std::string lower = host::lower_case(arg);
      const char letter = lower[1];
      const std::string value = lower.substr(2);
      if (letter == 'a' && !value.empty()) {
        config.control_file = value;
      } else if (letter == 'f' && !value.empty()) {
        config.areas_file = value;
      } else if (letter == 'q') {
        config.quiet = true;
      } else {
        problem = "unknown option " + arg;
        return std::nullopt;
      }
    } else if (config.command == Command::areafix) {
      command.areafix_lines.push_back(arg);
    } else {
      problem = "unexpected word " + arg + " (the texts of post are given by its options)";
      return std::nullopt;
    }
  }
  problem = missing_of(config, command);
  if (!problem.empty()) return std::nullopt;
  return command;
}

void run_compose_command(RunState& run, const ComposeCommand& command) {
  const RunConfig& config = run.config;
  const bool areafix = config.command == Command::areafix;
  const char* name = areafix ? "areafix" : "post";
  PostRequest request = command.request;
  request.from_name = command.from_name.value_or(config.sysop);
  request.charset = command.charset.value_or(config.charset);
  // The origin text: --origin, else as compose finds it.
  request.origin = command.origin ? *command.origin : default_origin(config, request.from_name);
  if (areafix) {
    request.to_address = boss_address(config);
    request.to_name = command.to_name.value_or(config.areafix_name);
    request.subject = command.password.value_or(config.areafix_password);
    if (request.subject.empty()) refuse(name, "no password: give --password, or an areafix line in the control file");
    for (const std::string& line : command.areafix_lines) request.body += line + "\n";
    request.tear_line = false;
  } else {
    if (!command.netmail_address.empty()) {
      // An address without its zone is of the point's own zone.
      NetAddress to = parsed_address(command.netmail_address);
      if (command.netmail_address.find(':') == std::string::npos) to.zone = own_address(config).zone;
      request.to_address = to;
    }
    request.to_name = command.to_name.value_or(request.area.empty() ? std::string() : std::string("All"));
    if (command.attach) {
      request.subject = attach_subject(name, *command.attach);
      request.netmail_attributes |= kMsgFileAttached;
    }
    request.body = body_of(name, command);
  }
  // What the user typed and wrote is in the locale's character set: UTF-8,
  // or LATIN-1 under a locale of that set.
  if (host::locale_codeset() == "ISO-8859-1") {
    for (std::string* text : {&request.from_name, &request.to_name, &request.subject, &request.body, &request.origin}) {
      *text = latin1_to_utf8(*text);
    }
  }
  if (std::optional<std::string> problem = post_problem(config, run.areas, request)) refuse(name, *problem);

  const PostResult result = post_message(config, run.areas, request);
  if (result.board != 0) {
    console_print("\n  Message %u written to %s (board %d), MSGID %s\n", unsigned{result.msg_num},
                  area_spelling(run.areas, request.area).c_str(), result.board, result.msgid.c_str());
  } else {
    console_print("\n  Netmail %u.MSG written to %s at %s, MSGID %s\n", result.netmail_number,
                  shown_name(request.to_name).c_str(), address_text(*request.to_address).c_str(), result.msgid.c_str());
  }
  if (result.approximated > 0) {
    console_print("  %d character(s) that %s lacks written in a form near them (or as '?')\n", result.approximated,
                  charset_name(request.charset));
  }
}
