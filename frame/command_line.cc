#include "frame/command_line.h"

#include "frame/console.h"
#include "frame/fatal.h"
#include "frame/run_config.h"
#include "frame/text.h"
#include "host/ascii.h"

namespace {

// Applies one option (the argument already in lower case).  False for an
// option letter that is not in the table.
bool apply_option(RunConfig& config, const std::string& arg) {
  const char letter = arg.size() > 1 ? arg[1] : '\0';
  const std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
  switch (letter) {
    case 'a': config.control_file = value; break;
    case 'c': config.crash_attach = true; break;
    case 'd':
      config.check_free_space = true;
      config.min_free_kb = value;
      break;
    case 'e': config.use_echomail_bbs = false; break;
    case 'f': config.areas_file = value; break;
    case 'h': config.hold_attach = true; break;
    case 'i': config.skip_netmail_import = true; break;
    case 'k':
      config.keep_days = whole_number(value);
      return config.keep_days.has_value();
    case 'm':
      config.keep_count = whole_number(value);
      return config.keep_count.has_value();
    case 'l':
      config.write_tossed_log = true;
      // An empty name could never be created; keep the default list name.
      if (!value.empty()) config.tossed_log = value;
      break;
    case 's': config.strip_seen_by = true; break;
    case 't': config.tear_option = true; break;
    default: return false;
  }
  return true;
}

}  // namespace

bool apply_arguments(RunConfig& config, const std::vector<std::string>& args) {
  for (const std::string& raw : args) {
    const std::string arg = host::lower_case(raw);
    if (!arg.empty() && (arg[0] == '-' || arg[0] == '/')) {
      if (!apply_option(config, arg)) return false;
    } else if (host::equal_ignoring_case(arg, "toss")) {
      config.command = Command::toss;
    } else if (host::equal_ignoring_case(arg, "scan")) {
      config.command = Command::scan;
    } else if (host::equal_ignoring_case(arg, "pack")) {
      config.command = Command::pack;
    } else if (config.command == Command::none) {
      return false;
    }
  }
  return true;
}

void print_banner() { console_print("Mirlet %s\n", kVersion); }

void usage_exit() {
  console_print(
      "\nUsage: MIRLET <toss|scan|pack> [-cshtie] [-d<kb>] [-f<areas>] [-a<config>] [-l<log>] [-k<days>] "
      "[-m<count>]\n");
  end_run(0);
}
